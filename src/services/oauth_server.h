// The loopback HTTP listener that receives the browser's sign-in callback.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "api/app_handle.h"
#include "base/responder.h"
#include "base/result.h"

namespace tavrin {

inline constexpr std::chrono::milliseconds oauth_callback_deadline = std::chrono::seconds(60);
// How long a connection may stay open without sending its request.
inline constexpr std::chrono::milliseconds oauth_connection_idle_limit = std::chrono::seconds(5);

// Command: announces the port with "oauth-server-ready" and answers with the authorization code,
// from a thread of its own.
void start_oauth_server(const AppHandle& app, std::string expected_state, Responder respond);

// The wait on the calling thread: listens on 127.0.0.1, serves requests until the callback arrives
// or the deadline passes, and checks the callback's state. A connection silent for idle_limit is closed.
Result<std::string> wait_for_oauth_callback(const AppHandle& app, const std::string& expected_state,
                                            std::chrono::milliseconds deadline,
                                            std::chrono::milliseconds idle_limit = oauth_connection_idle_limit);

// The first non-empty, decoded value of the query parameter `name` in the request line of `request`.
std::optional<std::string> query_param(std::string_view request, std::string_view name);

}  // namespace tavrin

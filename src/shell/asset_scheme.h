// Serves the packed page from the application's own URL scheme.
#pragma once

#include <webkit2/webkit2.h>

#include <span>
#include <string>
#include <string_view>

#include "shell/event_queue.h"
#include "shell/packed_assets.h"

namespace tavrin::shell {

inline constexpr const char* app_scheme = "tavrin";
inline constexpr const char* app_origin = "tavrin://localhost";
// The page's stream of events, opened by the bridge with the invoke key in `events_key_header`.
inline constexpr const char* events_path = "/.tavrin/events";
inline constexpr const char* events_key_header = "Tavrin-Invoke-Key";

// The policy every answer of the scheme carries: the configured one with the account service's origin added to
// its connect-src, the page's only remote peer. An address that is not http(s) adds nothing.
std::string page_policy(std::string_view configured, const std::string& account_url);

// Registers the scheme on the context, its answers carrying `policy` (none when empty), `events_path` answered
// with a stream of `events` to a request that carries `invoke_key`; the span and the queue must outlive it.
void register_asset_scheme(WebKitWebContext* context, std::span<const PackedAsset> assets, std::string policy,
                           EventQueue& events, std::string invoke_key);

}  // namespace tavrin::shell

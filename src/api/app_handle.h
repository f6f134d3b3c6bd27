// What the framework hands to commands besides AppState: event delivery and the application data directory.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace tavrin {

struct AppHandle {
    // Sends one event to the page; callable from any thread; fails once the page is gone.
    std::function<Result<void>(const std::string& name, const Json& payload)> deliver;
    std::filesystem::path data_dir;
};

// Checks the event name and delivers the event.
Result<void> emit(const AppHandle& app, std::string_view name, const Json& payload);

bool is_valid_event_name(std::string_view name);

// $XDG_DATA_HOME/com.tavrin.app, else $HOME/.local/share/com.tavrin.app.
std::filesystem::path app_data_dir_from_env();

}  // namespace tavrin

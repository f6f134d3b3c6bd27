/*
 * Checks event names against a fixed character set before passing the event to the handle's
 * deliver callback, and works out the application data directory from XDG_DATA_HOME or HOME.
 */
#include "api/app_handle.h"

#include <cstdlib>

namespace tavrin {

// An empty name passes, since the loop has no character to reject.
bool is_valid_event_name(std::string_view name) {
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
                  c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

Result<void> emit(const AppHandle& app, std::string_view name, const Json& payload) {
    if (!is_valid_event_name(name))
        return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    if (!app.deliver) return fail("no page to deliver events to");
    return app.deliver(std::string(name), payload);
}

std::filesystem::path app_data_dir_from_env() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative or empty XDG_DATA_HOME is ignored; an unset or empty HOME falls back to "/",
    // giving /.local/share/com.tavrin.app.
    if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "com.tavrin.app";
    const char* home = std::getenv("HOME");
    std::filesystem::path base = (home && *home) ? home : "/";
    return base / ".local/share/com.tavrin.app";
}

}  // namespace tavrin

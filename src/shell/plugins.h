// The framework's plugins: window, app and event (always present) and process (registered by the application).
#pragma once

#include "shell/shell.h"

namespace tavrin::shell {

inline constexpr const char* close_requested_event = "tavrin://close-requested";
inline constexpr const char* drag_enter_event = "tavrin://drag-enter";
inline constexpr const char* drag_over_event = "tavrin://drag-over";
inline constexpr const char* drag_drop_event = "tavrin://drag-drop";
inline constexpr const char* drag_leave_event = "tavrin://drag-leave";

std::vector<Plugin> core_plugins();
Plugin process_plugin();

// "plugin:<plugin>|<operation>": finds the plugin, checks the permission table and runs the operation.
void run_plugin_operation(Shell& shell, CommandCall& call);

}  // namespace tavrin::shell

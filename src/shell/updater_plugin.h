// The framework's updater plugin: "check" and "download_and_install", run on threads of their own.
#pragma once

#include "shell/shell.h"

namespace tavrin::shell {

// Progress messages of download_and_install reach the page as this event, its channel id appended.
inline constexpr const char* channel_event_prefix = "tavrin://channel-";

Plugin updater_plugin();

}  // namespace tavrin::shell

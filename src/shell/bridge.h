// The command bridge: the script injected into the page and the native end of its requests.
#pragma once

#include "shell/shell.h"

namespace tavrin::shell {

inline constexpr const char* bridge_handler_name = "tavrin";

// The page-side bridge, filled in with the invoke key, the operating-system name and the configuration
// values the page reads (the account service's base URL).
std::string bridge_script(const std::string& invoke_key, const std::string& account_url);

// Registers the message handler and injects the bridge (and any extra script) at document start.
void install_bridge(Shell& shell, WebKitUserContentManager* content);

// A new document forgets the old one's listeners and unanswered requests.
void reset_bridge(Shell& shell);

}  // namespace tavrin::shell

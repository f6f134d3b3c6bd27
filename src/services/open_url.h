// Sends an address to the user's default browser through xdg-open.
#pragma once

#include <string>

#include "base/result.h"

namespace tavrin {

// Accepts https:// addresses and http:// ones whose host is exactly localhost or 127.0.0.1, free of user info and
// shell metacharacters; answers once xdg-open has started, without waiting for it.
Result<void> open_url(const std::string& url);

// A link the page opens in a new window: any http:// or https:// address without control characters.
Result<void> open_link(const std::string& url);

}  // namespace tavrin

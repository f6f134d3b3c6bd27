// The application context: the compiled-in configuration, the packed page and the permission table.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/acl.h"
#include "shell/packed_assets.h"

namespace tavrin::shell {

struct WindowConfig {
    std::string label;
    std::string title;
    std::string url;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    std::string background;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string ca_file{};  // set only by the test variant: authorities trusted in place of the system's
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    WindowConfig window;
    Acl acl;
    UpdaterConfig updater;
    std::string account_url;  // the account service's base URL, handed to the page
    std::string csp;          // the page's Content-Security-Policy as configured; empty when none
    std::span<const PackedAsset> assets;
};

// Reads the configuration compiled into the executable; throws on a malformed one.
AppContext build_context();

// Whether this program is the test variant: only it accepts --automation (WebDriver), whose inspector port on
// loopback takes no authentication.
bool is_test_variant();

}  // namespace tavrin::shell

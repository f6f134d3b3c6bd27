// Serves the packed page from the application's own URL scheme.
#pragma once

#include <webkit2/webkit2.h>

#include <span>
#include <string>
#include <string_view>

#include "shell/packed_assets.h"

namespace tavrin::shell {

inline constexpr const char* app_scheme = "tavrin";
inline constexpr const char* app_origin = "tavrin://localhost";

// The policy every answer of the scheme carries: the configured one with the account service's origin added to
// its connect-src, the page's only remote peer. An address that is not http(s) adds nothing.
std::string page_policy(std::string_view configured, const std::string& account_url);

// Registers the scheme on the context, its answers carrying `policy` (none when empty); the span must outlive it.
void register_asset_scheme(WebKitWebContext* context, std::span<const PackedAsset> assets, std::string policy);

}  // namespace tavrin::shell

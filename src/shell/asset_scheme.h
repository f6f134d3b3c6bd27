// Serves the packed page from the application's own URL scheme.
#pragma once

#include <webkit2/webkit2.h>

#include <span>

#include "shell/packed_assets.h"

namespace tavrin::shell {

inline constexpr const char* app_scheme = "tavrin";
inline constexpr const char* app_origin = "tavrin://localhost";

// Registers the scheme on the context; the span must outlive it.
void register_asset_scheme(WebKitWebContext* context, std::span<const PackedAsset> assets);

}  // namespace tavrin::shell

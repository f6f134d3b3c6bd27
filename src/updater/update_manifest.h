// The update manifest: JSON with `version` (semver), `notes`, `pub_date` and `platforms` keyed by
// "<os>-<arch>", each with the package's `url` (https) and `signature` (a minisign signature file in Base64).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tavrin {

struct UpdateOffer {
    std::string version{};
    std::string current_version{};
    std::string date{};  // `pub_date`, empty when absent
    std::string body{};  // `notes`, empty when absent
    std::string url{};
    std::string signature{};
};

// This build's platform key, such as "linux-x86_64".
std::string_view update_target();

// The offer when the manifest names a version newer than current_version; nothing when it does not.
Result<std::optional<UpdateOffer>> parse_update_manifest(std::string_view text, std::string_view target,
                                                         std::string_view current_version);

}  // namespace tavrin

// The updater: finds a newer version in the update manifests and installs its signed package over the
// running executable. The package is the new executable itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "updater/https_fetch.h"
#include "updater/update_manifest.h"

namespace tavrin {

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;  // a minisign public key file in Base64
    std::string current_version;
    std::string target{update_target()};
    std::string ca_file;  // tests only: authorities trusted in place of the system's
    uint64_t max_manifest_bytes = 1 << 20;
    uint64_t max_package_bytes = uint64_t{1} << 30;
    long stall_timeout_s = 60;
    // Each manifest request ends after this long, however slowly its bytes still arrive.
    long manifest_timeout_s = 30;
};

// Tries each endpoint in turn until one answers with a valid manifest.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings);

struct InstallProgress {
    std::function<void(std::optional<uint64_t> content_length)> started;
    std::function<void(size_t chunk_length)> chunk;
    std::function<void()> finished;  // the download is complete; verification and installation follow
};

// The signature's trusted comment must name what is offered, in tab-separated fields as a release writes
// them: "timestamp:<seconds>\tfile:<the package's file name>\tversion:<the offered version>". Then the package
// is streamed into a temporary file beside the executable, hashed as it arrives, its signature checked with the
// configured key, and only an executable of this platform is renamed over the executable.
Result<void> download_and_install(const UpdaterSettings& settings, const UpdateOffer& offer,
                                  const std::filesystem::path& executable, const InstallProgress& progress);

}  // namespace tavrin

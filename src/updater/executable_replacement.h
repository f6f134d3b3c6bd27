// A new version of an executable, written to a temporary file in its directory and renamed over it only
// when complete, so the executable is always either the old file or the new one, whole. The temporary file is
// ".<name>.update-XXXXXX", locked while it is written.
#pragma once

#include <filesystem>
#include <span>

#include "base/result.h"
#include "base/unique_fd.h"

namespace tavrin {

// The file this process was started from, resolved at the first call: make that call at start-up, before an
// update can replace the file.
const std::filesystem::path& installed_executable();

// Removes the temporary files that earlier replacements of the executable left behind (a download killed half
// way), except those still being written. Best effort: what cannot be removed stays.
void remove_stale_replacements(const std::filesystem::path& executable);

class ExecutableReplacement {
public:
    // Removes stale temporary files and opens a new one; fails when the executable is missing or its directory
    // may not be written.
    static Result<ExecutableReplacement> begin(const std::filesystem::path& executable);
    ExecutableReplacement(ExecutableReplacement&& other) noexcept;
    ExecutableReplacement& operator=(ExecutableReplacement&&) = delete;
    ~ExecutableReplacement();  // removes the temporary file unless it was installed

    Result<void> write(std::span<const unsigned char> bytes);
    int fd() const { return fd_.get(); }
    // Refuses a file that is not an executable of this platform (an ELF header of its class, byte order and
    // machine); then the executable's mode bits, a flush, the rename over the executable and a flush of the
    // directory.
    Result<void> install();

private:
    ExecutableReplacement(std::filesystem::path executable, std::filesystem::path temporary, UniqueFd fd,
                          unsigned mode);

    std::filesystem::path executable_;
    std::filesystem::path temporary_;  // empty once installed or moved from
    UniqueFd fd_;
    unsigned mode_;
};

}  // namespace tavrin

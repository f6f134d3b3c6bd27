// File-system calls wrapped once, with failures as " (os error N)" texts, and the safe replacement of a file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"
#include "os/fd_io.h"

namespace tavrin {

using Fd = UniqueFd;

Result<Fd> open_file(const std::filesystem::path& path, int flags, unsigned mode = 0666);
// The whole contents of a file.
Result<std::string> read_file(const std::filesystem::path& path);
Result<void> sync_file(const Fd& fd);
// Makes renames and creations inside the directory durable.
Result<void> sync_directory(const std::filesystem::path& dir);
Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
Result<void> create_directories(const std::filesystem::path& dir);

// Writes a temporary file beside the target, flushes it, renames it over the target and flushes the directory,
// so the target holds either its old or its new contents after a crash.
Result<void> write_file_replacing(const std::filesystem::path& path, std::string_view contents);

}  // namespace tavrin

// File-system calls wrapped once, with failures as " (os error N)" texts: files, directory listings, path
// checks, and the safe replacement of a file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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
// Removes the file or link at the path; nothing there is a failure too.
Result<void> remove_file(const std::filesystem::path& path);
// The same, but nothing at the path is no failure.
Result<void> remove_file_if_present(const std::filesystem::path& path);
// The names of the directory's own entries, in the order the directory yields them. A directory that cannot be
// opened (also a missing one) or read to its end gives the system's text.
Result<std::vector<std::string>> list_directory(const std::filesystem::path& dir);

// Whether anything stands at the path (its status can be read).
bool path_exists(const std::filesystem::path& path);
// Whether the path names a directory, following links.
bool directory_exists(const std::filesystem::path& path);
// Whether the path names a directory itself, not a link to one.
bool is_plain_directory(const std::filesystem::path& path);

// The path with symbolic links and "." and ".." segments resolved; the system's text when it names nothing.
Result<std::filesystem::path> resolve_path(const std::filesystem::path& path);
// Whether a resolved path lies below a resolved directory (the directory itself does not).
bool lies_inside(const std::filesystem::path& resolved, const std::filesystem::path& resolved_dir);

// A path as UTF-8 text, bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Writes a temporary file beside the target, flushes it, renames it over the target and flushes the directory,
// so the target holds either its old or its new contents after a crash.
Result<void> write_file_replacing(const std::filesystem::path& path, std::string_view contents);

}  // namespace tavrin

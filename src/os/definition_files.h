// Directories of YAML definition files (~/.tavrin/agents, ~/.tavrin/pipelines) and paths checked against them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tavrin {

// Whether the text after the last "." of the file name is "yaml" or "yml"; ".yaml" has no extension.
bool is_definition_file_name(std::string_view file_name);

// The definition files among the directory's own entries, in the order the directory yields them.
// A directory that cannot be read (also a missing one) gives the system's text.
Result<std::vector<std::filesystem::path>> definition_files(const std::filesystem::path& dir);

// Whether anything stands at the path (its status can be read).
bool path_exists(const std::filesystem::path& path);

// The path with symbolic links and "." and ".." segments resolved; the system's text when it names nothing.
Result<std::filesystem::path> resolve_path(const std::filesystem::path& path);
// Whether a resolved path lies below a resolved directory (the directory itself does not).
bool lies_inside(const std::filesystem::path& resolved, const std::filesystem::path& resolved_dir);

// A path as UTF-8 text, bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace tavrin

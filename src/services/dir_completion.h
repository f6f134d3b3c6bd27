// Completion of a directory path being typed: the subdirectories that match, written with "~" for the home.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace tavrin {

// Fails only for a text longer than any path the system accepts (PATH_MAX).
Result<std::vector<std::string>> list_dirs(const std::string& partial);

// A typed directory as the terminal's working directory reads it: "~" expanded, and whether it is a directory.
struct ResolvedDir {
    std::string path;
    bool is_directory = false;
};
void to_json(Json& j, const ResolvedDir& d);

// A relative path is never a directory here: it would be read against the application's own directory.
Result<ResolvedDir> resolve_dir(const std::string& path);

}  // namespace tavrin

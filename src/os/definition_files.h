// Directories of YAML definition files (~/.tavrin/agents, ~/.tavrin/pipelines).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/result.h"
#include "os/files.h"

namespace tavrin {

// Whether the text after the last "." of the file name is "yaml" or "yml"; ".yaml" has no extension.
bool is_definition_file_name(std::string_view file_name);

// The definition files among the directory's own entries, in the order the directory yields them.
// A directory that cannot be read (also a missing one) gives the system's text.
Result<std::vector<std::filesystem::path>> definition_files(const std::filesystem::path& dir);

// What `load` makes of each definition file of the directory, in the directory's order; none when the directory
// does not exist. `load` gives a Result<std::optional<T>>: nothing leaves the file out without a word, an error
// leaves it out with the line "Failed to parse {path}: {error}".
template <class T, class Load>
Result<std::vector<T>> load_definition_files(const std::filesystem::path& dir, Load load) {
    std::vector<T> loaded;
    if (!path_exists(dir)) return loaded;
    const std::vector<std::filesystem::path> files = TRY(definition_files(dir));
    for (const std::filesystem::path& file : files) {
        Result<std::optional<T>> item = load(file);
        if (!item) log_line("Failed to parse " + path_text(file) + ": " + item.error());
        else if (*item) loaded.push_back(std::move(**item));
    }
    return loaded;
}

}  // namespace tavrin

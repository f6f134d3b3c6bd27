/*
 * Picks the entries of a directory listing whose names end in .yaml or .yml and joins each onto
 * the directory path.
 */
#include "os/definition_files.h"

#include "text/paths.h"

namespace tavrin {

namespace fs = std::filesystem;

bool is_definition_file_name(std::string_view file_name) {
    return stem_with_extension(file_name, "yaml") || stem_with_extension(file_name, "yml");
}

Result<std::vector<fs::path>> definition_files(const fs::path& dir) {
    const std::vector<std::string> names = TRY(list_directory(dir));
    std::vector<fs::path> files;
    for (const std::string& name : names)
        if (is_definition_file_name(name)) files.push_back(dir / name);
    return files;
}

}  // namespace tavrin

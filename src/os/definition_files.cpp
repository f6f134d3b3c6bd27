#include "os/definition_files.h"

#include <algorithm>
#include <system_error>

#include "text/paths.h"
#include "text/unicode.h"

namespace tavrin {

namespace fs = std::filesystem;

bool is_definition_file_name(std::string_view file_name) {
    return stem_with_extension(file_name, "yaml") || stem_with_extension(file_name, "yml");
}

Result<std::vector<fs::path>> definition_files(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator entries(dir, ec);
    if (ec) return fail(os_error_text(ec.value()));
    std::vector<fs::path> files;
    for (; entries != fs::directory_iterator(); entries.increment(ec)) {
        if (ec) break;
        fs::path name = entries->path().filename();
        if (is_definition_file_name(name.native())) files.push_back(dir / name);
    }
    return files;
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    return !ec && fs::exists(status);
}

Result<fs::path> resolve_path(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (ec) return fail(os_error_text(ec.value()));
    return resolved;
}

bool lies_inside(const fs::path& resolved, const fs::path& resolved_dir) {
    auto [in_dir, in_path] = std::mismatch(resolved_dir.begin(), resolved_dir.end(), resolved.begin(), resolved.end());
    return in_dir == resolved_dir.end() && in_path != resolved.end();
}

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

}  // namespace tavrin

/*
 * Turns a partly typed path into at most 20 subdirectory paths that could complete it.
 * split_partial separates the directory to read from the name typed so far, list_dirs keeps the
 * subdirectories whose names start with that text, compared after to_lower, and tildified rewrites
 * paths under the home directory with "~". resolve_dir expands "~" in a finished path and checks
 * whether it names an existing directory.
 */
#include "services/dir_completion.h"

#include <limits.h>

#include <algorithm>

#include "os/files.h"
#include "text/paths.h"
#include "text/unicode.h"

namespace tavrin {

namespace {

constexpr size_t max_suggestions = 20;

// Drops trailing "/" and "." components, keeping a lone root.
std::string_view trim_trailing_components(std::string_view p) {
    // Example: "/a/b/./" loses "/", then ".", then "/" and ends as "/a/b", while "/" alone stays
    // "/".
    for (;;) {
        if (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);
        else if (p.ends_with("/.")) p.remove_suffix(1);
        else return p;
    }
}

struct Split {
    std::string dir;
    std::string typed;
};

// The directory to read and the name typed so far, as path operations see them.
Split split_partial(const std::string& partial, const std::string& expanded) {
    // Nothing has been typed after the last "/" (or only "~" was typed), so the whole directory is
    // listed.
    if (partial == "~" || expanded.ends_with('/')) return {expanded, ""};
    std::string_view p = trim_trailing_components(expanded);
    if (p == "/") return {"/", ""};
    size_t slash = p.rfind('/');
    std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
    std::string_view parent;
    // Example: "/home/u/pro" gives parent "/home/u" and typed "pro"; "/etc" gives parent "/".
    if (slash != std::string_view::npos) parent = slash == 0 ? std::string_view("/") : trim_trailing_components(p.substr(0, slash));
    // A trailing "." or ".." means nothing has been typed, so every subdirectory of the parent is
    // offered.
    std::string typed = last == ".." || last == "." ? "" : std::string(last);
    return {std::string(parent), typed};
}

std::string tildified(const std::string& path, const std::string& home) {
    // Example: with home "/home/u", "/home/u/src" becomes "~/src", but "/home/user2" stays as it
    // is because the character after the home text is not "/".
    bool under = path == home ||
                 (path.starts_with(home) && (home.ends_with('/') || path[home.size()] == '/'));
    return under ? "~" + path.substr(home.size()) : path;
}

Result<void> check_length(const std::string& path) {
    if (path.size() > PATH_MAX) return fail("Path is longer than " + std::to_string(PATH_MAX) + " bytes");
    return {};
}

}  // namespace

Result<std::vector<std::string>> list_dirs(const std::string& partial) {
    if (partial.empty()) return std::vector<std::string>();
    TRY(check_length(partial));
    const std::string home = home_dir();
    const Split split = split_partial(partial, expand_tilde(partial));
    // A relative path such as "foo" has no "/", so it has no directory here and yields no
    // suggestions.
    if (split.dir.empty()) return std::vector<std::string>();
    const std::string typed_lower = to_lower(split.typed);
    // For the root, base becomes empty, so joining gives "/etc" and not "//etc".
    std::string base = split.dir;
    while (!base.empty() && base.back() == '/') base.pop_back();

    std::vector<std::string> paths;
    for (const std::string& name : list_directory(split.dir).value_or(std::vector<std::string>())) {
        if (!directory_exists(split.dir + "/" + name) || !is_valid_utf8(name)) continue;
        // Hidden names are offered only once the typed name itself begins with ".".
        if (name.starts_with('.') && !split.typed.starts_with('.')) continue;
        if (!split.typed.empty() && !to_lower(name).starts_with(typed_lower)) continue;
        paths.push_back(tildified(base + "/" + name, home));
    }
    std::stable_sort(paths.begin(), paths.end(),
                     [](const std::string& a, const std::string& b) { return to_lower(a) < to_lower(b); });
    // The list is cut after sorting, so the first 20 in case-insensitive order are kept.
    if (paths.size() > max_suggestions) paths.resize(max_suggestions);
    return paths;
}

void to_json(Json& j, const ResolvedDir& d) { j = Json{{"path", d.path}, {"isDirectory", d.is_directory}}; }

Result<ResolvedDir> resolve_dir(const std::string& path) {
    TRY(check_length(path));
    ResolvedDir resolved{expand_tilde(path)};
    resolved.is_directory = resolved.path.starts_with('/') && directory_exists(resolved.path);
    return resolved;
}

}  // namespace tavrin

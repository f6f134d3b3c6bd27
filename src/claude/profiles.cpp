/*
 * Finds Claude configuration directories to offer as profiles, in three passes whose order decides
 * precedence. First come entries of the home directory named ".claude-" plus a suffix, then
 * ~/.config/claude, then directories named by CLAUDE_CONFIG_DIR lines in four shell start files.
 * `known` compares path texts exactly, so a directory found by an earlier pass is not added again.
 * Each candidate is labelled by `profile_label` from the name after the ".claude-" prefix, with
 * "filesystem" or "shell_config" as its source.
 */
#include "claude/profiles.h"

#include <algorithm>

#include "os/files.h"
#include "os/text_file.h"
#include "text/paths.h"
#include "text/strings.h"
#include "text/unicode.h"

namespace tavrin {

namespace {

constexpr std::string_view claude_prefix = ".claude-";

bool known(const std::vector<ProfileCandidate>& found, const std::string& path) {
    return std::any_of(found.begin(), found.end(), [&](const ProfileCandidate& c) { return c.path == path; });
}

// Drops every leading and trailing `c`, not just one pair: with '"', the text `""a""` becomes `a`.
std::string_view strip_char(std::string_view text, char c) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

// The last component of a path when it is a plain name ("." components and repeated "/" ignored).
std::optional<std::string> last_name(std::string_view path) {
    std::optional<std::string_view> last;
    size_t start = 0;
    // `<=` also examines the piece after the final "/", even when it is empty. For "/a/b/./" the
    // pieces are "", "a", "b", "." and "", so `last` ends as "b".
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!part.empty() && part != ".") last = part;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // An empty path, "/" or a path of only "." pieces leaves `last` unset. ".." is refused because
    // it names no directory of its own. The caller then labels the directory "Unknown".
    if (!last || *last == "..") return std::nullopt;
    return std::string(*last);
}

// The directory a CLAUDE_CONFIG_DIR line of a start file names, or nothing when the line sets none.
std::optional<std::string> config_dir_of_line(std::string_view line, const std::string& home) {
    line = trim(line);
    if (line.empty() || line.front() == '#') return std::nullopt;
    // The 7 characters of "export " are cut and the rest trimmed again, so "export
    // CLAUDE_CONFIG_DIR=x" still matches.
    if (line.starts_with("export ")) line = trim(line.substr(7));
    constexpr std::string_view key = "CLAUDE_CONFIG_DIR=";
    if (!line.starts_with(key)) return std::nullopt;
    // Double quotes are stripped first, then single ones. `export
    // CLAUDE_CONFIG_DIR="$HOME/.claude-work"` leaves `$HOME/.claude-work`.
    std::string_view value = strip_char(strip_char(line.substr(key.size()), '"'), '\'');
    // Both spellings of the home variable become the home path, and `expand_tilde` handles a
    // leading "~". The example above becomes home + "/.claude-work".
    std::string expanded = replace_all(replace_all(value, "$HOME", home), "${HOME}", home);
    return expand_tilde(expanded);
}

}  // namespace

void to_json(Json& j, const ProfileCandidate& c) {
    j = Json{{"path", c.path}, {"name", c.name}, {"source", c.source}};
}

// Splits on every "-": an empty part adds nothing but still adds its space. "a--b" gives parts
// "a", "" and "b", and the label "A  B".
std::string profile_label(std::string_view text) {
    std::string out;
    size_t start = 0;
    for (;;) {
        size_t dash = text.find('-', start);
        std::string_view part = text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
        if (!part.empty()) {
            size_t next = 0;
            // `next` becomes the byte length of the first code point, so a multi-byte first letter
            // is upper-cased whole.
            next_code_point(part, next);
            out += to_upper(part.substr(0, next));
            out += part.substr(next);
        }
        if (dash == std::string_view::npos) break;
        out += ' ';
        start = dash + 1;
    }
    return out;
}

Result<std::vector<ProfileCandidate>> discover_profiles() {
    const std::string home = home_dir();
    std::vector<ProfileCandidate> found;

    // A home directory that cannot be listed gives no filesystem candidates rather than a failure.
    for (const std::string& name : list_directory(home).value_or(std::vector<std::string>())) {
        // The suffix must be non-empty, so ".claude-" alone is skipped. Names that are not valid
        // UTF-8 are skipped as well.
        if (!is_valid_utf8(name) || !name.starts_with(claude_prefix) || name.size() <= claude_prefix.size()) continue;
        if (!is_plain_directory(home + "/" + name)) continue;
        found.push_back({home + "/" + name, profile_label(std::string_view(name).substr(claude_prefix.size())),
                         "filesystem"});
    }

    std::string config = home + "/.config/claude";
    if (directory_exists(config) && !known(found, config)) found.push_back({config, "Config", "filesystem"});

    // Files are read in this order, so a directory named in .zshrc keeps the "shell_config" entry
    // made from that file.
    for (const char* start_file : {".zshrc", ".bashrc", ".zprofile", ".bash_profile"}) {
        auto text = read_text_file(home + "/" + start_file);
        if (!text) continue;
        std::string_view rest = *text;
        while (!rest.empty()) {
            size_t nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            // An unterminated last line is taken whole, and `rest` becomes empty, which ends the
            // loop.
            rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
            if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
            auto dir = config_dir_of_line(line, home);
            // Lines naming a missing directory, or one already found by any pass, are dropped.
            if (!dir || !directory_exists(*dir) || known(found, *dir)) continue;
            std::string name = last_name(*dir).value_or("Unknown");
            // Strips the ".claude-" prefix so "/home/u/.claude-work" is labelled "Work", as in the
            // filesystem pass.
            if (name.size() > 7 && name.starts_with(claude_prefix)) name.erase(0, claude_prefix.size());
            found.push_back({*dir, profile_label(name), "shell_config"});
        }
    }
    return found;
}

}  // namespace tavrin

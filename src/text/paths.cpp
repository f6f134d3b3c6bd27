/*
 * Reads the environment and checks UTF-8 for the rest of the native side. HOME and SHELL are
 * fetched afresh at every call, and each falls back to a fixed path when it is unset or not valid
 * UTF-8; the other helpers work only on the string views they are given.
 */
#include "text/paths.h"

#include <utf8proc.h>

#include <cstdlib>

namespace tavrin {

bool is_valid_utf8(std::string_view text) {
    auto p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        // A zero or negative length from utf8proc marks an ill-formed sequence; an empty text is
        // valid.
        if (n <= 0) return false;
        p += n;
        left -= n;
    }
    return true;
}

std::string home_dir() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || !is_valid_utf8(home)) return "/";
    return home;
}

std::string expand_tilde(std::string_view path, TildeName name) {
    if (path.empty() || path.front() != '~') return std::string(path);
    if (path.size() == 1) return home_dir();
    if (!path.starts_with("~/") && name == TildeName::kept) return std::string(path);
    // Both "~/x" and "~x" keep what follows the tilde (and its slash), so "~docs" becomes HOME +
    // "/docs".
    std::string_view rest = path.substr(path.starts_with("~/") ? 2 : 1);
    return home_dir() + "/" + std::string(rest);
}

std::string shell_from_env() {
    const char* shell = std::getenv("SHELL");
    if (shell == nullptr || !is_valid_utf8(shell)) return "/bin/zsh";
    return shell;
}

std::optional<std::string_view> stem_with_extension(std::string_view file_name, std::string_view extension) {
    size_t dot = file_name.rfind('.');
    // rfind takes the last dot, so "a.tar.gz" with "gz" gives "a.tar"; a dot in first place, as in
    // ".gz", leaves no stem.
    if (dot == std::string_view::npos || dot == 0 || file_name.substr(dot + 1) != extension) return std::nullopt;
    return file_name.substr(0, dot);
}

}  // namespace tavrin

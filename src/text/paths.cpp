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

std::string expand_tilde(std::string_view path) {
    if (path.empty() || path.front() != '~') return std::string(path);
    if (path.size() == 1) return home_dir();
    std::string_view rest = path.substr(path.starts_with("~/") ? 2 : 1);
    return home_dir() + "/" + std::string(rest);
}

}  // namespace tavrin

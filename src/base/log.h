// The process's diagnostics: one line on standard error, behind one prefix.
#pragma once

#include <cstdio>
#include <string_view>

namespace tavrin {

inline void log_line(std::string_view text) {
    std::fprintf(stderr, "[tavrin] %.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace tavrin

// Plain text edits: replacing every occurrence, quoting one word for a POSIX shell.
#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// Every occurrence of `from`, left to right and never overlapping, replaced by `to`; replaced text is not searched
// again. An empty `from` changes nothing.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// One word for a POSIX shell: single quotes, each inner quote written as '\''.
std::string shell_quote(std::string_view text);

}  // namespace tavrin

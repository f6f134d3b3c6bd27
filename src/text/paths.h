// The home directory and "~" expansion of typed paths.
#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// HOME when set and valid UTF-8, else "/"; read afresh at every call.
std::string home_dir();

// "~" -> home, "~/x" -> home + "/x", "~x" -> home + "/x"; every other path unchanged.
std::string expand_tilde(std::string_view path);

bool is_valid_utf8(std::string_view text);

}  // namespace tavrin

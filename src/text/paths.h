// The home directory, the user's shell, "~" expansion of typed paths and file-name extensions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// HOME when set and valid UTF-8, else "/"; read afresh at every call.
std::string home_dir();

// What a "~" followed by a name ("~x") means: the name under the caller's own home, or nothing (kept as typed).
enum class TildeName { under_home, kept };

// "~" -> home, "~/x" -> home + "/x", "~x" -> home + "/x" (or "~x" when kept); every other path unchanged.
std::string expand_tilde(std::string_view path, TildeName name = TildeName::under_home);

// SHELL when set and valid UTF-8, else "/bin/zsh"; read afresh at every call.
std::string shell_from_env();

// The file name without "." + `extension` when it ends so and something stands before the dot.
std::optional<std::string_view> stem_with_extension(std::string_view file_name, std::string_view extension);

bool is_valid_utf8(std::string_view text);

}  // namespace tavrin

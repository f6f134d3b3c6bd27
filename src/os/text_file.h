// Reading a whole file as UTF-8 text.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace tavrin {

// The file's contents; a missing or unreadable file or a directory gives the system's text, bytes that are
// not UTF-8 give "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace tavrin

// Completion of a directory path being typed: the subdirectories that match, written with "~" for the home.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace tavrin {

// Fails only for a text longer than any path the system accepts (PATH_MAX).
Result<std::vector<std::string>> list_dirs(const std::string& partial);

}  // namespace tavrin

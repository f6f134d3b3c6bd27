// Names to texts, ordered by name: environment additions, template variables.
#pragma once

#include <map>
#include <string>

namespace tavrin {

using StringMap = std::map<std::string, std::string>;

}  // namespace tavrin

/*
 * Formats errno values as the system's text followed by the number.
 */
#include "base/result.h"

#include <cstring>

namespace tavrin {

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

}  // namespace tavrin

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
#pragma once

#include <cstddef>
#include <string>

namespace tavrin {

std::string base64_encode(const char* bytes, size_t size);

}  // namespace tavrin

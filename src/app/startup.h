// Process preparation and the per-launch invoke key, kept apart from the window so tests can run them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/result.h"

namespace tavrin {

// Reopens closed standard streams on /dev/null, ignores SIGPIPE and names the calling thread "main".
void prepare_process();

// 16 bytes as four big-endian 32-bit words, each written as 5 characters of the Z85 alphabet.
std::string z85_encode(const std::array<uint8_t, 16>& bytes);

// A fresh key from the operating system's random source.
Result<std::string> make_invoke_key();

// Ends start-up the way a failed start ends: the text on standard error, status 101.
[[noreturn]] void startup_panic(const std::string& text);

}  // namespace tavrin

// What the transfer helper writes to its standard output: frames of a one-byte tag, a 32-bit length in host
// order and that many bytes. The helper and the application are always built together.
#pragma once

#include <cstdint>

namespace tavrin::fetch_frames {

constexpr char length = 'L';  // once, before the first chunk: the announced body length as int64_t, -1 unknown
constexpr char chunk = 'C';   // the next bytes of the body
constexpr char error = 'E';   // why the transfer failed; the helper then exits
constexpr uint32_t header_size = 5;

}  // namespace tavrin::fetch_frames

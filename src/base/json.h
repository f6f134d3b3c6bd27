// JSON values keep the order in which keys are inserted, so replies keep their declared key order.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tavrin {

using Json = nlohmann::ordered_json;

struct JsonLimits {
    size_t max_bytes = size_t{16} << 20;
    size_t max_depth = 128;  // the top-level value's own array or object is level 1
};

// Reads one JSON text, refusing one larger or deeper than the limits with a text that names the limit. Members
// are moved into place, never copied, and each key is found by hashing, so wide and deep texts cost linear time.
// A key given twice keeps its first place and its last value. On a refusal, `head` (when given) receives the
// members of the top-level object read before it (for a text over the size limit, those of its first 4 KiB).
Result<Json> parse_json(std::string_view text, const JsonLimits& limits = {}, Json* head = nullptr);

}  // namespace tavrin

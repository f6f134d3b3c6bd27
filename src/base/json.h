// JSON values keep the order in which keys are inserted, so replies keep their declared key order.
#pragma once

#include <nlohmann/json.hpp>

namespace tavrin {
using Json = nlohmann::ordered_json;
}

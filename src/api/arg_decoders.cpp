/*
 * Builds the error texts for an argument of the wrong type or value, naming the received JSON
 * value by kind and contents, e.g. "invalid type: integer `3`, expected a string".
 */
#include "api/arg_decoders.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tavrin {

namespace {

std::string format_float(double d) {
    char buf[64];
    // Whole numbers below 1e16 in magnitude print with one decimal, so 3 reads "3.0"; larger ones,
    // infinities and NaN take the loop.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) {
        std::snprintf(buf, sizeof buf, "%.1f", d);
    } else {
        // Shortest text that reads back as the same number.
        for (int precision = 1; precision <= 17; ++precision) {
            std::snprintf(buf, sizeof buf, "%.*g", precision, d);
            if (std::strtod(buf, nullptr) == d) break;
        }
    }
    return buf;
}

}  // namespace

std::string describe_json_value(const Json& v) {
    switch (v.type()) {
        // Re-dumping shows the string with JSON quotes and escapes, e.g. string "a\"b".
        case Json::value_t::string: return "string " + Json(v.get<std::string>()).dump();
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + format_float(v.get<double>()) + "`";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::null: return "null";
        case Json::value_t::object: return "map";
        case Json::value_t::array: return "sequence";
        default: return "bytes";
    }
}

std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
    return "invalid value: " + describe_json_value(value) + ", expected " + std::string(expected);
}

}  // namespace tavrin

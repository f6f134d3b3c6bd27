// Argument values decoded from JSON with the texts a JSON reader gives ("invalid type: map, expected u32"), and
// records decoded through the list of their fields, declared once beside each record.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/string_map.h"

namespace tavrin {

// "string \"7\"", "integer `70000`", "floating point `1.5`", "boolean `true`", "null", "map", "sequence".
std::string describe_json_value(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);

// Converts one argument value. Scalars are below; a record gets its decoder by giving RecordFields.
template <class T>
struct ArgDecoder;

// A record's fields in declaration order, specialised beside the record:
//   template <> struct RecordFields<Point> {
//       static constexpr std::string_view name = "struct Point";
//       static constexpr std::tuple fields{required_field("x", &Point::x), field("label", &Point::label)};
//   };
// A field that is not required keeps its default when absent. std::optional fields also take null as absent.
template <class R>
struct RecordFields;

template <class R, class T>
struct Field {
    std::string_view key;
    T R::*member;
    bool required;
};
template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member) { return {key, member, false}; }
template <class R, class T>
constexpr Field<R, T> required_field(std::string_view key, T R::*member) { return {key, member, true}; }

namespace detail {

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T> struct is_vector<std::vector<T>> : std::true_type {};
template <class T> concept Record = requires { RecordFields<T>::fields; };

// Lists of records inside records (a pipeline's parallel groups) nest at most this deep; `depth` below counts
// the lists of records around a value.
inline constexpr int max_record_nesting = 128;

template <class T>
Result<T> decode_value(const Json& value, int depth);

template <class T>
Result<void> assign(T& member, const Json& value, int depth) {
    member = TRY(decode_value<T>(value, depth));
    return {};
}

// Keys in the order given, unknown ones ignored; then the first missing required key, in declaration order.
template <class R>
Result<R> decode_record(const Json& value, int depth) {
    if (!value.is_object()) return fail(invalid_type(value, RecordFields<R>::name));
    R record;
    for (const auto& [key, item] : value.items()) {
        Result<void> set;
        std::apply([&](const auto&... f) {
            (void)((f.key == key && (set = assign(record.*f.member, item, depth), true)) || ...);
        }, RecordFields<R>::fields);
        TRY(std::move(set));
    }
    std::string_view missing;
    std::apply([&](const auto&... f) {
        (void)((f.required && !value.contains(std::string(f.key)) && (missing = f.key, true)) || ...);
    }, RecordFields<R>::fields);
    if (!missing.empty()) return fail("missing field `" + std::string(missing) + "`");
    return record;
}

template <class T>
Result<T> decode_value(const Json& value, int depth) {
    if constexpr (is_optional<T>::value) {
        if (value.is_null()) return T();
        return T(TRY(decode_value<typename T::value_type>(value, depth)));
    } else if constexpr (is_vector<T>::value) {
        using Item = typename T::value_type;
        if constexpr (Record<Item>) {
            if (depth > max_record_nesting) return fail("recursion limit exceeded");
        }
        if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
        T items;
        for (const Json& item : value) items.push_back(TRY(decode_value<Item>(item, depth + 1)));
        return items;
    } else if constexpr (Record<T>) {
        return decode_record<T>(value, depth);
    } else {
        return ArgDecoder<T>::decode(value);
    }
}

template <class T>
struct UnsignedDecoder {
    static Result<T> decode(const Json& v, std::string_view expected) {
        if (v.is_number_unsigned()) {
            auto n = v.get<uint64_t>();
            if (n > std::numeric_limits<T>::max()) return fail(invalid_value(v, expected));
            return static_cast<T>(n);
        }
        if (v.is_number_integer()) return fail(invalid_value(v, expected));
        return fail(invalid_type(v, expected));
    }
};

}  // namespace detail

template <> struct ArgDecoder<uint16_t> { static Result<uint16_t> decode(const Json& v) { return detail::UnsignedDecoder<uint16_t>::decode(v, "u16"); } };
template <> struct ArgDecoder<uint32_t> { static Result<uint32_t> decode(const Json& v) { return detail::UnsignedDecoder<uint32_t>::decode(v, "u32"); } };
template <> struct ArgDecoder<uint64_t> { static Result<uint64_t> decode(const Json& v) { return detail::UnsignedDecoder<uint64_t>::decode(v, "u64"); } };
template <> struct ArgDecoder<bool> {
    static Result<bool> decode(const Json& v) {
        if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
        return v.get<bool>();
    }
};
template <> struct ArgDecoder<std::string> {
    static Result<std::string> decode(const Json& v) {
        if (!v.is_string()) return fail(invalid_type(v, "a string"));
        return v.get<std::string>();
    }
};
template <> struct ArgDecoder<StringMap> {
    static Result<StringMap> decode(const Json& v) {
        if (!v.is_object()) return fail(invalid_type(v, "a map"));
        StringMap out;
        for (auto& [k, item] : v.items()) out[k] = TRY(ArgDecoder<std::string>::decode(item));
        return out;
    }
};
template <class T>
    requires detail::Record<T>
struct ArgDecoder<T> {
    static Result<T> decode(const Json& v) { return detail::decode_record<T>(v, 0); }
};
template <class T>
struct ArgDecoder<std::vector<T>> {
    static Result<std::vector<T>> decode(const Json& v) { return detail::decode_value<std::vector<T>>(v, 0); }
};

}  // namespace tavrin

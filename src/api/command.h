// A command is a plain function; its parameter types declare what it takes. Framework values
// (AppState&, const AppHandle&, Responder) are supplied by the dispatcher, every other parameter
// is an argument decoded from the request by key, in declaration order.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/app_handle.h"
#include "api/app_state.h"
#include "base/json.h"
#include "base/result.h"
#include "base/string_map.h"

namespace tavrin {

// Sends a deferred command's one reply, from any thread.
using Responder = std::function<void(Result<Json>)>;

// The request's body: a JSON value (an object of arguments, normally) or raw bytes.
struct Payload {
    Json json;  // null when there is no argument object
    bool is_bytes = false;
};

struct CommandCall {
    std::string_view name;
    const Payload& payload;
    AppState& state;
    const AppHandle& app;
    Responder respond;
};

struct Command {
    std::string_view name;
    std::vector<std::string_view> keys;
    std::function<void(CommandCall&)> run;
};

// "string \"7\"", "integer `70000`", "floating point `1.5`", "boolean `true`", "null", "map", "sequence".
std::string describe_json_value(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);

// Converts one argument value; a record type adds its own specialisation beside its definition.
template <class T>
struct ArgDecoder;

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
template <> struct ArgDecoder<uint16_t> { static Result<uint16_t> decode(const Json& v) { return UnsignedDecoder<uint16_t>::decode(v, "u16"); } };
template <> struct ArgDecoder<uint32_t> { static Result<uint32_t> decode(const Json& v) { return UnsignedDecoder<uint32_t>::decode(v, "u32"); } };
template <> struct ArgDecoder<uint64_t> { static Result<uint64_t> decode(const Json& v) { return UnsignedDecoder<uint64_t>::decode(v, "u64"); } };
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
        for (auto& [k, item] : v.items()) {
            if (!item.is_string()) return fail(invalid_type(item, "a string"));
            out[k] = item.get<std::string>();
        }
        return out;
    }
};

namespace detail {

template <class P> using Bare = std::remove_cvref_t<P>;
template <class P> inline constexpr bool is_framework_v =
    std::is_same_v<Bare<P>, AppState> || std::is_same_v<Bare<P>, AppHandle> || std::is_same_v<Bare<P>, Responder>;

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type { using inner = T; };

// Holds one decoded parameter until the body is called.
template <class P> struct Slot { std::optional<Bare<P>> value; Bare<P>&& take() { return std::move(*value); } };
template <> struct Slot<AppState&> { AppState* value = nullptr; AppState& take() { return *value; } };
template <> struct Slot<const AppHandle&> { const AppHandle* value = nullptr; const AppHandle& take() { return *value; } };
template <> struct Slot<Responder> { Responder* value = nullptr; Responder take() { return std::move(*value); } };

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The argument keys that name files or directories, in every command: their texts may not hold a NUL byte,
// which the system would take for the end of the path.
bool is_path_key(std::string_view key);
inline constexpr std::string_view nul_in_path_reason = "a path must not contain a NUL byte";

template <class T>
bool refuses_as_path(std::string_view key, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) return is_path_key(key) && value.find('\0') != std::string::npos;
    else return false;
}

template <class P>
bool fill(Slot<P>& slot, CommandCall& call, const std::vector<std::string_view>& keys, size_t& next_key, std::string& error) {
    if constexpr (std::is_same_v<Bare<P>, AppState>) {
        slot.value = &call.state;
    } else if constexpr (std::is_same_v<Bare<P>, AppHandle>) {
        slot.value = &call.app;
    } else if constexpr (std::is_same_v<Bare<P>, Responder>) {
        slot.value = &call.respond;
    } else {
        std::string_view key = keys.at(next_key++);
        if (call.payload.is_bytes) {
            error = invalid_args(key, call.name,
                                 "command " + std::string(call.name) + " expected a value for key " + std::string(key) +
                                     " but the IPC call used a bytes payload");
            return false;
        }
        const Json& args = call.payload.json;
        const Json* found = nullptr;
        if (args.is_object()) {
            auto it = args.find(std::string(key));
            if (it != args.end()) found = &*it;
        }
        using T = Bare<P>;
        if constexpr (is_optional<T>::value) {
            if (!found || found->is_null()) { slot.value = T{}; return true; }
            auto decoded = ArgDecoder<typename is_optional<T>::inner>::decode(*found);
            if (!decoded) { error = invalid_args(key, call.name, decoded.error()); return false; }
            if (refuses_as_path(key, *decoded)) { error = invalid_args(key, call.name, nul_in_path_reason); return false; }
            slot.value = T(std::move(*decoded));
        } else {
            if (!found) {
                error = invalid_args(key, call.name,
                                     "command " + std::string(call.name) + " missing required key " + std::string(key));
                return false;
            }
            auto decoded = ArgDecoder<T>::decode(*found);
            if (!decoded) { error = invalid_args(key, call.name, decoded.error()); return false; }
            if (refuses_as_path(key, *decoded)) { error = invalid_args(key, call.name, nul_in_path_reason); return false; }
            slot.value = std::move(*decoded);
        }
    }
    return true;
}

template <class T>
Json to_reply(T&& value) {
    if constexpr (is_optional<Bare<T>>::value) {
        return value ? Json(*value) : Json(nullptr);
    } else {
        return Json(std::forward<T>(value));
    }
}

}  // namespace detail

// Builds a table entry from a body and the keys of its arguments, in order.
template <class R, class... P>
Command command(std::string_view name, R (*body)(P...), std::vector<std::string_view> keys) {
    constexpr bool deferred = (std::is_same_v<detail::Bare<P>, Responder> || ...);
    static_assert(deferred == std::is_void_v<R>, "a body replies through its Result, or through a Responder");
    return Command{name, keys, [body, keys](CommandCall& call) {
        std::tuple<detail::Slot<P>...> slots;
        size_t next_key = 0;
        std::string error;
        bool decoded = std::apply(
            [&](auto&... slot) { return (detail::fill<P>(slot, call, keys, next_key, error) && ...); }, slots);
        if (!decoded) {
            call.respond(fail(error));
            return;
        }
        if constexpr (deferred) {
            std::apply([&](auto&... slot) { body(slot.take()...); }, slots);
        } else {
            R result = std::apply([&](auto&... slot) { return body(slot.take()...); }, slots);
            if (!result) { call.respond(fail(std::move(result).error())); return; }
            if constexpr (std::is_void_v<typename R::value_type>) call.respond(Json(nullptr));
            else call.respond(detail::to_reply(std::move(*result)));
        }
    }};
}

}  // namespace tavrin

// A command is a plain function; its parameter types declare what it takes. Framework values
// (AppState&, const AppHandle&, Responder, and the host running the command) are supplied by the dispatcher,
// every other parameter is an argument decoded from the request by key, in declaration order.
//
// A row names its keys when it compiles, and command() checks them against the body there:
//   command("resize_pty", resize_pty, keys<"sessionId", "cols", "rows">)
// names exactly one key per decoded parameter, and of two neighbouring decoded parameters of one type at least one
// is declared Named<"cols", uint16_t>, the key in its type, so that a row with the two keys swapped does not compile.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/app_handle.h"
#include "api/app_state.h"
#include "api/arg_decoders.h"
#include "api/named.h"
#include "base/json.h"
#include "base/responder.h"
#include "base/result.h"
#include "base/string_map.h"

namespace tavrin {

// The request's body: a JSON value (an object of arguments, normally) or raw bytes.
struct Payload {
    Json json;  // null when there is no argument object
    bool is_bytes = false;
};

// What runs commands besides the dispatcher (the window shell); a body that needs it takes its type by reference.
struct CommandHost {
    virtual ~CommandHost() = default;
};

struct CommandCall {
    std::string_view name;
    const Payload& payload;
    AppState& state;
    const AppHandle& app;
    Responder respond;
    CommandHost* host = nullptr;
};

struct Command {
    std::string_view name;
    std::vector<std::string_view> keys;
    std::function<void(CommandCall&)> run;
};

namespace detail {

template <class P> using Bare = std::remove_cvref_t<P>;
template <class P> inline constexpr bool is_host_v = std::is_base_of_v<CommandHost, Bare<P>>;
template <class P> inline constexpr bool is_framework_v =
    std::is_same_v<Bare<P>, AppState> || std::is_same_v<Bare<P>, AppHandle> || std::is_same_v<Bare<P>, Responder> ||
    is_host_v<P>;

template <class P> struct NamedParts { using type = P; static constexpr bool named = false; };
template <Key K, class T> struct NamedParts<Named<K, T>> { using type = T; static constexpr bool named = true; };
// The type a parameter is decoded as, and whether it carries its key.
template <class P> using Unnamed = typename NamedParts<Bare<P>>::type;
template <class P> inline constexpr bool is_named_v = NamedParts<Bare<P>>::named;

// The decoded parameters of a body, in order.
template <class... P>
using Decoded = decltype(std::tuple_cat(
    std::declval<std::conditional_t<is_framework_v<P>, std::tuple<>, std::tuple<Bare<P>>>>()...));

template <class D, Key... K>
consteval bool one_key_per_argument() { return std::tuple_size_v<D> == sizeof...(K); }

template <class D, Key... K>
consteval bool named_arguments_match_their_keys() {
    if constexpr (sizeof...(K) == 0) {
        return true;
    } else {
        constexpr std::string_view row[] = {K.view()...};
        return [&]<size_t... I>(std::index_sequence<I...>) {
            auto fits = [&]<size_t At>() {
                using P = std::tuple_element_t<At, D>;
                if constexpr (is_named_v<P>) return P::key == row[At];
                else return true;
            };
            return (fits.template operator()<I>() && ...);
        }(std::make_index_sequence<std::min(sizeof...(K), std::tuple_size_v<D>)>());
    }
}

template <class D>
consteval bool no_unnamed_neighbours_of_one_type() {
    if constexpr (std::tuple_size_v<D> < 2) {
        return true;
    } else {
        return []<size_t... I>(std::index_sequence<I...>) {
            auto fits = []<size_t At>() {
                using A = std::tuple_element_t<At, D>;
                using B = std::tuple_element_t<At + 1, D>;
                return !std::is_same_v<Unnamed<A>, Unnamed<B>> || is_named_v<A> || is_named_v<B>;
            };
            return (fits.template operator()<I>() && ...);
        }(std::make_index_sequence<std::tuple_size_v<D> - 1>());
    }
}

// Holds one decoded parameter until the body is called.
template <class P> struct Slot { std::optional<Bare<P>> value; Bare<P>&& take() { return std::move(*value); } };
template <> struct Slot<AppState&> { AppState* value = nullptr; AppState& take() { return *value; } };
template <> struct Slot<const AppHandle&> { const AppHandle* value = nullptr; const AppHandle& take() { return *value; } };
template <> struct Slot<Responder> { Responder* value = nullptr; Responder take() { return std::move(*value); } };
template <class H> requires is_host_v<H> struct Slot<H&> { H* value = nullptr; H& take() { return *value; } };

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
    } else if constexpr (is_host_v<P>) {
        slot.value = dynamic_cast<Bare<P>*>(call.host);
        if (!slot.value) {
            error = "command " + std::string(call.name) + " runs only in the window";
            return false;
        }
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
        using T = Unnamed<P>;
        if constexpr (is_optional<T>::value) {
            if (!found || found->is_null()) { slot.value = T{}; return true; }
            auto decoded = ArgDecoder<typename T::value_type>::decode(*found);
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
template <Key... K, class R, class... P>
Command command(std::string_view name, R (*body)(P...), Keys<K...>) {
    using D = detail::Decoded<P...>;
    static_assert(detail::one_key_per_argument<D, K...>(), "the row names one key per decoded parameter of the body");
    static_assert(detail::named_arguments_match_their_keys<D, K...>(),
                  "a Named parameter's key differs from the row's key in its place");
    static_assert(detail::no_unnamed_neighbours_of_one_type<D>(),
                  "of two neighbouring parameters of one type, one is declared Named<\"key\", T>");
    std::vector<std::string_view> keys{K.view()...};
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

// A row without arguments.
template <class R, class... P>
Command command(std::string_view name, R (*body)(P...)) {
    return command(name, body, keys<>);
}

}  // namespace tavrin

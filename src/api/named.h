// Argument keys known when a command's row compiles: keys<"sessionId", "cols"> in a row, Named<"cols", T> on a
// body's parameter that carries its key in its type (api/command.h checks the two against each other).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tavrin {

template <size_t N>
struct Key {
    char text[N];
    consteval Key(const char (&key)[N]) { std::copy_n(key, N, text); }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

template <Key... K>
struct Keys {};
template <Key... K>
inline constexpr Keys<K...> keys{};

// Built implicitly from anything that builds a T; read as *value, value-> or as a const T&.
template <Key K, class T>
struct Named {
    static constexpr std::string_view key = K.view();
    T value;

    template <class U>
        requires(!std::is_same_v<std::remove_cvref_t<U>, Named> && std::is_constructible_v<T, U &&>)
    Named(U&& v) : value(std::forward<U>(v)) {}
    operator const T&() const { return value; }
    const T& operator*() const { return value; }
    const T* operator->() const { return &value; }
};

}  // namespace tavrin

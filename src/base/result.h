// Values or error texts: every fallible native function returns a Result.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tavrin {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

// The system's description of an errno value in the form the page sees: "No such file or directory (os error 2)".
std::string os_error_text(int err);

}  // namespace tavrin

// Passes an error up: TRY(r) returns r's error from the enclosing function, else yields nothing.
#define TRY(expr)                                               \
    do {                                                        \
        auto&& try_result_ = (expr);                            \
        if (!try_result_) return ::tavrin::fail(std::move(try_result_).error()); \
    } while (0)

// Values or error texts: every fallible native function returns a Result, and a Result may not be dropped.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tavrin {

template <class T>
struct [[nodiscard]] Result : std::expected<T, std::string> {
    using std::expected<T, std::string>::expected;

    // Compared as the std::expected it is; without these, std's value comparison would take the derived type.
    friend bool operator==(const Result& a, const Result& b) { return a.as_expected() == b.as_expected(); }
    friend bool operator==(const Result& a, const std::unexpected<std::string>& e) { return a.as_expected() == e; }

private:
    const std::expected<T, std::string>& as_expected() const { return *this; }
};

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

// The system's description of an errno value in the form the page sees: "No such file or directory (os error 2)".
std::string os_error_text(int err);

}  // namespace tavrin

// Passes an error up: TRY(r) returns r's error from the enclosing function, else yields r's value (moved out), so
// `auto fd = TRY(open_file(path, O_RDONLY));`. A GCC statement expression, which clang understands too.
#define TRY(expr)                                                                \
    ({                                                                           \
        auto&& try_result_ = (expr);                                             \
        if (!try_result_) return ::tavrin::fail(std::move(try_result_).error()); \
        *std::move(try_result_);                                                 \
    })

// printf-like formatting with the verbs of Go's fmt package:
//
//   %s  a text unchanged          %d  an integer in decimal
//   %v  a value in its usual form (an Error its message, a duration "1m30s")
//   %q  a text in double quotes with backslash escapes
//   %w  like %v; in errorf the Error also becomes the cause of the result
//   %%  a percent sign
//
// A verb that does not fit its argument prints as "%!d(string=abc)", a
// missing argument as "%!d(MISSING)", surplus arguments as
// "%!(EXTRA int=1, string=x)", so a wrong call shows in the log instead of
// failing.
#pragma once

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.hpp"

namespace orlo {

namespace detail {
template <class T>
concept Character = std::same_as<T, char> || std::same_as<T, wchar_t> || std::same_as<T, char8_t> ||
                    std::same_as<T, char16_t> || std::same_as<T, char32_t>;
}  // namespace detail

// One argument of format, referring to (not copying) the caller's value; it
// lives only for the duration of the call.
class FormatArg {
public:
    enum class Kind : unsigned char { Text, Signed, Unsigned, Bool, Float, Err, Duration };

    FormatArg(std::string_view v) : kind_(Kind::Text), text_{v.data(), v.size()} {}
    FormatArg(const std::string& v) : FormatArg(std::string_view(v)) {}
    FormatArg(const char* v) : FormatArg(std::string_view(v ? v : "<nil>")) {}
    FormatArg(const Error& v) : kind_(Kind::Err), err_(&v) {}

    // Characters are refused: it is unclear whether they are meant as numbers
    // or as texts. Pointers other than const char* are refused as well (no
    // silent conversion to bool).
    template <class T>
        requires(detail::Character<T> || (std::is_pointer_v<T> && !std::is_convertible_v<T, const char*>))
    FormatArg(T) = delete;

    // Paths are refused: only on Linux would they convert to std::string by
    // themselves. Pass a UTF-8 text made from the path instead.
    template <class T>
        requires requires(const T& p) {
            p.native();
            p.u8string();
        }
    FormatArg(const T&) = delete;

    template <std::same_as<bool> T>
    FormatArg(T v) : kind_(Kind::Bool), unsigned_(v) {}

    template <std::signed_integral T>
        requires(!detail::Character<T>)
    FormatArg(T v) : kind_(Kind::Signed), signed_(v) {}

    template <std::unsigned_integral T>
        requires(!std::same_as<T, bool> && !detail::Character<T>)
    FormatArg(T v) : kind_(Kind::Unsigned), unsigned_(v) {}

    template <std::floating_point T>
    FormatArg(T v) : kind_(Kind::Float), float_(static_cast<double>(v)) {}

    template <class Rep, class Period>
    FormatArg(std::chrono::duration<Rep, Period> v)
        : kind_(Kind::Duration),
          signed_(std::chrono::duration_cast<std::chrono::nanoseconds>(v).count()) {}

    Kind kind() const { return kind_; }
    std::string_view text() const { return {text_.data, text_.size}; }
    std::int64_t asSigned() const { return signed_; }
    std::uint64_t asUnsigned() const { return unsigned_; }
    bool asBool() const { return unsigned_ != 0; }
    double asFloat() const { return float_; }
    const Error& asError() const { return *err_; }
    std::chrono::nanoseconds asDuration() const { return std::chrono::nanoseconds(signed_); }

private:
    Kind kind_;
    union {
        struct {
            const char* data;
            std::size_t size;
        } text_;
        std::int64_t signed_;
        std::uint64_t unsigned_;
        double float_;
        const Error* err_;
    };
};

// The formatting behind format and errorf. When `wrapped` is given it
// receives the argument of the first %w that is an Error (or stays untouched).
std::string formatImpl(std::string_view fmt, std::span<const FormatArg> args, const Error** wrapped = nullptr);
Error errorfImpl(std::string_view fmt, std::span<const FormatArg> args);

template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
    const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
    return formatImpl(fmt, list);
}

// An Error with the formatted text; with a %w argument the result wraps that
// error, so `is` finds it (only the first %w wraps).
template <class... Args>
Error errorf(std::string_view fmt, const Args&... args) {
    const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
    return errorfImpl(fmt, list);
}

// `text` in double quotes; quotes, backslashes, control and non-printable
// characters escaped (\n, \x1f, \u2028, \U000e0001), each byte of invalid
// UTF-8 as \xNN. Printable non-ASCII characters are kept.
std::string quote(std::string_view text);

// The short form of a duration: "0s", "500ms", "1.5s", "1m30s", "1h0m0s".
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace orlo

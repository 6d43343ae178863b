// Utf8Error: where and how a byte sequence stops being UTF-8.
#pragma once

#include <quor/core/fmt/argument.hpp>
#include <quor/core/option.hpp>

namespace quor::core::str::error {

/// The failure of UTF-8 validation. The bytes before `valid_up_to()` are
/// valid; `error_len()` is the length (1 to 3) of the invalid sequence that
/// follows, or None when the input ends in the middle of a character that
/// more bytes could still complete.
class Utf8Error {
   public:
    constexpr Utf8Error(usize valid_up_to, Option<u8> error_len) : valid_up_to_(valid_up_to), error_len_(error_len) {}

    /// The length of the longest valid prefix of the input.
    constexpr usize valid_up_to() const { return valid_up_to_; }
    /// The length of the invalid sequence at valid_up_to(), or None at a
    /// truncated end.
    constexpr Option<u8> error_len() const { return error_len_; }

    friend constexpr bool operator==(const Utf8Error& a, const Utf8Error& b) {
        return a.valid_up_to_ == b.valid_up_to_ && a.error_len_ == b.error_len_;
    }

   private:
    usize valid_up_to_;
    Option<u8> error_len_;
};

}  // namespace quor::core::str::error

namespace quor::core::str {
using error::Utf8Error;
}  // namespace quor::core::str

namespace quor::core::fmt {
/// "invalid utf-8 sequence of {n} bytes from index {i}", or
/// "incomplete utf-8 byte sequence from index {i}".
template <>
struct Display<str::error::Utf8Error> {
    QUOR_API static Result fmt(const str::error::Utf8Error& e, Formatter& f);
};
/// `Utf8Error { valid_up_to: 1, error_len: Some(1) }`.
template <>
struct Debug<str::error::Utf8Error> {
    QUOR_API static Result fmt(const str::error::Utf8Error& e, Formatter& f);
};
}  // namespace quor::core::fmt

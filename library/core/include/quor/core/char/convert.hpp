// Characters from text and from integers, characters to bytes, and the
// digit value of a character.
#pragma once

#include <quor/core/char/methods.hpp>  // to_digit
#include <quor/core/fmt.hpp>
#include <quor/core/result.hpp>

namespace quor::core::char_::convert {

enum class CharErrorKind : u8 { EmptyString, TooManyChars };

/// The text was not exactly one character.
class ParseCharError {
   public:
    explicit constexpr ParseCharError(CharErrorKind kind) : kind_(kind) {}
    constexpr CharErrorKind kind() const { return kind_; }
    /// "cannot parse char from empty string" or "too many characters in string".
    QUOR_API Str description() const;
    friend constexpr bool operator==(ParseCharError, ParseCharError) = default;

   private:
    CharErrorKind kind_;
};

/// An integer that is not a Unicode scalar value.
struct CharTryFromError {
    friend constexpr bool operator==(CharTryFromError, CharTryFromError) = default;
};

/// The character `v` names: at most 0x10FFFF and not a surrogate (D800–DFFF).
constexpr Result<Char, CharTryFromError> try_from_u32(u32 v) {
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return Err(CharTryFromError{});
    return Ok(static_cast<Char>(v));
}

}  // namespace quor::core::char_::convert

namespace quor::core::char_ {

/// A character above U+00FF does not fit a byte.
struct TryFromCharError {
    friend constexpr bool operator==(TryFromCharError, TryFromCharError) = default;
};

/// c as a byte when its code point is at most 0xFF.
constexpr Result<u8, TryFromCharError> try_into_u8(Char c) {
    if (u32(c) > 0xFF) return Err(TryFromCharError{});
    return Ok(static_cast<u8>(c));
}

}  // namespace quor::core::char_

namespace quor::core::str {
/// Exactly one character.
template <>
struct FromStr<Char> {
    using Err = char_::convert::ParseCharError;
    QUOR_API static Result<Char, Err> from_str(Str s);
};
}  // namespace quor::core::str

namespace quor::core::fmt {
template <>
struct Debug<char_::convert::CharErrorKind> {
    QUOR_API static Result fmt(char_::convert::CharErrorKind k, Formatter& f);
};
template <>
struct Display<char_::convert::ParseCharError> {
    static Result fmt(char_::convert::ParseCharError e, Formatter& f) { return f.pad(e.description()); }
};
/// "ParseCharError { kind: EmptyString }"
template <>
struct Debug<char_::convert::ParseCharError> {
    QUOR_API static Result fmt(char_::convert::ParseCharError e, Formatter& f);
};
template <>
struct Display<char_::convert::CharTryFromError> {
    static Result fmt(char_::convert::CharTryFromError, Formatter& f) {
        return f.pad("converted integer out of range for `char`");
    }
};
/// "CharTryFromError(())"
template <>
struct Debug<char_::convert::CharTryFromError> {
    QUOR_API static Result fmt(char_::convert::CharTryFromError e, Formatter& f);
};
template <>
struct Display<char_::TryFromCharError> {
    static Result fmt(char_::TryFromCharError, Formatter& f) { return f.pad("unicode code point out of range"); }
};
/// "TryFromCharError(())"
template <>
struct Debug<char_::TryFromCharError> {
    QUOR_API static Result fmt(char_::TryFromCharError e, Formatter& f);
};
}  // namespace quor::core::fmt

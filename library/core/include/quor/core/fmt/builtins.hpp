// Text forms of the basic vocabulary: strings, characters, booleans, and
// the formatting types themselves.
#pragma once

#include <quor/core/fmt/formatter.hpp>
#include <quor/core/fmt/num.hpp>

namespace quor::core::fmt {

template <>
struct Display<Str> {
    static Result fmt(Str s, Formatter& f) { return f.pad(s); }
};
namespace detail {
/// The bytes of a character array up to its first NUL, or all of them: an
/// array filled by C code need not hold a NUL.
template <usize N>
constexpr Bytes c_array_bytes(const char (&s)[N]) {
    usize n = 0;
    while (n < N && s[n] != 0) ++n;
    return Bytes(reinterpret_cast<const u8*>(s), n);
}
/// Bytes as text padded like Str, each invalid UTF-8 sequence shown as U+FFFD.
QUOR_API Result pad_lossy(Bytes bytes, Formatter& f);
/// Bytes in the Debug form of text; invalid bytes as \xHH.
QUOR_API Result debug_lossy(Bytes bytes, Formatter& f);
}  // namespace detail

/// A character array (a literal, or a buffer that C code filled): its bytes
/// up to the first NUL, decoded as a C string is.
template <usize N>
struct Display<char[N]> {
    static Result fmt(const char (&s)[N], Formatter& f) { return detail::pad_lossy(detail::c_array_bytes(s), f); }
};
/// A C string (`const char*`, as C APIs hand them out): its bytes up to the
/// NUL, with each invalid UTF-8 sequence shown as U+FFFD. Width, precision
/// and fill count characters as for Str. A null pointer panics.
template <>
struct Display<const char*> {
    QUOR_API static Result fmt(const char* s, Formatter& f);
};
template <>
struct Display<char*> {
    static Result fmt(const char* s, Formatter& f) { return Display<const char*>::fmt(s, f); }
};
template <>
struct Display<Char> {
    QUOR_API static Result fmt(Char c, Formatter& f);
};
/// The quoted, escaped forms: 'x' and "text". A character escapes the
/// single quote, a string the double quote; both escape control characters,
/// the backslash, grapheme extenders and non-printable characters. Width,
/// precision and fill do not apply.
template <>
struct Debug<Char> {
    QUOR_API static Result fmt(Char c, Formatter& f);
};
template <>
struct Debug<Str> {
    QUOR_API static Result fmt(Str s, Formatter& f);
};
template <usize N>
struct Debug<char[N]> {
    static Result fmt(const char (&s)[N], Formatter& f) { return detail::debug_lossy(detail::c_array_bytes(s), f); }
};
template <>
struct Display<bool> {
    static Result fmt(bool b, Formatter& f) { return f.pad(b ? Str("true") : Str("false")); }
};
template <>
struct Debug<bool> {
    static Result fmt(bool b, Formatter& f) { return f.pad(b ? Str("true") : Str("false")); }
};
/// Arguments format as their text, ignoring the outer placeholder's options.
template <>
struct Display<Arguments> {
    static Result fmt(const Arguments& a, Formatter& f) { return write(f.sink(), a); }
};
template <>
struct Debug<Arguments> {
    static Result fmt(const Arguments& a, Formatter& f) { return write(f.sink(), a); }
};
/// A type-erased argument formats through its own function, whatever form
/// the placeholder asked for: the borrowed `dyn Debug`/`dyn Display`.
template <>
struct Display<ArgumentV1> {
    static Result fmt(const ArgumentV1& a, Formatter& f) { return a.formatter(a.value, f); }
};
template <>
struct Debug<ArgumentV1> {
    static Result fmt(const ArgumentV1& a, Formatter& f) { return a.formatter(a.value, f); }
};
template <>
struct Display<Error> {
    static Result fmt(Error, Formatter& f) { return f.pad("an error occurred when formatting an argument"); }
};
template <>
struct Debug<Error> {
    static Result fmt(Error, Formatter& f) { return f.write_str("Error"); }
};
template <>
struct Debug<Alignment> {
    QUOR_API static Result fmt(Alignment a, Formatter& f);
};
template <>
struct Debug<Unit> {
    static Result fmt(Unit, Formatter& f) { return f.pad("()"); }
};

/// The text form of core::fmt::Error, as its description.
constexpr Str error_description() { return "an error occurred when formatting an argument"; }

}  // namespace quor::core::fmt

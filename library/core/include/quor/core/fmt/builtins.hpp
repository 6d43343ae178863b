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
/// A character array shows the text before its first NUL (all N bytes when
/// there is none); bytes that are not UTF-8 show as U+FFFD, one per bad
/// sequence.
QUOR_API Result display_char_array(const char* s, usize n, Formatter& f);
QUOR_API Result debug_char_array(const char* s, usize n, Formatter& f);
template <usize N>
struct Display<char[N]> {
    static Result fmt(const char (&s)[N], Formatter& f) { return display_char_array(s, N, f); }
};
/// A C string (`const char*`, as C APIs hand them out): its bytes up to the
/// NUL, decoded as a character array is. A null pointer panics.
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
/// The two pieces as a pair: ("head", "tail").
template <>
struct Debug<str::SplitAt> {
    QUOR_API static Result fmt(const str::SplitAt& s, Formatter& f);
};
template <usize N>
struct Debug<char[N]> {
    static Result fmt(const char (&s)[N], Formatter& f) { return debug_char_array(s, N, f); }
};
/// A C string's Debug form is its text's: the bytes up to the NUL, decoded
/// as for Display, quoted and escaped. A null pointer panics; `{:p}`
/// prints the address.
template <>
struct Debug<const char*> {
    QUOR_API static Result fmt(const char* s, Formatter& f);
};
template <>
struct Debug<char*> {
    static Result fmt(const char* s, Formatter& f) { return Debug<const char*>::fmt(s, f); }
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

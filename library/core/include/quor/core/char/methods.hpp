// The character functions: conversions, UTF-8/UTF-16 encoding, Unicode
// properties, escapes and case mapping of one `Char`.
//
// `Char` is a plain scalar (char32_t), so what other languages make methods
// of the character type are free functions here: `char_::is_alphabetic(c)`,
// `char_::escape_debug(c)`, `char_::to_lowercase(c)`. Nothing here
// allocates. ASCII is answered without the Unicode tables.
#pragma once

#include <bit>

#include <quor/core/fmt/formatter.hpp>
#include <quor/core/option.hpp>
#include <quor/core/slice.hpp>
#include <quor/core/str.hpp>
#include <quor/core/unicode/printable.hpp>
#include <quor/core/unicode/unicode_data.hpp>

namespace quor::core::char_ {

/// The largest Unicode scalar value.
inline constexpr Char MAX = U'\U0010FFFF';
/// U+FFFD, which stands for undecodable input.
inline constexpr Char REPLACEMENT_CHARACTER = U'\uFFFD';
/// The version of Unicode that the properties and case mappings follow.
inline constexpr unicode::UnicodeVersion UNICODE_VERSION = unicode::UNICODE_VERSION;

/// How much an iterator has left: at least `lower`, at most `upper`.
struct SizeHint {
    usize lower;
    Option<usize> upper;
    friend constexpr bool operator==(const SizeHint&, const SizeHint&) = default;
};

namespace detail {
/// Adapts an iterator with `next() -> Option<Char>` to range-for; the loop
/// consumes the iterator.
template <class It>
class Cursor {
   public:
    constexpr explicit Cursor(It* it) : it_(it), current_(it->next()) {}
    constexpr Char operator*() const { return *current_; }
    constexpr Cursor& operator++() {
        current_ = it_->next();
        return *this;
    }
    struct End {};
    friend constexpr bool operator==(const Cursor& c, End) { return c.current_.is_none(); }

   private:
    It* it_;
    Option<Char> current_;
};
[[noreturn]] QUOR_API QUOR_COLD void encode_utf8_fail(Char c, usize need, usize have, const Location& loc);
[[noreturn]] QUOR_API QUOR_COLD void encode_utf16_fail(Char c, usize need, usize have, const Location& loc);
}  // namespace detail

// ---- conversions -------------------------------------------------------

/// `i` as a character when it is a Unicode scalar value (at most 0x10FFFF
/// and not a surrogate), else None.
constexpr Option<Char> from_u32(u32 i) {
    if (i > 0x10FFFF || (i >= 0xD800 && i <= 0xDFFF)) return {};
    return Char(i);
}
/// `i` as a character without a check; `i` must be a Unicode scalar value.
constexpr Char from_u32_unchecked(u32 i) { return Char(i); }

[[noreturn]] QUOR_API QUOR_COLD void to_digit_radix_fail(const Location& loc);

/// The value of `c` as a digit in `radix`: '0'–'9', then 'a'–'z' or
/// 'A'–'Z' for 10–35; None when that is not below the radix. Panics
/// "to_digit: radix is too high (maximum 36)" when radix > 36.
constexpr Option<u32> to_digit(Char c, u32 radix, const Location& loc = Location::caller()) {
    if (radix > 36) [[unlikely]]
        to_digit_radix_fail(loc);
    u32 d = u32(c) - '0';
    if (radix > 10 && d >= 10) {
        // Setting bit 5 folds 'A'–'Z' onto 'a'–'z' and moves nothing else into that range.
        u32 letter = (u32(c) | 0x20) - 'a';
        d = letter < 26 ? letter + 10 : 36;
    }
    if (d < radix) return d;
    return {};
}
/// True when `c` is a digit in `radix`; panics as to_digit does.
constexpr bool is_digit(Char c, u32 radix, const Location& loc = Location::caller()) {
    return to_digit(c, radix, loc).is_some();
}
/// The character of digit `num` in `radix` (lower-case letters from 10),
/// or None when num ≥ radix. Panics "from_digit: radix is too high
/// (maximum 36)" when radix > 36.
constexpr Option<Char> from_digit(u32 num, u32 radix, const Location& loc = Location::caller()) {
    if (radix > 36) [[unlikely]]
        panicking::panic("from_digit: radix is too high (maximum 36)", loc);
    if (num >= radix) return {};
    return Char(num < 10 ? '0' + num : 'a' + num - 10);
}

// ---- encoding ----------------------------------------------------------

/// The number of bytes of `c` in UTF-8 (1 to 4).
constexpr usize len_utf8(Char c) {
    u32 x = static_cast<u32>(c);
    return x < 0x80 ? 1 : x < 0x800 ? 2 : x < 0x10000 ? 3 : 4;
}
/// The number of 16-bit units of `c` in UTF-16 (1 or 2).
constexpr usize len_utf16(Char c) { return static_cast<u32>(c) < 0x10000 ? 1 : 2; }

/// Writes `c` in UTF-8 at the start of `dst` and returns that text. Panics
/// "encode_utf8: need N bytes to encode U+X, but the buffer has M" when
/// `dst` is too short.
inline Str encode_utf8(Char c, Slice<u8> dst, const Location& loc = Location::caller()) {
    usize n = len_utf8(c);
    if (dst.len() < n) [[unlikely]]
        detail::encode_utf8_fail(c, n, dst.len(), loc);
    fmt::encode_utf8_raw(c, dst.as_ptr());
    return Str::from_utf8_unchecked(reinterpret_cast<const char*>(dst.as_ptr()), n);
}
/// Writes `c` in UTF-16 at the start of `dst` and returns those units.
/// Panics "encode_utf16: need N units to encode U+X, but the buffer has M"
/// when `dst` is too short.
inline Slice<u16> encode_utf16(Char c, Slice<u16> dst, const Location& loc = Location::caller()) {
    usize n = len_utf16(c);
    if (dst.len() < n) [[unlikely]]
        detail::encode_utf16_fail(c, n, dst.len(), loc);
    u32 x = static_cast<u32>(c);
    if (n == 1) {
        dst.as_ptr()[0] = static_cast<u16>(x);
    } else {
        x -= 0x10000;
        dst.as_ptr()[0] = static_cast<u16>(0xD800 | (x >> 10));
        dst.as_ptr()[1] = static_cast<u16>(0xDC00 | (x & 0x3FF));
    }
    return Slice<u16>(dst.as_ptr(), n);
}

// ---- properties --------------------------------------------------------

constexpr bool is_ascii(Char c) { return static_cast<u32>(c) < 0x80; }
constexpr bool is_ascii_uppercase(Char c) { return c >= U'A' && c <= U'Z'; }
constexpr bool is_ascii_lowercase(Char c) { return c >= U'a' && c <= U'z'; }
constexpr bool is_ascii_alphabetic(Char c) { return is_ascii_uppercase(c) || is_ascii_lowercase(c); }
constexpr bool is_ascii_digit(Char c) { return c >= U'0' && c <= U'9'; }
constexpr bool is_ascii_alphanumeric(Char c) { return is_ascii_alphabetic(c) || is_ascii_digit(c); }
constexpr bool is_ascii_hexdigit(Char c) {
    return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}
/// ! " # $ % & ' ( ) * + , - . / : ; < = > ? @ [ \ ] ^ _ ` { | } ~
constexpr bool is_ascii_punctuation(Char c) {
    return (c >= U'!' && c <= U'/') || (c >= U':' && c <= U'@') || (c >= U'[' && c <= U'`') ||
           (c >= U'{' && c <= U'~');
}
/// U+0021 to U+007E.
constexpr bool is_ascii_graphic(Char c) { return c >= U'!' && c <= U'~'; }
/// Space, tab, line feed, form feed and carriage return (not vertical tab).
constexpr bool is_ascii_whitespace(Char c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\x0C' || c == U'\r';
}
constexpr bool is_ascii_control(Char c) { return static_cast<u32>(c) < 0x20 || c == U'\x7F'; }
constexpr Char to_ascii_uppercase(Char c) { return is_ascii_lowercase(c) ? Char(c ^ 0x20) : c; }
constexpr Char to_ascii_lowercase(Char c) { return is_ascii_uppercase(c) ? Char(c ^ 0x20) : c; }
constexpr bool eq_ignore_ascii_case(Char a, Char b) { return to_ascii_lowercase(a) == to_ascii_lowercase(b); }

/// Alphabetic (Unicode derived property).
inline bool is_alphabetic(Char c) {
    if (is_ascii(c)) return is_ascii_alphabetic(c);
    return unicode::unicode_data::alphabetic::lookup(c);
}
/// Lowercase (Unicode derived property).
inline bool is_lowercase(Char c) {
    if (is_ascii(c)) return is_ascii_lowercase(c);
    return unicode::unicode_data::lowercase::lookup(c);
}
/// Uppercase (Unicode derived property).
inline bool is_uppercase(Char c) {
    if (is_ascii(c)) return is_ascii_uppercase(c);
    return unicode::unicode_data::uppercase::lookup(c);
}
/// White_Space: in ASCII U+0009–U+000D and U+0020.
inline bool is_whitespace(Char c) {
    if (is_ascii(c)) return c == U' ' || (c >= U'\t' && c <= U'\r');
    return unicode::unicode_data::white_space::lookup(c);
}
/// In one of the numeric general categories Nd, Nl, No.
inline bool is_numeric(Char c) {
    if (is_ascii(c)) return is_ascii_digit(c);
    return unicode::unicode_data::n::lookup(c);
}
/// Alphabetic or numeric.
inline bool is_alphanumeric(Char c) { return is_alphabetic(c) || is_numeric(c); }
/// A control character (general category Cc).
constexpr bool is_control(Char c) { return unicode::unicode_data::cc::lookup(c); }
/// Grapheme_Extend (Unicode derived property): combining marks and the
/// other characters that attach to the one before.
inline bool is_grapheme_extended(Char c) {
    // Nothing below U+0300 extends a grapheme.
    return static_cast<u32>(c) >= 0x300 && unicode::unicode_data::grapheme_extend::lookup(c);
}

// ---- escapes -----------------------------------------------------------

/// The characters of `\u{XXXX}`: backslash, 'u', '{', the code point in
/// lower-case hexadecimal without leading zeros, '}'.
class EscapeUnicode {
   public:
    /// What comes next.
    enum class State : u8 { Done = 0, RightBrace = 1, Value = 2, LeftBrace = 3, Type = 4, Backslash = 5 };

    explicit constexpr EscapeUnicode(Char c)
        : c_(c),
          state_(State::Backslash),
          // Digits from the highest non-zero one; zero has one digit.
          hex_digit_idx_(static_cast<u8>((31 - ::std::countl_zero(static_cast<u32>(c) | 1)) / 4)) {}

    constexpr Option<Char> next() {
        switch (state_) {
            case State::Backslash: state_ = State::Type; return U'\\';
            case State::Type: state_ = State::LeftBrace; return U'u';
            case State::LeftBrace: state_ = State::Value; return U'{';
            case State::Value: {
                u32 digit = (static_cast<u32>(c_) >> (4 * hex_digit_idx_)) & 0xF;
                if (hex_digit_idx_ == 0)
                    state_ = State::RightBrace;
                else
                    --hex_digit_idx_;
                return Char(digit < 10 ? '0' + digit : 'a' + digit - 10);
            }
            case State::RightBrace: state_ = State::Done; return U'}';
            case State::Done: break;
        }
        return {};
    }
    /// The exact number of characters left.
    constexpr usize len() const {
        switch (state_) {
            case State::Done: return 0;
            case State::RightBrace: return 1;
            default: return hex_digit_idx_ + static_cast<usize>(state_);
        }
    }
    constexpr bool is_empty() const { return state_ == State::Done; }
    constexpr SizeHint size_hint() const { return {len(), len()}; }
    /// Consumes the rest and returns how many characters it had.
    constexpr usize count() {
        usize n = len();
        state_ = State::Done;
        return n;
    }
    /// Skips n characters and returns the next one.
    constexpr Option<Char> nth(usize n) {
        for (; n > 0; --n)
            if (next().is_none()) return {};
        return next();
    }
    /// Consumes the rest and returns its last character ('}' unless done).
    constexpr Option<Char> last() {
        if (is_empty()) return {};
        state_ = State::Done;
        return U'}';
    }
    constexpr detail::Cursor<EscapeUnicode> begin() { return detail::Cursor<EscapeUnicode>(this); }
    constexpr detail::Cursor<EscapeUnicode>::End end() const { return {}; }

    constexpr Char character() const { return c_; }
    constexpr State state() const { return state_; }
    constexpr u8 hex_digit_idx() const { return hex_digit_idx_; }

   private:
    Char c_;
    State state_;
    u8 hex_digit_idx_;  // the next hex digit, counted from the lowest
};

/// Which characters `escape_debug_ext` escapes besides the control
/// characters, the backslash and the non-printable characters.
struct EscapeDebugExtArgs {
    bool escape_grapheme_extended;
    bool escape_single_quote;
    bool escape_double_quote;
};
/// Everything escaped: the rules of `escape_debug`.
inline constexpr EscapeDebugExtArgs ESCAPE_ALL{true, true, true};

namespace detail {
/// The shared state of EscapeDefault and EscapeDebug: done, one character,
/// a backslash and one character, or a unicode escape.
class EscapeState {
   public:
    enum class Kind : u8 { Done = 0, Char = 1, Backslash = 2, Unicode = 3 };

    static constexpr EscapeState done() { return EscapeState(Kind::Done, 0); }
    static constexpr EscapeState printable(Char c) { return EscapeState(Kind::Char, c); }
    static constexpr EscapeState backslash(Char c) { return EscapeState(Kind::Backslash, c); }
    static constexpr EscapeState unicode(Char c) { return EscapeState(Kind::Unicode, c); }

    constexpr Option<Char> next() {
        switch (kind_) {
            case Kind::Backslash: kind_ = Kind::Char; return U'\\';
            case Kind::Char: kind_ = Kind::Done; return c_;
            case Kind::Unicode: return unicode_.next();
            case Kind::Done: break;
        }
        return {};
    }
    /// The exact number of characters left.
    constexpr usize len() const {
        switch (kind_) {
            case Kind::Done: return 0;
            case Kind::Char: return 1;
            case Kind::Backslash: return 2;
            case Kind::Unicode: return unicode_.len();
        }
        return 0;
    }
    constexpr bool is_empty() const { return len() == 0; }
    constexpr SizeHint size_hint() const { return {len(), len()}; }
    constexpr usize count() {
        usize n = len();
        kind_ = Kind::Done;
        return n;
    }
    constexpr Option<Char> nth(usize n) {
        for (; n > 0; --n)
            if (next().is_none()) return {};
        return next();
    }
    /// Consumes the rest and returns its last character.
    constexpr Option<Char> last() {
        Option<Char> out;
        switch (kind_) {
            case Kind::Char:
            case Kind::Backslash: out = c_; break;
            case Kind::Unicode: out = unicode_.last(); break;
            case Kind::Done: break;
        }
        kind_ = Kind::Done;
        return out;
    }

    constexpr Kind kind() const { return kind_; }
    /// The character shown (Char, Backslash) or escaped (Unicode).
    constexpr Char character() const { return c_; }
    constexpr const EscapeUnicode& unicode_escape() const { return unicode_; }

   private:
    constexpr EscapeState(Kind k, Char c) : kind_(k), c_(c), unicode_(c) {}
    Kind kind_;
    Char c_;
    EscapeUnicode unicode_;
};
}  // namespace detail

/// The characters of `escape_default(c)`.
class EscapeDefault : public detail::EscapeState {
   public:
    constexpr explicit EscapeDefault(detail::EscapeState s) : EscapeState(s) {}
    constexpr detail::Cursor<EscapeDefault> begin() { return detail::Cursor<EscapeDefault>(this); }
    constexpr detail::Cursor<EscapeDefault>::End end() const { return {}; }
};
/// The characters of `escape_debug(c)` and `escape_debug_ext(c, args)`.
class EscapeDebug : public detail::EscapeState {
   public:
    constexpr explicit EscapeDebug(detail::EscapeState s) : EscapeState(s) {}
    constexpr detail::Cursor<EscapeDebug> begin() { return detail::Cursor<EscapeDebug>(this); }
    constexpr detail::Cursor<EscapeDebug>::End end() const { return {}; }
};

/// `\u{...}` for any character: "\u{1f600}" for U+1F600, "\u{0}" for U+0000.
constexpr EscapeUnicode escape_unicode(Char c) { return EscapeUnicode(c); }

/// Tab, carriage return and line feed as \t \r \n; backslash and both
/// quotes behind a backslash; U+0020–U+007E as themselves; everything else
/// (U+0000 too) as `escape_unicode`.
constexpr EscapeDefault escape_default(Char c) {
    switch (c) {
        case U'\t': return EscapeDefault(detail::EscapeState::backslash(U't'));
        case U'\r': return EscapeDefault(detail::EscapeState::backslash(U'r'));
        case U'\n': return EscapeDefault(detail::EscapeState::backslash(U'n'));
        case U'\\':
        case U'\'':
        case U'"': return EscapeDefault(detail::EscapeState::backslash(c));
        default: break;
    }
    if (c >= U'\x20' && c <= U'\x7E') return EscapeDefault(detail::EscapeState::printable(c));
    return EscapeDefault(detail::EscapeState::unicode(c));
}

/// The debug escape: U+0000 as \0; tab, carriage return and line feed as
/// \t \r \n; the backslash doubled; a quote behind a backslash when `args`
/// asks; grapheme extenders (when `args` asks) and non-printable characters
/// as `escape_unicode`; everything else as itself.
inline EscapeDebug escape_debug_ext(Char c, EscapeDebugExtArgs args) {
    switch (c) {
        case U'\0': return EscapeDebug(detail::EscapeState::backslash(U'0'));
        case U'\t': return EscapeDebug(detail::EscapeState::backslash(U't'));
        case U'\r': return EscapeDebug(detail::EscapeState::backslash(U'r'));
        case U'\n': return EscapeDebug(detail::EscapeState::backslash(U'n'));
        case U'\\': return EscapeDebug(detail::EscapeState::backslash(c));
        case U'"':
            if (args.escape_double_quote) return EscapeDebug(detail::EscapeState::backslash(c));
            break;
        case U'\'':
            if (args.escape_single_quote) return EscapeDebug(detail::EscapeState::backslash(c));
            break;
        default: break;
    }
    if (is_ascii(c)) {
        if (c >= U'\x20' && c <= U'\x7E') return EscapeDebug(detail::EscapeState::printable(c));
        return EscapeDebug(detail::EscapeState::unicode(c));
    }
    if (args.escape_grapheme_extended && is_grapheme_extended(c))
        return EscapeDebug(detail::EscapeState::unicode(c));
    if (unicode::printable::is_printable(c)) return EscapeDebug(detail::EscapeState::printable(c));
    return EscapeDebug(detail::EscapeState::unicode(c));
}
/// `escape_debug_ext` with everything escaped.
inline EscapeDebug escape_debug(Char c) { return escape_debug_ext(c, ESCAPE_ALL); }

// ---- case mapping ------------------------------------------------------

namespace detail {
/// The one to three characters of a case mapping not yet taken, from the
/// front or the back.
class CaseMappingIter {
   public:
    explicit constexpr CaseMappingIter(const unicode::unicode_data::conversions::CaseMapping& m)
        : chars_{m.chars[0], m.chars[1], m.chars[2]},
          start_(0),
          end_(m.chars[2] != 0 ? 3 : m.chars[1] != 0 ? 2 : 1) {}

    constexpr Option<Char> next() {
        if (start_ == end_) return {};
        return chars_[start_++];
    }
    constexpr Option<Char> next_back() {
        if (start_ == end_) return {};
        return chars_[--end_];
    }
    constexpr usize len() const { return end_ - start_; }
    constexpr bool is_empty() const { return start_ == end_; }
    constexpr SizeHint size_hint() const { return {len(), len()}; }
    /// The characters not yet taken.
    constexpr Slice<const Char> as_slice() const { return Slice<const Char>(chars_ + start_, len()); }

   private:
    Char chars_[3];
    u8 start_;
    u8 end_;
};
}  // namespace detail

/// The characters of `to_lowercase(c)`.
class ToLowercase : public detail::CaseMappingIter {
   public:
    using CaseMappingIter::CaseMappingIter;
    constexpr detail::Cursor<ToLowercase> begin() { return detail::Cursor<ToLowercase>(this); }
    constexpr detail::Cursor<ToLowercase>::End end() const { return {}; }
};
/// The characters of `to_uppercase(c)`.
class ToUppercase : public detail::CaseMappingIter {
   public:
    using CaseMappingIter::CaseMappingIter;
    constexpr detail::Cursor<ToUppercase> begin() { return detail::Cursor<ToUppercase>(this); }
    constexpr detail::Cursor<ToUppercase>::End end() const { return {}; }
};

/// The full lower-case mapping of `c`: one character, or two for U+0130
/// ("i̇"). The context rule of the final sigma needs the surrounding text:
/// only the string conversion applies it.
inline ToLowercase to_lowercase(Char c) {
    if (is_ascii(c)) return ToLowercase(unicode::unicode_data::conversions::CaseMapping{{to_ascii_lowercase(c), 0, 0}});
    return ToLowercase(unicode::unicode_data::conversions::to_lower(c));
}
/// The full upper-case mapping of `c`: one to three characters ("SS" for ß).
inline ToUppercase to_uppercase(Char c) {
    if (is_ascii(c)) return ToUppercase(unicode::unicode_data::conversions::CaseMapping{{to_ascii_uppercase(c), 0, 0}});
    return ToUppercase(unicode::unicode_data::conversions::to_upper(c));
}

}  // namespace quor::core::char_

// ---- text forms ----------------------------------------------------------

namespace quor::core::fmt {

/// The escapes and case mappings display as the characters they have left;
/// their debug forms show their state.
template <>
struct Display<char_::EscapeUnicode> {
    QUOR_API static Result fmt(const char_::EscapeUnicode& e, Formatter& f);
};
template <>
struct Debug<char_::EscapeUnicode> {
    QUOR_API static Result fmt(const char_::EscapeUnicode& e, Formatter& f);
};
template <>
struct Display<char_::EscapeDefault> {
    QUOR_API static Result fmt(const char_::EscapeDefault& e, Formatter& f);
};
template <>
struct Debug<char_::EscapeDefault> {
    QUOR_API static Result fmt(const char_::EscapeDefault& e, Formatter& f);
};
template <>
struct Display<char_::EscapeDebug> {
    QUOR_API static Result fmt(const char_::EscapeDebug& e, Formatter& f);
};
template <>
struct Debug<char_::EscapeDebug> {
    QUOR_API static Result fmt(const char_::EscapeDebug& e, Formatter& f);
};
template <>
struct Display<char_::ToLowercase> {
    QUOR_API static Result fmt(const char_::ToLowercase& m, Formatter& f);
};
template <>
struct Debug<char_::ToLowercase> {
    QUOR_API static Result fmt(const char_::ToLowercase& m, Formatter& f);
};
template <>
struct Display<char_::ToUppercase> {
    QUOR_API static Result fmt(const char_::ToUppercase& m, Formatter& f);
};
template <>
struct Debug<char_::ToUppercase> {
    QUOR_API static Result fmt(const char_::ToUppercase& m, Formatter& f);
};

}  // namespace quor::core::fmt

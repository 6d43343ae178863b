// The escaped forms of a whole string: escape_debug, escape_default and
// escape_unicode, as iterators of characters whose Display form writes the
// escapes one after another.
//
//   render("{}"_f, str::escape_default("tab\there")) == "tab\\there"
//
// The iterators borrow the text; nothing allocates.
#pragma once

#include <quor/core/char/detail/utf8.hpp>
#include <quor/core/char/methods.hpp>
#include <quor/core/str.hpp>

namespace quor::core::str {

namespace detail {
/// The escapes of the characters of a text, one character escape at a
/// time: `front` holds what is left of the current character's escape.
template <class Escape, Escape (*make)(Char)>
class EscapeChars {
   public:
    constexpr explicit EscapeChars(Str rest, Escape front) : front_(front), rest_(rest) {}

    constexpr Option<Char> next() {
        if (Option<Char> c = front_.next()) return c;
        if (rest_.is_empty()) return {};
        usize i = 0;
        Char c = char_::detail::decode_forward(reinterpret_cast<const u8*>(rest_.as_ptr()), i);
        rest_ = Str::from_utf8_unchecked(rest_.as_ptr() + i, rest_.len() - i);
        front_ = make(c);
        return front_.next();
    }
    /// Each remaining character (1 to 4 bytes) escapes to 1 to 10 characters.
    constexpr char_::SizeHint size_hint() const {
        return {front_.len() + (rest_.len() + 3) / 4, front_.len() + 10 * rest_.len()};
    }

    /// What is left of the current character's escape.
    constexpr const Escape& front() const { return front_; }
    /// The characters not yet started.
    constexpr Str rest() const { return rest_; }

   private:
    Escape front_;
    Str rest_;
};

inline char_::EscapeDebug escape_debug_later(Char c) {
    // After the first character a grapheme extender attaches to the one
    // before it, so it is shown as itself.
    return char_::escape_debug_ext(c, {false, true, true});
}
inline char_::EscapeDefault escape_default_char(Char c) { return char_::escape_default(c); }
inline char_::EscapeUnicode escape_unicode_char(Char c) { return char_::escape_unicode(c); }
}  // namespace detail

/// The characters of `escape_debug(text)`.
class EscapeDebug : public detail::EscapeChars<char_::EscapeDebug, detail::escape_debug_later> {
   public:
    using EscapeChars::EscapeChars;
    constexpr char_::detail::Cursor<EscapeDebug> begin() { return char_::detail::Cursor<EscapeDebug>(this); }
    constexpr char_::detail::Cursor<EscapeDebug>::End end() const { return {}; }
};
/// The characters of `escape_default(text)`.
class EscapeDefault : public detail::EscapeChars<char_::EscapeDefault, detail::escape_default_char> {
   public:
    using EscapeChars::EscapeChars;
    constexpr char_::detail::Cursor<EscapeDefault> begin() { return char_::detail::Cursor<EscapeDefault>(this); }
    constexpr char_::detail::Cursor<EscapeDefault>::End end() const { return {}; }
};
/// The characters of `escape_unicode(text)`.
class EscapeUnicode : public detail::EscapeChars<char_::EscapeUnicode, detail::escape_unicode_char> {
   public:
    using EscapeChars::EscapeChars;
    constexpr char_::detail::Cursor<EscapeUnicode> begin() { return char_::detail::Cursor<EscapeUnicode>(this); }
    constexpr char_::detail::Cursor<EscapeUnicode>::End end() const { return {}; }
};

/// Every character with `char_::escape_debug`, except that grapheme
/// extenders after the first character stay as they are.
inline EscapeDebug escape_debug(Str s) {
    if (s.is_empty()) return EscapeDebug(s, char_::EscapeDebug(char_::detail::EscapeState::done()));
    usize i = 0;
    Char first = char_::detail::decode_forward(reinterpret_cast<const u8*>(s.as_ptr()), i);
    return EscapeDebug(Str::from_utf8_unchecked(s.as_ptr() + i, s.len() - i), char_::escape_debug(first));
}
/// Every character with `char_::escape_default`.
constexpr EscapeDefault escape_default(Str s) {
    return EscapeDefault(s, char_::EscapeDefault(char_::detail::EscapeState::done()));
}
/// Every character with `char_::escape_unicode`.
constexpr EscapeUnicode escape_unicode(Str s) {
    char_::EscapeUnicode done(0);
    done.count();
    return EscapeUnicode(s, done);
}

}  // namespace quor::core::str

namespace quor::core::fmt {

/// Display writes the escapes of the characters left; Debug shows the
/// current character's escape and the text not yet started.
template <>
struct Display<str::EscapeDebug> {
    QUOR_API static Result fmt(const str::EscapeDebug& e, Formatter& f);
};
template <>
struct Debug<str::EscapeDebug> {
    QUOR_API static Result fmt(const str::EscapeDebug& e, Formatter& f);
};
template <>
struct Display<str::EscapeDefault> {
    QUOR_API static Result fmt(const str::EscapeDefault& e, Formatter& f);
};
template <>
struct Debug<str::EscapeDefault> {
    QUOR_API static Result fmt(const str::EscapeDefault& e, Formatter& f);
};
template <>
struct Display<str::EscapeUnicode> {
    QUOR_API static Result fmt(const str::EscapeUnicode& e, Formatter& f);
};
template <>
struct Debug<str::EscapeUnicode> {
    QUOR_API static Result fmt(const str::EscapeUnicode& e, Formatter& f);
};

}  // namespace quor::core::fmt

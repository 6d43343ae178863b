// Iterators over a text: its characters (Chars, CharIndices), its lines
// (Lines) and its words (SplitWhitespace).
//
// All are double-ended and work in range-for:
//   for (Char c : text.chars()) ...
//   for (auto [i, c] : text.char_indices()) ...
//   for (Char c : text.chars().rev()) ...
//   for (Str line : text.lines()) ...
// Text is valid UTF-8 by construction, so decoding checks nothing.
#pragma once

#include <quor/core/detail/next_cursor.hpp>
#include <quor/core/slice/memchr.hpp>
#include <quor/core/str.hpp>
#include <quor/core/str/validations.hpp>

namespace quor::core::str::iter {

/// The characters of a text, from either end.
class Chars {
   public:
    constexpr explicit Chars(Str s) : ptr_(s.begin()), end_(s.end()) {}

    /// The next character from the front, or None when none is left.
    constexpr Option<Char> next() {
        if (ptr_ == end_) return {};
        return validations::next_code_point(ptr_);
    }
    /// The next character from the back, or None when none is left.
    constexpr Option<Char> next_back() {
        if (ptr_ == end_) return {};
        return validations::next_code_point_reverse(end_);
    }
    /// The number of characters left, counted a word at a time for long
    /// texts. Consumes nothing.
    QUOR_API usize count() const;
    /// The last character left, or None.
    constexpr Option<Char> last() const {
        Chars c = *this;
        return c.next_back();
    }
    /// The text not yet consumed from either end.
    constexpr Str as_str() const { return Str::from_utf8_unchecked(ptr_, static_cast<usize>(end_ - ptr_)); }

    constexpr detail::Rev<Chars> rev() const { return detail::Rev<Chars>(*this); }
    constexpr detail::NextCursor<Chars> begin() const { return detail::NextCursor<Chars>(*this); }
    constexpr detail::NextEnd end() const { return {}; }

   private:
    const char* ptr_;
    const char* end_;
};

/// A character and the byte index of its first byte.
struct CharIndex {
    usize index;
    Char ch;
    friend constexpr bool operator==(const CharIndex&, const CharIndex&) = default;
};

/// The characters of a text with their byte indices, from either end.
class CharIndices {
   public:
    constexpr explicit CharIndices(Str s) : base_(s.begin()), iter_(s) {}

    constexpr Option<CharIndex> next() {
        usize index = offset();
        Option<Char> c = iter_.next();
        if (c.is_none()) return {};
        return CharIndex{index, *c};
    }
    constexpr Option<CharIndex> next_back() {
        Option<Char> c = iter_.next_back();
        if (c.is_none()) return {};
        Str rest = iter_.as_str();
        return CharIndex{static_cast<usize>(rest.end() - base_), *c};
    }
    /// The byte index of the next character from the front (the length of
    /// the text when none is left there).
    constexpr usize offset() const { return static_cast<usize>(iter_.as_str().begin() - base_); }
    /// The number of characters left.
    usize count() const { return iter_.count(); }
    constexpr Option<CharIndex> last() const {
        CharIndices c = *this;
        return c.next_back();
    }
    /// The text not yet consumed from either end.
    constexpr Str as_str() const { return iter_.as_str(); }

    constexpr detail::Rev<CharIndices> rev() const { return detail::Rev<CharIndices>(*this); }
    constexpr detail::NextCursor<CharIndices> begin() const { return detail::NextCursor<CharIndices>(*this); }
    constexpr detail::NextEnd end() const { return {}; }

   private:
    const char* base_;
    Chars iter_;
};

/// The lines of a text (Str::lines): each piece that ends in "\n" or
/// "\r\n", without that ending, then the rest if it is not empty.
class Lines {
   public:
    constexpr explicit Lines(Str s) : rest_(s) {}

    Option<Str> next() {
        if (rest_.is_empty()) return {};
        Option<usize> nl = slice::memchr::memchr('\n', rest_.as_bytes());
        if (nl.is_none()) {
            Str last = rest_;
            rest_ = piece(rest_.len(), rest_.len());
            return last;
        }
        Str line = piece(0, *nl);
        rest_ = piece(*nl + 1, rest_.len());
        return without_cr(line);
    }
    Option<Str> next_back() {
        if (rest_.is_empty()) return {};
        usize end = rest_.len();
        const bool ended = rest_.as_ptr()[end - 1] == '\n';
        if (ended) --end;
        Option<usize> nl = slice::memchr::memrchr('\n', rest_.as_bytes().slice_to(end));
        usize start = nl.is_some() ? *nl + 1 : 0;
        Str line = piece(start, end);
        rest_ = piece(0, start);
        return ended ? without_cr(line) : line;
    }
    /// The text not yet consumed from either end.
    constexpr Str remainder() const { return rest_; }

    constexpr detail::Rev<Lines> rev() const { return detail::Rev<Lines>(*this); }
    constexpr detail::NextCursor<Lines> begin() const { return detail::NextCursor<Lines>(*this); }
    constexpr detail::NextEnd end() const { return {}; }

   private:
    constexpr Str piece(usize a, usize b) const { return Str::from_utf8_unchecked(rest_.as_ptr() + a, b - a); }
    static constexpr Str without_cr(Str line) {
        if (!line.is_empty() && line.as_ptr()[line.len() - 1] == '\r')
            return Str::from_utf8_unchecked(line.as_ptr(), line.len() - 1);
        return line;
    }
    Str rest_;
};

/// The words of a text (Str::split_whitespace): the non-empty pieces
/// between runs of White_Space characters. The stepping is compiled, where
/// the Unicode tables are.
class SplitWhitespace {
   public:
    constexpr explicit SplitWhitespace(Str s) : rest_(s) {}

    QUOR_API Option<Str> next();
    QUOR_API Option<Str> next_back();
    /// The text not yet consumed from either end.
    constexpr Str remainder() const { return rest_; }

    constexpr detail::Rev<SplitWhitespace> rev() const { return detail::Rev<SplitWhitespace>(*this); }
    constexpr detail::NextCursor<SplitWhitespace> begin() const { return detail::NextCursor<SplitWhitespace>(*this); }
    constexpr detail::NextEnd end() const { return {}; }

   private:
    Str rest_;
};

}  // namespace quor::core::str::iter

namespace quor::core::str {

using iter::CharIndex;
using iter::CharIndices;
using iter::Chars;
using iter::Lines;
using iter::SplitWhitespace;

constexpr Chars Str::chars() const { return Chars(*this); }
constexpr CharIndices Str::char_indices() const { return CharIndices(*this); }
constexpr Lines Str::lines() const { return Lines(*this); }
constexpr SplitWhitespace Str::split_whitespace() const { return SplitWhitespace(*this); }

}  // namespace quor::core::str

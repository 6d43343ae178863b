// Str: a borrowed string slice, always valid UTF-8.
#pragma once

#include <compare>

#include <quor/core/option.hpp>
#include <quor/core/panicking.hpp>
#include <quor/core/slice.hpp>
#include <quor/core/str/error.hpp>

namespace quor::core::str {

/// Parsing a value from text: specialised per type with
/// `static Result<T, Err> from_str(Str)`. Used by Str::parse and str::parse.
template <class T>
struct FromStr;

struct SplitAt;

namespace iter {
class Chars;
class CharIndices;
class Lines;
class SplitWhitespace;
}  // namespace iter

/// A view of UTF-8 text. Every constructor either checks the bytes or is
/// explicitly unchecked; a string literal is checked at compile time.
class Str {
   public:
    constexpr Str() : ptr_(""), len_(0) {}
    /// A string literal. Invalid UTF-8 in the literal does not compile.
    template <usize N>
    consteval Str(const char (&literal)[N]) : ptr_(literal), len_(N - 1) {
        if (!valid_utf8_constexpr(literal, N - 1)) invalid_utf8_in_string_literal();
    }

    /// Text from bytes known to be valid UTF-8.
    static constexpr Str from_utf8_unchecked(const char* ptr, usize len) { return Str(ptr, len); }
    static Str from_utf8_unchecked(Bytes bytes) {
        return Str(reinterpret_cast<const char*>(bytes.as_ptr()), bytes.len());
    }
    /// Text from bytes when they are UTF-8, else where and how they are
    /// not (core::str::from_utf8). Borrows the bytes; does not allocate.
    [[nodiscard]] QUOR_API static core::result::Result<Str, Utf8Error> from_utf8(Bytes bytes);

    constexpr usize len() const { return len_; }
    constexpr bool is_empty() const { return len_ == 0; }
    constexpr const char* as_ptr() const { return ptr_; }
    Bytes as_bytes() const { return Bytes(reinterpret_cast<const u8*>(ptr_), len_); }
    /// The bytes as a contiguous range for generic C++ code (std::span,
    /// std::string_view, <algorithm>): as_ptr() and len() under their C++ names.
    constexpr const char* data() const { return ptr_; }
    constexpr usize size() const { return len_; }
    constexpr const char* begin() const { return ptr_; }
    constexpr const char* end() const { return ptr_ + len_; }

    /// True at 0, at len, and before any byte that is not a UTF-8
    /// continuation byte; false beyond the end.
    constexpr bool is_char_boundary(usize i) const {
        if (i == 0 || i == len_) return true;
        if (i > len_) return false;
        return static_cast<i8>(ptr_[i]) >= -0x40;
    }

    /// The largest character boundary ≤ index (the length when index is
    /// beyond it).
    constexpr usize floor_char_boundary(usize index) const {
        if (index >= len_) return len_;
        while (!is_char_boundary(index)) --index;
        return index;
    }
    /// The smallest character boundary ≥ index (the length when index is
    /// beyond it).
    constexpr usize ceil_char_boundary(usize index) const {
        if (index >= len_) return len_;
        while (!is_char_boundary(index)) ++index;
        return index;
    }

    /// The characters, from either end (quor/core/str/iter.hpp).
    constexpr iter::Chars chars() const;
    /// The characters with the byte index of each.
    constexpr iter::CharIndices char_indices() const;

    /// The text in [begin, end); panics when either end is out of bounds or
    /// not on a character boundary, or when begin > end.
    [[gnu::always_inline]] constexpr Str slice(usize begin, usize end, const Location& loc = Location::caller()) const {
        if (begin <= end && is_char_boundary(begin) && is_char_boundary(end)) [[likely]]
            return Str(ptr_ + begin, end - begin);
        slice_error_fail(panicking::cold_copy(*this), begin, end, panicking::cold_copy(loc));
    }
    /// The text in [begin, end]; an end of the largest index panics.
    [[gnu::always_inline]] constexpr Str slice_inclusive(usize begin, usize end,
                                                         const Location& loc = Location::caller()) const {
        if (end == usize(-1)) [[unlikely]]
            traits::str_index_overflow_fail(panicking::cold_copy(loc));
        return slice(begin, end + 1, loc);
    }
    [[gnu::always_inline]] constexpr Str slice_from(usize begin, const Location& loc = Location::caller()) const {
        return slice(begin, len_, loc);
    }
    [[gnu::always_inline]] constexpr Str slice_to(usize end, const Location& loc = Location::caller()) const {
        return slice(0, end, loc);
    }
    /// The text in [begin, end), or None where `slice` would panic.
    constexpr Option<Str> get(usize begin, usize end) const {
        if (begin <= end && is_char_boundary(begin) && is_char_boundary(end)) return Str(ptr_ + begin, end - begin);
        return {};
    }

    /// Two pieces of one text: what split_at, split_once and rsplit_once
    /// return (`auto [head, tail] = *text.split_once('=');`).
    using SplitAt = str::SplitAt;
    /// The text before and from byte `mid`; panics as `slice` does when mid
    /// is beyond the end or not on a character boundary.
    [[gnu::always_inline]] constexpr SplitAt split_at(usize mid, const Location& loc = Location::caller()) const;

    // White space is Unicode's White_Space property, as
    // core::char_::is_whitespace answers it: the ASCII tab, line feed,
    // vertical tab, form feed, carriage return and space, and U+0085,
    // U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
    /// The text without its leading and trailing white space.
    QUOR_API Str trim() const;
    /// The text without its leading white space.
    QUOR_API Str trim_start() const;
    /// The text without its trailing white space.
    QUOR_API Str trim_end() const;
    /// The pieces between runs of white space, none of them empty; from
    /// either end, and in range-for.
    constexpr iter::SplitWhitespace split_whitespace() const;
    /// The lines: the pieces ending in "\n" or "\r\n" (without it), then
    /// the rest when it is not empty. A "\r" not followed by "\n" stays.
    constexpr iter::Lines lines() const;

    // Searching with a pattern: a Str, a string literal, a String or a Char
    // (the searchers are in quor/core/str/pattern.hpp, included below).
    /// The text after `pat` when it starts with it, else None.
    template <class P>
    Option<Str> strip_prefix(const P& pat) const;
    /// The text before `pat` when it ends with it, else None.
    template <class P>
    Option<Str> strip_suffix(const P& pat) const;
    /// The text without every leading match of `pat` (matches taken one
    /// after the other from the front; an empty pattern removes nothing).
    template <class P>
    Str trim_start_matches(const P& pat) const;
    /// The text without every trailing match of `pat`, taken from the back.
    template <class P>
    Str trim_end_matches(const P& pat) const;
    /// trim_start_matches, then trim_end_matches.
    template <class P>
    Str trim_matches(const P& pat) const;
    /// The text before and after the first match of `pat`, or None when
    /// there is none.
    template <class P>
    Option<SplitAt> split_once(const P& pat) const;
    /// The text before and after the last match of `pat`, or None.
    template <class P>
    Option<SplitAt> rsplit_once(const P& pat) const;

    /// The value this text spells, as `FromStr<T>` reads it (include the
    /// header that provides it, e.g. quor/core/num/dec2flt.hpp for floats).
    template <class T>
    auto parse() const {
        return FromStr<T>::from_str(*this);
    }

    /// The byte index of the first match of `pat`, or None.
    template <class P>
    Option<usize> find(const P& pat) const;
    /// The byte index of the last match of `pat`, or None.
    template <class P>
    Option<usize> rfind(const P& pat) const;
    template <class P>
    bool contains(const P& pat) const;
    template <class P>
    bool starts_with(const P& pat) const;
    template <class P>
    bool ends_with(const P& pat) const;
    /// The pieces between the matches of `pat`, from the front.
    template <class P>
    auto split(const P& pat) const;
    /// The pieces between the matches of `pat`, from the back.
    template <class P>
    auto rsplit(const P& pat) const;

    friend constexpr bool operator==(Str a, Str b) {
        if (a.len_ != b.len_) return false;
        for (usize i = 0; i < a.len_; ++i)
            if (a.ptr_[i] != b.ptr_[i]) return false;
        return true;
    }
    /// Byte-wise order, which for UTF-8 is the order of code points.
    friend constexpr ::std::strong_ordering operator<=>(Str a, Str b) {
        usize n = a.len_ < b.len_ ? a.len_ : b.len_;
        usize i = 0;
        if (!::std::is_constant_evaluated() && n >= 8) {
            // Eight bytes at a time as big-endian words, whose order is that
            // of their first differing byte; the last word overlaps bytes
            // already found equal.
            for (;; i += 8) {
                if (i + 8 > n) i = n - 8;
                u64 x, y;
                __builtin_memcpy(&x, a.ptr_ + i, 8);
                __builtin_memcpy(&y, b.ptr_ + i, 8);
                if (x != y) return __builtin_bswap64(x) <=> __builtin_bswap64(y);
                if (i + 8 == n) return a.len_ <=> b.len_;
            }
        }
        for (; i < n; ++i) {
            u8 x = static_cast<u8>(a.ptr_[i]), y = static_cast<u8>(b.ptr_[i]);
            if (x != y) return x <=> y;
        }
        return a.len_ <=> b.len_;
    }

   private:
    constexpr Str(const char* ptr, usize len) : ptr_(ptr), len_(len) {}
    static void invalid_utf8_in_string_literal();  // never defined: names the compile error
    static constexpr bool valid_utf8_constexpr(const char* s, usize n);

    const char* ptr_;
    usize len_;
};

/// A text cut in two: `head` before the cut, `tail` after it.
struct SplitAt {
    Str head;
    Str tail;
    friend constexpr bool operator==(const SplitAt&, const SplitAt&) = default;
};

constexpr SplitAt Str::split_at(usize mid, const Location& loc) const {
    if (is_char_boundary(mid)) [[likely]]
        return {Str(ptr_, mid), Str(ptr_ + mid, len_ - mid)};
    slice_error_fail(panicking::cold_copy(*this), 0, mid, panicking::cold_copy(loc));
}

// A plain checker for literals at compile time; the run-time validator is
// the fast one in the library.
constexpr bool Str::valid_utf8_constexpr(const char* s, usize n) {
    usize i = 0;
    while (i < n) {
        u8 b = static_cast<u8>(s[i]);
        usize w = b < 0x80 ? 1 : b < 0xC2 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 0;
        if (w == 0 || i + w > n) return false;
        u8 lo = 0x80, hi = 0xBF;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
        for (usize k = 1; k < w; ++k) {
            u8 c = static_cast<u8>(s[i + k]);
            if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return false;
        }
        i += w;
    }
    return true;
}

/// `s.parse<T>()` as a free function.
template <class T>
auto parse(Str s) {
    return FromStr<T>::from_str(s);
}

}  // namespace quor::core::str

namespace quor {
using core::str::Str;
}  // namespace quor

/// A Str is a borrowed view, as a slice is (quor/core/slice.hpp).
template <>
inline constexpr bool ::std::ranges::enable_borrowed_range<::quor::core::str::Str> = true;

namespace quor::core::panic {
inline Str Location::file() const { return Str::from_utf8_unchecked(file_ptr, file_len); }
}  // namespace quor::core::panic

// What Str's members return: Result for from_utf8, the character iterators,
// and the searchers.
#include <quor/core/result.hpp>
#include <quor/core/str/iter.hpp>
#include <quor/core/str/pattern.hpp>

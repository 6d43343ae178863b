// Text functions that return new owned strings: the case conversions of a
// whole string, replacement of a pattern and repetition.
#pragma once

#include <quor/alloc/string.hpp>

namespace quor::alloc::str {

/// The text with every character replaced by its full lower-case mapping
/// ("İ" becomes "i̇"). A capital sigma becomes the final form "ς" when it
/// ends a word (a cased letter before it and none after it, skipping
/// case-ignorable characters such as apostrophes and full stops) and "σ"
/// otherwise. Allocates the result; panics as String growth does when
/// memory runs out.
QUOR_API String to_lowercase(Str s);
/// The text with every character replaced by its full upper-case mapping
/// ("ß" becomes "SS"). Allocates the result.
QUOR_API String to_uppercase(Str s);

/// `s` written `n` times one after the other ("ab" three times is
/// "ababab"; zero times is empty). Allocates the result once; panics
/// "capacity overflow" at the caller's line when n times the length does not
/// fit a machine word.
QUOR_API String repeat(Str s, usize n, const Location& loc = Location::caller());

/// `s` with the first `count` matches of `from` replaced by `to` (see replace).
template <class P>
String replacen(Str s, const P& from, Str to, usize count) {
    String result;
    auto searcher = core::str::pattern::Pattern<::std::remove_cvref_t<P>>::into_searcher(from, s);
    usize last_end = 0;
    for (usize done = 0; done < count; ++done) {
        Option<core::str::pattern::Span> m = searcher.next_match();
        if (m.is_none()) break;
        result.push_str(Str::from_utf8_unchecked(s.as_ptr() + last_end, m->start - last_end));
        result.push_str(to);
        last_end = m->end;
    }
    result.push_str(Str::from_utf8_unchecked(s.as_ptr() + last_end, s.len() - last_end));
    return result;
}

/// `s` with every match of `from` (a Str, string literal, String or Char;
/// matches found from the front, not overlapping) replaced by `to`. The
/// empty pattern matches at every character boundary: replace("ab", "", "-")
/// is "-a-b-". Allocates the result.
template <class P>
String replace(Str s, const P& from, Str to) {
    return replacen(s, from, to, ~usize(0));
}

}  // namespace quor::alloc::str

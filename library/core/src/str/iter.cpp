// Counting what is left of a character iterator; stepping through words.
#include <quor/core/str/count.hpp>
#include <quor/core/str/iter.hpp>

#include "white_space.hpp"

namespace quor::core::str::iter {

usize Chars::count() const {
    Str rest = as_str();
    // The word-at-a-time counter only pays off from 32 bytes on.
    if (rest.len() < 32) return str::count::char_count_general_case(rest.as_bytes());
    return str::count::do_count_chars(rest);
}

// Leading white space is skipped first, so a run of it never yields an empty word. From " a  b"
// the first call returns "a" and leaves " b"; the next call skips that space and returns "b".
Option<Str> SplitWhitespace::next() {
    const char* p = rest_.begin();
    const char* const end = rest_.end();
    while (p != end) {
        const usize n = detail::white_space_at(p);
        if (n == 0) break;
        p += n;
    }
    const char* const word = p;
    while (p != end) {
        const usize n = detail::white_space_at(p);
        if (n != 0) {
            // The white space that ends the word is consumed with it.
            rest_ = Str::from_utf8_unchecked(p + n, static_cast<usize>(end - p) - n);
            return Str::from_utf8_unchecked(word, static_cast<usize>(p - word));
        }
        p += detail::char_len_at(p);
    }
    // With rest_ empty, later calls from either end return none. If only white space was left,
    // word has reached end and there is no word to return.
    rest_ = Str::from_utf8_unchecked(end, 0);
    if (word == end) return {};
    return Str::from_utf8_unchecked(word, static_cast<usize>(end - word));
}

// Mirrors next() on the same rest_, so the two ends can be mixed without returning a word twice:
// from "a b c" this returns "c" and leaves "a b".
Option<Str> SplitWhitespace::next_back() {
    const char* const begin = rest_.begin();
    const char* e = rest_.end();
    while (e != begin) {
        const usize n = detail::white_space_before(begin, e);
        if (n == 0) break;
        e -= n;
    }
    const char* const word_end = e;
    while (e != begin) {
        const usize n = detail::white_space_before(begin, e);
        if (n != 0) {
            rest_ = Str::from_utf8_unchecked(begin, static_cast<usize>(e - begin) - n);
            return Str::from_utf8_unchecked(e, static_cast<usize>(word_end - e));
        }
        // Steps back one whole character: continuation bytes, 0x80 to 0xBF, are below -0x40 when
        // signed. For C3 A9, A9 is -87 and the loop goes on; C3 is -61 and stops it.
        do --e;
        while (e != begin && static_cast<i8>(*e) < -0x40);
    }
    rest_ = Str::from_utf8_unchecked(begin, 0);
    if (word_end == begin) return {};
    return Str::from_utf8_unchecked(begin, static_cast<usize>(word_end - begin));
}

}  // namespace quor::core::str::iter

// Counting what is left of a character iterator; stepping through words.
#include <quor/core/char/methods.hpp>
#include <quor/core/str/count.hpp>
#include <quor/core/str/iter.hpp>

namespace quor::core::str::iter {

usize Chars::count() const {
    Str rest = as_str();
    // The word-at-a-time counter only pays off from 32 bytes on.
    if (rest.len() < 32) return str::count::char_count_general_case(rest.as_bytes());
    return str::count::do_count_chars(rest);
}

Option<Str> SplitWhitespace::next() {
    const char* p = rest_.begin();
    const char* const end = rest_.end();
    const char* word = end;
    while (p != end) {
        const char* at = p;
        if (!char_::is_whitespace(validations::next_code_point(p))) {
            word = at;
            break;
        }
    }
    if (word == end) {
        rest_ = Str::from_utf8_unchecked(end, 0);
        return {};
    }
    // `p` is past the word's first character; the word ends at the next
    // white space, which is consumed with it.
    while (p != end) {
        const char* at = p;
        if (char_::is_whitespace(validations::next_code_point(p))) {
            rest_ = Str::from_utf8_unchecked(p, static_cast<usize>(end - p));
            return Str::from_utf8_unchecked(word, static_cast<usize>(at - word));
        }
    }
    rest_ = Str::from_utf8_unchecked(end, 0);
    return Str::from_utf8_unchecked(word, static_cast<usize>(end - word));
}

Option<Str> SplitWhitespace::next_back() {
    const char* const begin = rest_.begin();
    const char* p = rest_.end();
    const char* word_end = begin;
    while (p != begin) {
        const char* at = p;
        if (!char_::is_whitespace(validations::next_code_point_reverse(p))) {
            word_end = at;
            break;
        }
    }
    if (word_end == begin) {
        rest_ = Str::from_utf8_unchecked(begin, 0);
        return {};
    }
    while (p != begin) {
        const char* at = p;
        if (char_::is_whitespace(validations::next_code_point_reverse(p))) {
            rest_ = Str::from_utf8_unchecked(begin, static_cast<usize>(p - begin));
            return Str::from_utf8_unchecked(at, static_cast<usize>(word_end - at));
        }
    }
    rest_ = Str::from_utf8_unchecked(begin, 0);
    return Str::from_utf8_unchecked(begin, static_cast<usize>(word_end - begin));
}

}  // namespace quor::core::str::iter

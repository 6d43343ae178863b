// White space at a position of UTF-8 text, for trimming and word splitting.
#pragma once

#include <quor/core/char/methods.hpp>
#include <quor/core/str/validations.hpp>

namespace quor::core::str::detail {

// NOTE: beyond ASCII, every White_Space character lies in U+0085..U+3000
// and its encoding starts with C2, E1, E2 or E3; a character led by any
// other byte is answered without decoding it. The tests compare trimming
// with char_::is_whitespace on every code point, so a table that ever
// disagreed would be caught.
constexpr bool may_lead_white_space(u8 lead) { return lead == 0xC2 || (lead >= 0xE1 && lead <= 0xE3); }

constexpr bool is_ascii_white_space(u8 b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

// The length of the white-space character that starts at `p` (which is
// before the end of the text), or 0 when the character there is not white
// space.
inline usize white_space_at(const char* p) {
    const u8 b = static_cast<u8>(*p);
    if (b < 0x80) return is_ascii_white_space(b) ? 1 : 0;
    if (!may_lead_white_space(b)) return 0;
    const char* q = p;
    const Char c = validations::next_code_point(q);
    return char_::is_whitespace(c) ? static_cast<usize>(q - p) : 0;
}

// The length of the white-space character that ends at `end` (which is
// after `begin`, the start of the text), or 0 when it is not white space.
inline usize white_space_before(const char* begin, const char* end) {
    const u8 b = static_cast<u8>(end[-1]);
    if (b < 0x80) return is_ascii_white_space(b) ? 1 : 0;
    const char* start = end - 1;
    while (start != begin && static_cast<i8>(*start) < -0x40) --start;
    if (!may_lead_white_space(static_cast<u8>(*start))) return 0;
    const char* q = start;
    return char_::is_whitespace(validations::next_code_point(q)) ? static_cast<usize>(end - start) : 0;
}

// The length of the character that starts at `p`.
inline usize char_len_at(const char* p) {
    const u8 b = static_cast<u8>(*p);
    return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

}  // namespace quor::core::str::detail

// The case conversions and repetition of whole strings.
#include <quor/alloc/str.hpp>
#include <quor/core/char/detail/utf8.hpp>
#include <quor/core/char/methods.hpp>

namespace quor::alloc::str {

namespace {

using core::char_::detail::decode_backward;
using core::char_::detail::decode_forward;
namespace ud = core::unicode::unicode_data;

constexpr usize BLOCK = 16;

// Converts the leading ASCII of `s` a block of 16 bytes at a time into
// `out` (which has room for all of `s`) and returns how many bytes it took:
// it stops at the first block holding a byte with the top bit set.
usize convert_ascii_prefix(const u8* s, usize len, Vec<u8>& out, bool upper) {
    u8 first = upper ? 'a' : 'A';
    usize done = 0;
    u8* dst = out.as_mut_ptr() + out.len();
    while (len - done >= BLOCK) {
        u8 any_high = 0;
        for (usize i = 0; i < BLOCK; ++i) any_high |= s[done + i];
        if (any_high & 0x80) break;
        for (usize i = 0; i < BLOCK; ++i) {
            u8 b = s[done + i];
            // Flip the case bit of the 26 letters of the source case.
            dst[done + i] = b ^ (u8(u8(b - first) < 26) << 5);
        }
        done += BLOCK;
    }
    out.set_len(out.len() + done);
    return done;
}

void push_char(Vec<u8>& out, Char c) {
    u8 buf[4];
    usize n = core::fmt::encode_utf8_raw(c, buf);
    out.extend_from_slice(Slice<const u8>(buf, n));
}

void push_mapping(Vec<u8>& out, const ud::conversions::CaseMapping& m) {
    push_char(out, m.chars[0]);
    if (m.chars[1] != 0) {
        push_char(out, m.chars[1]);
        if (m.chars[2] != 0) push_char(out, m.chars[2]);
    }
}

// The capital sigma at bytes [at, after) ends a word: before it, past any
// case-ignorable characters, stands a cased one; after it, past any
// case-ignorable characters, comes the end or an uncased one.
bool is_word_final(const u8* s, usize len, usize at, usize after) {
    usize i = at;
    bool cased_before = false;
    while (i > 0) {
        Char c = decode_backward(s, i);
        if (ud::case_ignorable::lookup(c)) continue;
        cased_before = ud::cased::lookup(c);
        break;
    }
    if (!cased_before) return false;
    for (usize j = after; j < len;) {
        Char c = decode_forward(s, j);
        if (ud::case_ignorable::lookup(c)) continue;
        return !ud::cased::lookup(c);
    }
    return true;
}

String convert(Str text, bool upper) {
    const u8* s = reinterpret_cast<const u8*>(text.as_ptr());
    usize len = text.len();
    Vec<u8> out = Vec<u8>::with_capacity(len);
    usize i = convert_ascii_prefix(s, len, out, upper);
    while (i < len) {
        u8 b = s[i];
        if (b < 0x80) {
            out.push(upper ? u8(core::char_::to_ascii_uppercase(b)) : u8(core::char_::to_ascii_lowercase(b)));
            ++i;
            continue;
        }
        usize at = i;
        Char c = decode_forward(s, i);
        if (!upper && c == U'Σ') {
            push_char(out, is_word_final(s, len, at, i) ? U'ς' : U'σ');
            continue;
        }
        push_mapping(out, upper ? ud::conversions::to_upper(c) : ud::conversions::to_lower(c));
    }
    return String::from_utf8_unchecked(static_cast<Vec<u8>&&>(out));
}

}  // namespace

String to_lowercase(Str s) { return convert(s, false); }
String to_uppercase(Str s) { return convert(s, true); }

String repeat(Str s, usize n, const Location& loc) {
    usize total;
    if (__builtin_mul_overflow(s.len(), n, &total)) [[unlikely]]
        core::panicking::panic("capacity overflow", loc);
    Vec<u8> out = Vec<u8>::with_capacity(total);
    if (total == 0) return String::from_utf8_unchecked(static_cast<Vec<u8>&&>(out));
    // Copy the text once, then double what is there: log2(n) copies, the
    // last ones long enough to run at memory speed.
    u8* dst = out.as_mut_ptr();
    core::intrinsics::copy_nonoverlapping(dst, reinterpret_cast<const u8*>(s.as_ptr()), s.len());
    usize done = s.len();
    while (done < total) {
        usize step = done <= total - done ? done : total - done;
        core::intrinsics::copy_nonoverlapping(dst + done, dst, step);
        done += step;
    }
    out.set_len(total);
    return String::from_utf8_unchecked(static_cast<Vec<u8>&&>(out));
}

}  // namespace quor::alloc::str

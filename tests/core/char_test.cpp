// The character functions: conversions, encoding, escapes and case-mapping
// iterators.
#include <stdio.h>
#include <string.h>

#include <quor/core/char/methods.hpp>

#include "harness.hpp"

using namespace quor;
using namespace quor::test;
namespace ch = quor::core::char_;

namespace {

// Surrogates, 0xD800 to 0xDFFF, are code points but not characters. The loops over all code points
// use this to skip them, and the from_u32 test takes it as the expected answer.
bool is_scalar(u32 cp) { return cp < 0xD800 || (cp > 0xDFFF && cp < 0x110000); }

// All the characters an iterator yields, as UTF-8 in a fixed buffer.
struct Collected {
    char buf[64];
    usize len = 0;
    usize count = 0;
    Str str() const { return Str::from_utf8_unchecked(buf, len); }
};
// Takes the iterator by value, so a caller that passes a named iterator keeps it at its old
// position.
template <class It>
Collected collect(It it) {
    Collected out;
    while (Option<Char> c = it.next()) {
        // Each character is written right after the previous ones. str() does not validate the
        // bytes, so it relies on this encoding being well formed.
        out.len += core::fmt::encode_utf8_raw(*c, reinterpret_cast<u8*>(out.buf + out.len));
        ++out.count;
    }
    return out;
}

// Checks the exact-length iterator interface against plain iteration:
// len() before every step, nth(k) for every k, last() and count().
template <class It>
bool consistent(It it) {
    Collected all = collect(it);
    It walk = it;
    // The bound is inclusive: the last round, at k == count, checks that len() is 0 and that both
    // nth() and next() give nothing.
    for (usize k = 0; k <= all.count; ++k) {
        // Both bounds of the hint must equal the exact remainder: after 2 of 5 characters, len()
        // is 3 and the hint is 3 to 3.
        if (walk.len() != all.count - k || walk.size_hint() != ch::SizeHint{all.count - k, all.count - k})
            return false;
        // nth() consumes what it skips, so each round starts from a fresh copy, while walk
        // advances one step per round. Both must then arrive at the same character.
        It skip = it;
        Option<Char> nth = skip.nth(k);
        Option<Char> step = walk.next();
        if (!(nth == step)) return false;
    }
    It tail = it;
    Option<Char> last = tail.last();
    // With nothing yielded there is no last character, and the dereference below would panic.
    if (all.count == 0) return last.is_none();
    u8 enc[4];
    // Collected keeps bytes, not characters, so last() is encoded again and compared with the end
    // of the buffer.
    usize n = core::fmt::encode_utf8_raw(*last, enc);
    // The length test comes first because all.len - n would wrap if the encoding were longer than
    // the whole text.
    if (n > all.len || memcmp(enc, all.buf + all.len - n, n) != 0) return false;
    It counted = it;
    // The order matters: count() runs first and must leave the iterator itself exhausted, which
    // next() then confirms.
    return counted.count() == all.count && counted.next().is_none();
}

}  // namespace

TEST(char_, from_u32_accepts_exactly_the_scalar_values) {
    // Runs 256 values past the last character, 0x10FFFF, to cover the upper edge from both sides.
    for (u32 i = 0; i < 0x110100; ++i) {
        Option<Char> c = ch::from_u32(i);
        // The value is read only when there is one. The test stops at the first mismatch, or a
        // broken range would report thousands of failures.
        if (c.is_some() != is_scalar(i) || (c.is_some() && static_cast<u32>(*c) != i)) {
            EXPECT_TRUE(false);
            return;
        }
    }
    EXPECT_TRUE(ch::from_u32(0xFFFFFFFF).is_none());
    EXPECT_TRUE(ch::from_u32(0x80000000).is_none());
}

TEST(char_, digits_in_every_radix) {
    // Radix 0 is allowed and simply has no digits, so the model finds none and to_digit must
    // agree.
    for (u32 radix = 0; radix <= 36; ++radix) {
        for (u32 cp = 0; cp < 0x300; ++cp) {
            // A model by search in the digit alphabet.
            const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
            Option<u32> want;
            // Subtracting 32 gives the capital letter, 'a' (97) to 'A' (65). It applies only from
            // d = 10 on, since '0' - 32 would make a control character count as a digit.
            for (u32 d = 0; d < radix; ++d)
                if (cp == u32(digits[d]) || (d >= 10 && cp == u32(digits[d] - 32))) want = d;
            Option<u32> got = ch::to_digit(Char(cp), radix);
            if (!(got == want)) {
                EXPECT_EQ(got, want);
                return;
            }
            EXPECT_EQ(ch::is_digit(Char(cp), radix), want.is_some());
        }
        // Goes past the largest radix, so numbers that are too big are tried for each radix. Those
        // that fit must survive the round trip through to_digit.
        for (u32 num = 0; num < 40; ++num) {
            Option<Char> c = ch::from_digit(num, radix);
            EXPECT_EQ(c.is_some(), num < radix);
            if (c.is_some()) EXPECT_EQ(ch::to_digit(*c, radix), Option<u32>(num));
        }
    }
    EXPECT_EQ(ch::from_digit(11, 16), Option<Char>(U'b'));
    EXPECT_EQ(ch::to_digit(U'Z', 36), Option<u32>(35));
    EXPECT_TRUE(ch::to_digit(U'٣', 10).is_none());  // only ASCII digits count
    // A radix above 36 is an error of the caller and panics; it does not give None as a character
    // outside the radix does.
    EXPECT_PANIC((void)ch::to_digit(U'1', 37), "to_digit: radix is too high (maximum 36)");
    EXPECT_PANIC((void)ch::from_digit(1, 37), "from_digit: radix is too high (maximum 36)");
}

TEST(char_, utf8_and_utf16_encoding_of_every_scalar_value) {
    // Sized for the longest encodings, four UTF-8 bytes and two UTF-16 units, and reused for each
    // character.
    u8 buf[4];
    u16 units[2];
    for (u32 cp = 0; cp < 0x110000; ++cp) {
        if (!is_scalar(cp)) continue;
        Char c = Char(cp);
        Str s = ch::encode_utf8(c, Slice<u8>(buf));
        usize want = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        // Decode by the bit layout: lead byte bits, then six bits per
        // continuation byte.
        const u8* b = reinterpret_cast<const u8*>(s.as_ptr());
        // Both tables are indexed by the encoded length, 1 to 4; entry 0 only fills the gap.
        static const u8 lead_mask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        static const u8 lead_tag[5] = {0, 0x00, 0xC0, 0xE0, 0xF0};
        bool ok = s.len() == want && ch::len_utf8(c) == want && (b[0] & ~lead_mask[want]) == lead_tag[want];
        u32 back = b[0] & lead_mask[want];
        // The length was checked first and ok stops the loop, so no byte past the encoded text is
        // read. For U+20AC the bytes E2 82 AC give 2, then 0x82, then 0x20AC.
        for (usize i = 1; ok && i < want; ++i) {
            ok = (b[i] & 0xC0) == 0x80;
            back = (back << 6) | (b[i] & 0x3F);
        }
        Slice<u16> u = ch::encode_utf16(c, Slice<u16>(units));
        // A surrogate pair carries ten bits in each unit above 0x10000. U+1F600 is D83D DE00: 0x3D
        // << 10 is 0xF400, plus 0x200 is 0xF600, plus 0x10000 is 0x1F600.
        u32 back16 = u.len() == 1 ? u32(units[0])
                                  : 0x10000 + ((u32(units[0]) - 0xD800) << 10) + (u32(units[1]) - 0xDC00);
        ok = ok && back == cp && back16 == cp && u.len() == ch::len_utf16(c) && u.len() == (cp < 0x10000 ? 1 : 2);
        if (!ok) {
            EXPECT_EQ(back, cp);
            EXPECT_EQ(back16, cp);
            return;
        }
    }
    // One byte short for the euro sign; the panic text must name both the need and the room.
    u8 small[2];
    EXPECT_PANIC((void)ch::encode_utf8(U'€', Slice<u8>(small)),
                 "encode_utf8: need 3 bytes to encode U+20AC, but the buffer has 2");
    EXPECT_PANIC((void)ch::encode_utf16(U'\U0001F600', Slice<u16>(units, 1)),
                 "encode_utf16: need 2 units to encode U+1F600, but the buffer has 1");
}

TEST(char_, escape_unicode_of_every_scalar_value) {
    for (u32 cp = 0; cp < 0x110000; ++cp) {
        if (!is_scalar(cp)) continue;
        char want[16];
        // %x prints lower-case digits without leading zeros, which is the form the escape must
        // have.
        int n = snprintf(want, sizeof want, "\\u{%x}", cp);
        Collected got = collect(ch::escape_unicode(Char(cp)));
        // The escape is pure ASCII, so its length in characters, from len(), equals the byte count
        // from snprintf.
        if (got.str() != Str::from_utf8_unchecked(want, usize(n)) || ch::escape_unicode(Char(cp)).len() != usize(n)) {
            EXPECT_EQ(got.str(), Str::from_utf8_unchecked(want, usize(n)));
            return;
        }
    }
}

// The length, nth, last and count of all three escapes agree with what
// they yield, from every position, for every scalar value.
TEST(char_, escape_iterators_are_consistent) {
    // Each code point below 0x3000 is tried, and from there on one in 97.
    for (u32 cp = 0; cp < 0x110000; cp += cp < 0x3000 ? 1 : 97) {
        if (!is_scalar(cp)) continue;
        Char c = Char(cp);
        if (!consistent(ch::escape_unicode(c)) || !consistent(ch::escape_default(c)) ||
            !consistent(ch::escape_debug(c))) {
            EXPECT_EQ(c, Char(0));
            return;
        }
    }
}

namespace {
struct EscapeCase {
    Char c;
    Str default_;
    Str debug;
};
// The entries sit on the edges of the rules: the characters with short escapes, both ends of
// printable ASCII, and neighbours such as U+323AF and U+323B0, where printability ends.
const EscapeCase ESCAPE_CASES[] = {
    {U'\0', "\\u{0}", "\\0"},
    {U'\t', "\\t", "\\t"},
    {U'\r', "\\r", "\\r"},
    {U'\n', "\\n", "\\n"},
    {U'\\', "\\\\", "\\\\"},
    {U'\'', "\\'", "\\'"},
    {U'"', "\\\"", "\\\""},
    {U' ', " ", " "},
    {U'a', "a", "a"},
    {U'~', "~", "~"},
    {U'\x01', "\\u{1}", "\\u{1}"},
    {U'\x7F', "\\u{7f}", "\\u{7f}"},
    {U'\x85', "\\u{85}", "\\u{85}"},    // control, not printable
    {U'\xA0', "\\u{a0}", "\\u{a0}"},    // a separator
    {U'\xAD', "\\u{ad}", "\\u{ad}"},    // a format character
    {U'é', "\\u{e9}", "é"},
    {U'\u0301', "\\u{301}", "\\u{301}"},  // a grapheme extender
    {U'\u200B', "\\u{200b}", "\\u{200b}"},
    {U'\u3000', "\\u{3000}", "\\u{3000}"},
    {U'€', "\\u{20ac}", "€"},
    {U'\uFFFD', "\\u{fffd}", "\uFFFD"},
    {U'\uFFFF', "\\u{ffff}", "\\u{ffff}"},
    {U'\U0001F600', "\\u{1f600}", "\U0001F600"},
    {U'\U000323AF', "\\u{323af}", "\U000323AF"},
    {U'\U000323B0', "\\u{323b0}", "\\u{323b0}"},
    {U'\U000E0100', "\\u{e0100}", "\\u{e0100}"},  // printable, but extends a grapheme
    {U'\U000E01F0', "\\u{e01f0}", "\\u{e01f0}"},
    {U'\U0010FFFF', "\\u{10ffff}", "\\u{10ffff}"},
};
}  // namespace

TEST(char_, escape_default_and_escape_debug) {
    for (const EscapeCase& t : ESCAPE_CASES) {
        EXPECT_EQ(render("{}"_f, ch::escape_default(t.c)), t.default_);
        EXPECT_EQ(render("{}"_f, ch::escape_debug(t.c)), t.debug);
        // Display and stepping with next() must produce the same text, so the debug form is
        // checked both ways.
        EXPECT_EQ(collect(ch::escape_debug(t.c)).str(), t.debug);
    }
    // The options of escape_debug_ext one at a time.
    ch::EscapeDebugExtArgs none{false, false, false};
    // With every option off, quotes and grapheme extenders pass through as they are.
    EXPECT_EQ(render("{}"_f, ch::escape_debug_ext(U'\'', none)), "'"_s);
    EXPECT_EQ(render("{}"_f, ch::escape_debug_ext(U'"', none)), "\""_s);
    EXPECT_EQ(render("{}"_f, ch::escape_debug_ext(U'\u0301', none)), "\u0301"_s);
    EXPECT_EQ(render("{}"_f, ch::escape_debug_ext(U'\U000E0020', none)), "\\u{e0020}"_s);  // extends, not printable
    // The backslash and NUL escapes do not depend on the options.
    EXPECT_EQ(render("{}"_f, ch::escape_debug_ext(U'\\', none)), "\\\\"_s);
    EXPECT_EQ(render("{}"_f, ch::escape_debug_ext(U'\0', none)), "\\0"_s);
}

TEST(char_, escape_iterators_resume_and_show_their_state) {
    ch::EscapeUnicode u = ch::escape_unicode(U'\U0001F600');
    // hex_digit_idx counts down from the leading digit: 1f600 has five digits, so it starts at 4.
    EXPECT_EQ(render("{:?}"_f, u), "EscapeUnicode { c: '\U0001F600', state: Backslash, hex_digit_idx: 4 }"_s);
    // nth(3) skips the backslash, the 'u' and the '{' and returns the first digit, leaving the
    // four digits f600 and the closing brace.
    EXPECT_EQ(u.nth(3), Option<Char>(U'1'));
    EXPECT_EQ(render("{}"_f, u), "f600}"_s);  // Display writes what is left, without consuming
    EXPECT_EQ(render("{:?}"_f, u), "EscapeUnicode { c: '\U0001F600', state: Value, hex_digit_idx: 3 }"_s);
    EXPECT_EQ(u.len(), usize(5));

    int n = 0;
    for (Char c : ch::escape_default(U'\n')) n += c == U'\\' || c == U'n';
    EXPECT_EQ(n, 2);
    EXPECT_EQ(render("{:?}"_f, ch::escape_default(U'a')), "EscapeDefault { state: Char('a') }"_s);
    EXPECT_EQ(render("{:?}"_f, ch::escape_debug(U'\n')), "EscapeDebug { state: Backslash('n') }"_s);
    // The nested c field is itself written in debug form, so the control character appears escaped
    // there too. Its two hex digits make the index start at 1.
    EXPECT_EQ(render("{:?}"_f, ch::escape_debug(U'\x7F')),
              "EscapeDebug { state: Unicode(EscapeUnicode { c: '\\u{7f}', state: Backslash, hex_digit_idx: 1 }) }"_s);
    ch::EscapeDefault d = ch::escape_default(U'x');
    (void)d.next();
    EXPECT_EQ(render("{:?}"_f, d), "EscapeDefault { state: Done }"_s);
    EXPECT_TRUE(d.next().is_none());
}

namespace {
// The expected mappings are strings because one character can map to several: ß becomes SS in
// upper case.
struct CaseCase {
    Char c;
    Str lower;
    Str upper;
};
const CaseCase CASE_CASES[] = {
    {U'A', "a", "A"},
    {U'z', "z", "Z"},
    {U'1', "1", "1"},
    {U'\0', "\0", "\0"},
    {U'ß', "ß", "SS"},
    {U'ŉ', "ŉ", "ʼN"},
    {U'İ', "i\u0307", "İ"},
    {U'\u212A', "k", "\u212A"},  // Kelvin sign
    {U'Σ', "σ", "Σ"},            // the final-sigma rule needs the text around it
    {U'ς', "ς", "Σ"},
    {U'\u0390', "\u0390", "\u0399\u0308\u0301"},
    {U'\uFB03', "\uFB03", "FFI"},
    {U'ǅ', "ǆ", "Ǆ"},
    {U'\U00010400', "\U00010428", "\U00010400"},
    {U'\U0001E921', "\U0001E943", "\U0001E921"},
};
}  // namespace

TEST(char_, case_mapping_iterators) {
    for (const CaseCase& t : CASE_CASES) {
        EXPECT_EQ(collect(ch::to_lowercase(t.c)).str(), t.lower);
        EXPECT_EQ(collect(ch::to_uppercase(t.c)).str(), t.upper);
        EXPECT_EQ(render("{}"_f, ch::to_uppercase(t.c)), t.upper);
    }
    // One ligature becomes F, F, I, which is enough to take characters from both ends.
    ch::ToUppercase up = ch::to_uppercase(U'\uFB03');
    EXPECT_EQ(up.size_hint(), (ch::SizeHint{3, usize(3)}));
    EXPECT_EQ(up.next_back(), Option<Char>(U'I'));
    EXPECT_EQ(render("{:?}"_f, up), "ToUppercase(['F', 'F'])"_s);
    // Both ends draw on the same remainder. After the 'I' from the back and this 'F', one
    // character is left; once next_back() takes it, both directions give nothing.
    EXPECT_EQ(up.next(), Option<Char>(U'F'));
    EXPECT_EQ(up.len(), usize(1));
    EXPECT_EQ(up.next_back(), Option<Char>(U'F'));
    EXPECT_TRUE(up.next().is_none());
    EXPECT_TRUE(up.next_back().is_none());
    EXPECT_EQ(render("{}|{:?}"_f, up, up), "|ToUppercase([])"_s);
    // The dot above, U+0307, extends a grapheme, so the debug form escapes it instead of attaching
    // it to the quote.
    EXPECT_EQ(render("{:?}"_f, ch::to_lowercase(U'İ')), "ToLowercase(['i', '\\u{307}'])"_s);
}

TEST(char_, ascii_helpers_over_all_of_ascii) {
    // Runs to 0xFF, so the upper half checks that the helpers refuse Latin-1 letters and leave
    // them unchanged.
    for (u32 cp = 0; cp < 0x100; ++cp) {
        Char c = Char(cp);
        bool upper = cp >= 'A' && cp <= 'Z', lower = cp >= 'a' && cp <= 'z', digit = cp >= '0' && cp <= '9';
        bool graphic = cp > 0x20 && cp < 0x7F;
        EXPECT_EQ(ch::is_ascii(c), cp < 0x80);
        EXPECT_EQ(ch::is_ascii_alphanumeric(c), upper || lower || digit);
        EXPECT_EQ(ch::is_ascii_punctuation(c), graphic && !(upper || lower || digit));
        EXPECT_EQ(ch::is_ascii_graphic(c), graphic);
        // Setting bit 0x20 folds 'A' to 'F' onto 'a' to 'f', so one range test covers both cases.
        EXPECT_EQ(ch::is_ascii_hexdigit(c), digit || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'f'));
        EXPECT_EQ(ch::is_ascii_control(c), cp < 0x20 || cp == 0x7F);
        // The vertical tab, 0x0B, is not in this set although it lies between '\n' and '\f'.
        EXPECT_EQ(ch::is_ascii_whitespace(c), cp == ' ' || cp == '\t' || cp == '\n' || cp == '\f' || cp == '\r');
        EXPECT_EQ(ch::to_ascii_uppercase(c), lower ? Char(cp - 32) : c);
        EXPECT_EQ(ch::to_ascii_lowercase(c), upper ? Char(cp + 32) : c);
        EXPECT_EQ(ch::eq_ignore_ascii_case(c, ch::to_ascii_uppercase(c)), true);
    }
    // Only ASCII letters are folded, so an accented pair stays different.
    EXPECT_FALSE(ch::eq_ignore_ascii_case(U'é', U'É'));
}

TEST(char_, properties_at_the_edges) {
    // Whitespace and printability are separate questions: U+00A0 is whitespace yet not printable,
    // and U+0085 is both whitespace and a control character. U+200B, despite its zero-width space
    // name, is not whitespace.
    EXPECT_TRUE(ch::is_whitespace(U'\xA0'));
    EXPECT_TRUE(ch::is_whitespace(U'\u3000'));
    EXPECT_TRUE(ch::is_whitespace(U'\x85'));
    EXPECT_FALSE(ch::is_whitespace(U'\u200B'));
    EXPECT_TRUE(ch::is_control(U'\x85'));
    EXPECT_FALSE(core::unicode::printable::is_printable(U'\x85'));
    EXPECT_FALSE(core::unicode::printable::is_printable(U'\xA0'));
    EXPECT_FALSE(core::unicode::printable::is_printable(U'\xAD'));
    EXPECT_TRUE(core::unicode::printable::is_printable(U'€'));
    EXPECT_TRUE(core::unicode::printable::is_printable(U'\uFFFD'));
    EXPECT_TRUE(core::unicode::printable::is_printable(U'\U00031350'));
    EXPECT_TRUE(core::unicode::printable::is_printable(U'\U000323AF'));
    EXPECT_FALSE(core::unicode::printable::is_printable(U'\U000323B0'));
    // Printable by this function, yet escape_debug still escapes it, because there the grapheme
    // extender rule applies as well.
    EXPECT_TRUE(core::unicode::printable::is_printable(U'\U000E0100'));
    EXPECT_FALSE(core::unicode::printable::is_printable(U'\U000E01F0'));
    // These properties reach beyond plain digits and letters: a fraction is numeric, a Roman
    // numeral is alphanumeric, and ª and the circled Ⓐ have a case.
    EXPECT_TRUE(ch::is_numeric(U'½'));
    EXPECT_TRUE(ch::is_alphanumeric(U'Ⅻ'));
    EXPECT_FALSE(ch::is_alphabetic(U'_'));
    EXPECT_TRUE(ch::is_lowercase(U'ª'));
    EXPECT_TRUE(ch::is_uppercase(U'Ⓐ'));
}

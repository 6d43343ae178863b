// UTF-16 decoding: characters, unpaired surrogates, and the error's text forms.
#include "harness.hpp"

#include <quor/core/char/decode.hpp>

using namespace quor;
using namespace quor::test;
using core::char_::DecodeUtf16Error;

namespace {

using Item = Result<Char, DecodeUtf16Error>;

Item ch(u32 c) { return Ok(static_cast<Char>(c)); }
Item lone(u16 code) { return Err(DecodeUtf16Error(code)); }

// Expected items in a table: a character, or LONE | code for an error.
constexpr u32 LONE = 0x80000000;
// Bit 31 lies above the largest scalar value, 0x10FFFF, so the flag cannot clash with a character.
// The cast to u16 drops it again: LONE | 0xD800 is 0x8000D800, which becomes lone(0xD800).
Item expected(u32 e) { return e & LONE ? lone(u16(e)) : ch(e); }

struct Case {
    u16 units[4];
    usize n_units;
    u32 items[4];
    usize n_items;
};

}  // namespace

TEST(utf16, decode_cases) {
    const Case cases[] = {
        {{}, 0, {}, 0},
        {{0x61}, 1, {'a'}, 1},
        {{0xD800, 0x0061}, 2, {LONE | 0xD800, 'a'}, 2},
        {{0xDC00}, 1, {LONE | 0xDC00}, 1},
        {{0xD83D, 0xDE00}, 2, {0x1F600}, 1},
        {{0xD800, 0xDC00}, 2, {0x10000}, 1},
        {{0xDBFF, 0xDFFF}, 2, {0x10FFFF}, 1},
        {{0xD800, 0xD800, 0xDC00}, 3, {LONE | 0xD800, 0x10000}, 2},
        {{0xDC00, 0xD800}, 2, {LONE | 0xDC00, LONE | 0xD800}, 2},
        {{0x61, 0xD83D}, 2, {'a', LONE | 0xD83D}, 2},
        {{0xD7FF, 0xE000, 0xFFFF, 0}, 4, {0xD7FF, 0xE000, 0xFFFF, 0}, 4},
    };
    for (const Case& c : cases) {
        usize k = 0;
        // The assert in the loop stops surplus items before they index past the table; the
        // comparison after the loop catches items that are missing.
        for (const Item& item : core::char_::decode_utf16(Slice<const u16>(c.units, c.n_units))) {
            ASSERT_TRUE(k < c.n_items);
            EXPECT_EQ(item, expected(c.items[k]));
            ++k;
        }
        EXPECT_EQ(k, c.n_items);
    }
}

// Every scalar value encoded as UTF-16 and decoded again; and every single
// unit on its own.
TEST(utf16, round_trip_of_every_scalar_value) {
    // Two units per code point is an upper bound on the encoded size. At over four megabytes the
    // array is static, as it could overflow the stack.
    static u16 units[2 * 0x110000];
    usize n = 0;
    for (u32 c = 0; c < 0x110000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        if (c < 0x10000) {
            units[n++] = u16(c);
        } else {
            // For U+1F600 the offset is 0xF600: its high bits give 0xD800 + 0x3D = 0xD83D, and its
            // low ten bits give 0xDC00 + 0x200 = 0xDE00.
            units[n++] = u16(0xD800 + ((c - 0x10000) >> 10));
            units[n++] = u16(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    core::char_::DecodeUtf16 it = core::char_::decode_utf16(Slice<const u16>(units, n));
    // Nothing has been read yet, so the bound is one item per unit, as if no two units formed a
    // pair.
    EXPECT_EQ(it.upper_bound(), n);
    usize bad = 0;
    u32 want = 0;
    for (Option<Item> item = it.next(); item.is_some(); item = it.next()) {
        // The short circuit makes bad grow on mismatches alone, and just the first three are
        // printed.
        if (!(*item == ch(want)) && bad++ < 3) EXPECT_EQ(*item, ch(want));
        want = want + 1 == 0xD800 ? 0xE000 : want + 1;
    }
    // Reached exactly when the decoder gave one item per scalar value, since want moves one step
    // per item and jumps from 0xD7FF to 0xE000.
    EXPECT_EQ(want, u32(0x110000));
    for (u32 u = 0; u < 0x10000; ++u) {
        u16 one = u16(u);
        core::char_::DecodeUtf16 d = core::char_::decode_utf16(Slice<const u16>(&one, 1));
        Option<Item> item = d.next();
        Item expect = (u >= 0xD800 && u <= 0xDFFF) ? lone(one) : ch(u);
        if (!(item == Option<Item>(expect)) && bad++ < 3) EXPECT_EQ(item, Option<Item>(expect));
        // A single unit must yield one item, be it a character or an error, and then end.
        if (d.next().is_some() && bad++ < 3) EXPECT_TRUE(false);
    }
    EXPECT_EQ(bad, usize(0));
}

TEST(utf16, error_text_forms) {
    EXPECT_EQ(render("{}"_f, DecodeUtf16Error(0xD800)), "unpaired surrogate found: d800"_s);
    EXPECT_EQ(render("{}"_f, DecodeUtf16Error(0xDFFF)), "unpaired surrogate found: dfff"_s);
    EXPECT_EQ(render("{}"_f, DecodeUtf16Error(0xA)), "unpaired surrogate found: a"_s);
    EXPECT_EQ(render("{}"_f, DecodeUtf16Error(0)), "unpaired surrogate found: 0"_s);
    EXPECT_EQ(render("{:?}"_f, DecodeUtf16Error(0xD800)), "DecodeUtf16Error { code: 55296 }"_s);
    EXPECT_EQ(render("{:#?}"_f, DecodeUtf16Error(0xDC00)), "DecodeUtf16Error {\n    code: 56320,\n}"_s);
    EXPECT_EQ(DecodeUtf16Error(0xDABC).unpaired_surrogate(), u16(0xDABC));
}

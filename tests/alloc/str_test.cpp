// The case conversions of whole strings: the final-sigma rule, the
// multi-character mappings and the ASCII fast path, against the
// character mappings; and repetition.
#include <quor/alloc/str.hpp>
#include <quor/core/char/detail/utf8.hpp>
#include <quor/core/char/methods.hpp>

#include "harness.hpp"

using namespace quor;
using namespace quor::test;
namespace ch = quor::core::char_;
using alloc::str::to_lowercase;
using alloc::str::to_uppercase;

namespace {

// The model: every character mapped on its own.
template <bool Upper>
String map_each(Str s) {
    String out;
    const u8* b = s.as_bytes().as_ptr();
    for (usize i = 0; i < s.len();) {
        Char c = ch::detail::decode_forward(b, i);
        if constexpr (Upper) {
            for (Char m : ch::to_uppercase(c)) out.push(m);
        } else {
            for (Char m : ch::to_lowercase(c)) out.push(m);
        }
    }
    return out;
}

struct Case {
    Str text;
    Str lower;
};
const Case SIGMA_CASES[] = {
    {"ΣΑΣ", "σας"},
    {"Σ", "σ"},            // nothing cased before it
    {"AΣ.", "aς."},        // the full stop is case-ignorable
    {"ΑΣ'Α", "ασ'α"},      // a cased letter follows the case-ignorable apostrophe
    {"ΑΣ", "ας"},
    {"ΑΣΑ", "ασα"},
    {"Α.Σ", "α.ς"},        // case-ignorable characters before it are skipped too
    {"Σ.", "σ."},
    {"ΑΣ Β", "ας β"},      // a space is neither cased nor case-ignorable
    {"ΑΣ\u0301", "ας\u0301"},
    {"ΑΣ\u0301Β", "ασ\u0301β"},
    {"1Σ", "1σ"},
    {"ΑΣ1", "ας1"},
    {"ΌΣΟΣ ΚΑΙ ΟΔΟΣ.", "όσος και οδος."},
};

}  // namespace

TEST(str, lowercase_final_sigma) {
    for (const Case& t : SIGMA_CASES) {
        EXPECT_EQ(to_lowercase(t.text).as_str(), t.lower);
        EXPECT_EQ(to_uppercase(t.text).as_str(), map_each<true>(t.text).as_str());  // no context rule
    }
}

TEST(str, multi_character_mappings) {
    EXPECT_EQ(to_uppercase("ß").as_str(), "SS"_s);
    EXPECT_EQ(to_uppercase("ŉ").as_str(), "ʼN"_s);
    EXPECT_EQ(to_uppercase("ﬃ straße").as_str(), "FFI STRASSE"_s);
    EXPECT_EQ(to_uppercase("\u0390").as_str(), "\u0399\u0308\u0301"_s);
    EXPECT_EQ(to_lowercase("İSTANBUL").as_str(), "i\u0307stanbul"_s);
    EXPECT_EQ(to_lowercase("\u212A").as_str(), "k"_s);
    EXPECT_EQ(to_lowercase("").as_str(), ""_s);
    EXPECT_EQ(to_uppercase("").as_str(), ""_s);
}

// One string of every scalar value in order: the string conversions agree
// with the character mappings everywhere (the capital sigma there follows
// an unassigned code point, so it takes its ordinary form).
TEST(str, every_character_in_one_string) {
    String all;
    for (u32 cp = 0; cp < 0x110000; ++cp)
        if (cp < 0xD800 || cp > 0xDFFF) all.push(Char(cp));
    EXPECT_TRUE(to_lowercase(all.as_str()).as_str() == map_each<false>(all.as_str()).as_str());
    EXPECT_TRUE(to_uppercase(all.as_str()).as_str() == map_each<true>(all.as_str()).as_str());
}

// The ASCII blocks of 16 bytes end at the first block with a non-ASCII
// byte, wherever it falls; the rest goes character by character.
TEST(str, ascii_blocks_and_the_rest) {
    const Str alphabet = "aZ@[`{AzMm09 -~\x7f";
    for (usize len = 0; len <= 48; ++len) {
        for (usize at = 0; at <= len; ++at) {
            String text;
            for (usize i = 0; i < len; ++i) {
                if (i == at) text.push(U'É');
                text.push(Char(alphabet.as_ptr()[(i * 7) % alphabet.len()]));
            }
            Str s = text.as_str();
            if (!(to_lowercase(s).as_str() == map_each<false>(s).as_str()) ||
                !(to_uppercase(s).as_str() == map_each<true>(s).as_str())) {
                EXPECT_EQ(to_lowercase(s).as_str(), map_each<false>(s).as_str());
                EXPECT_EQ(to_uppercase(s).as_str(), map_each<true>(s).as_str());
                return;
            }
        }
    }
    // The output starts with room for the input's length.
    String lower = to_lowercase("ASCII ONLY, TWENTY-SEVEN B.");
    EXPECT_EQ(lower.as_str(), "ascii only, twenty-seven b."_s);
    EXPECT_EQ(lower.capacity(), usize(27));
}

TEST(str, repeat) {
    struct Case {
        Str text;
        usize n;
        Str want;
    };
    const Case cases[] = {
        {"ab", 3, "ababab"}, {"ab", 1, "ab"}, {"ab", 0, ""}, {"", 5, ""}, {"\u00E9-", 2, "\u00E9-\u00E9-"},
    };
    for (const Case& c : cases) {
        String got = alloc::str::repeat(c.text, c.n);
        EXPECT_EQ(got.as_str(), c.want);
        EXPECT_EQ(got.capacity(), c.want.len());  // allocated once, exactly
    }
    // Every count up to a few blocks of doubling, odd tails included.
    for (usize n = 0; n < 70; ++n) {
        String got = alloc::str::repeat("xyz", n);
        String model;
        for (usize i = 0; i < n; ++i) model += "xyz";
        EXPECT_EQ(got.as_str(), model.as_str());
    }
    EXPECT_PANIC((void)alloc::str::repeat("ab", ~usize(0) / 2 + 1), "capacity overflow");
}


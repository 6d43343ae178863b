// Replacing a pattern in a text, against a model built from split.
#include <quor/alloc/str.hpp>

#include "harness.hpp"

using namespace quor;
using namespace quor::test;
using alloc::str::replace;
using alloc::str::replacen;

TEST(replace, table) {
    struct Case {
        Str text, from, to, want;
    };
    // Matches do not overlap, so "aaaaa" holds "aa" twice and one "a" is left over. An empty
    // pattern matches at every character boundary, both ends included: "é" has two bytes but gets
    // only two bars.
    const Case cases[] = {
        {"a,b,,c", ",", "; ", "a; b; ; c"},
        {"aaaaa", "aa", "b", "bba"},
        {"ab", "", "-", "-a-b-"},
        {"é", "", "|", "|é|"},
        {"", "", "x", "x"},
        {"", "a", "x", ""},
        {"no match", "z", "y", "no match"},
        {"éaéé", "é", "e", "eaee"},
        {"abcabc", "abc", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(replace(c.text, c.from, c.to), c.want);
    EXPECT_EQ(replace("a-b-c", '-', "+"), "a+b+c"_s);
    EXPECT_EQ(replace("añb", U'ñ', "n"), "anb"_s);
    String needle = String::from("b");
    EXPECT_EQ(replace("abcb", needle, "B"), "aBcB"_s);
    // Only the first two matches from the left are replaced.
    EXPECT_EQ(replacen("a-b-c-d", '-', "+", 2), "a+b+c-d"_s);
    EXPECT_EQ(replacen("a-b", "-", "+", 0), "a-b"_s);
    EXPECT_TRUE(Str("xay").contains(needle) == false && Str("xby").find(needle) == Some(usize(1)));
}

// replace(s, p, t) joins the pieces of s.split(p) with t.
TEST(replace, agrees_with_split) {
    const Str texts[] = {"", "a", "abab", "aabaabaa", "éa€éa€", "x,,y,", "😀😀a😀"};
    const Str patterns[] = {"", "a", "ab", "aa", "é", "€é", ",", "😀", "zz"};
    for (Str t : texts) {
        for (Str p : patterns) {
            String model;
            bool first = true;
            for (Str piece : t.split(p)) {
                // The separator goes before every piece but the first, so empty pieces count too:
                // "x,,y," splits at "," into "x", "", "y", "" and gives "x<><>y<>".
                if (!first) model.push_str("<>");
                model.push_str(piece);
                first = false;
            }
            EXPECT_EQ(replace(t, p, "<>"), model);
        }
    }
}

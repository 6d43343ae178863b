// The format engine: table walking, padding, and the format-string front end.
#include "harness.hpp"

using namespace quor;
using namespace quor::test;

TEST(fmt, plain_text_and_arguments) {
    EXPECT_EQ(render("hello"_f), "hello"_s);
    EXPECT_EQ(render(""_f), ""_s);
    EXPECT_EQ(render("a{}b{}c"_f, 1, 2), "a1b2c"_s);
    EXPECT_EQ(render("{{}}{}"_f, 7), "{}7"_s);
    EXPECT_EQ(render("{1} {0} {1}"_f, 1, 2), "2 1 2"_s);
}

TEST(fmt, pad_strings) {
    EXPECT_EQ(render("{:.2}"_f, "hello"_s), "he"_s);
    EXPECT_EQ(render("{:*^8}"_f, "hello"_s), "*hello**"_s);
    EXPECT_EQ(render("{:3}|"_f, "é"_s), "é  |"_s);
    EXPECT_EQ(render("{:>5}|"_f, "ab"_s), "   ab|"_s);
    EXPECT_EQ(render("{:é<4}|"_f, "ab"_s), "abéé|"_s);
    EXPECT_EQ(render("{:1$}|"_f, "ab"_s, usize(4)), "ab  |"_s);
    EXPECT_EQ(render("{:.*}|"_f, usize(1), "ab"_s), "a|"_s);
}

TEST(fmt, pad_integral) {
    EXPECT_EQ(render("{:4}"_f, -5), "  -5"_s);
    EXPECT_EQ(render("{:<4}|"_f, -5), "-5  |"_s);
    EXPECT_EQ(render("{:+}"_f, 5), "+5"_s);
    EXPECT_EQ(render("{:05}"_f, -42), "-0042"_s);
    EXPECT_EQ(render("{:<05}"_f, 42), "00042"_s);
    EXPECT_EQ(render("{}"_f, u64(18446744073709551615ull)), "18446744073709551615"_s);
    EXPECT_EQ(render("{}"_f, i64(-9223372036854775807ll - 1)), "-9223372036854775808"_s);
}

// Float text forms: Display, Debug, LowerExp, UpperExp and their options.
#include "harness.hpp"

#include <quor/core/num/dec2flt.hpp>

using namespace quor;
using namespace quor::test;

namespace {
constexpr f64 INF = __builtin_inf();
constexpr f64 NAN_ = __builtin_nan("");
// Takes the bytes from a up to but not including b, as a view into s. Nothing is checked, so a <=
// b <= s.len() must hold.
Str sub(Str s, usize a, usize b) { return Str::from_utf8_unchecked(s.as_ptr() + a, b - a); }
}  // namespace

TEST(float_fmt, display) {
    struct Case { f64 v; Str want; };
    // Display writes plain decimals at any size, without an exponent. Zero keeps its minus sign,
    // while a NaN prints none.
    const Case cases[] = {
        {1.0, "1"}, {0.1, "0.1"}, {1e20, "100000000000000000000"}, {1e-7, "0.0000001"}, {-0.0, "-0"},
        {0.0, "0"}, {123.456, "123.456"}, {-2.5, "-2.5"}, {1e21, "1000000000000000000000"},
        {INF, "inf"}, {-INF, "-inf"}, {NAN_, "NaN"}, {-NAN_, "NaN"},
    };
    for (const Case& c : cases) EXPECT_EQ(render("{}"_f, c.v), c.want);
    // The extremes: 323 zeros before the 5, and 292 after the 17 digits.
    Str tiny = render("{}"_f, 5e-324);
    EXPECT_EQ(tiny.len(), usize(2 + 323 + 1));
    EXPECT_EQ(sub(tiny, 0, 3), "0.0"_s);
    EXPECT_EQ(sub(tiny, tiny.len() - 2, tiny.len()), "05"_s);
    Str huge = render("{}"_f, 1.7976931348623157e308);
    EXPECT_EQ(huge.len(), usize(309));
    // The 17 shortest digits are followed by zeros up to the units place, not by the digits of the
    // exact integer. The slice takes those 17 and the first filling zero.
    EXPECT_EQ(sub(huge, 0, 18), "179769313486231570"_s);
    EXPECT_EQ(sub(huge, 300, 309), "000000000"_s);
    EXPECT_EQ(render("{:+}"_f, 0.0), "+0"_s);
    EXPECT_EQ(render("{:+}"_f, NAN_), "NaN"_s);
    EXPECT_EQ(render("{:+}"_f, INF), "+inf"_s);
    EXPECT_EQ(render("{:+}"_f, -1.5), "-1.5"_s);
}

TEST(float_fmt, debug) {
    struct Case { f64 v; Str want; };
    // Debug adds ".0" to whole numbers and changes to exponent form from 1e16 up and below 1e-4.
    // The cases sit on both sides of each limit: 9999999999999998 is the last double before 1e16.
    const Case cases[] = {
        {1.0, "1.0"}, {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {9999999999999998.0, "9999999999999998.0"},
        {0.0001, "0.0001"}, {0.00001, "1e-5"}, {0.0, "0.0"}, {-0.0, "-0.0"}, {INF, "inf"}, {-INF, "-inf"},
        {NAN_, "NaN"}, {5e-324, "5e-324"}, {0.1, "0.1"}, {-1.5e300, "-1.5e300"}, {123456.0, "123456.0"},
        {1.7976931348623157e308, "1.7976931348623157e308"}, {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {0.3, "0.3"}, {2.0 / 3.0, "0.6666666666666666"}, {100.0, "100.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(render("{:?}"_f, c.v), c.want);
    // A precision takes the place of the shortest digits and of the single ".0".
    EXPECT_EQ(render("{:.3?}"_f, 1.0), "1.000"_s);
}

TEST(float_fmt, exact_fixed_rounds_ties_to_even) {
    // 0.125 and 0.375 are exact in binary, so they are true ties and go to the even digit: 0.12
    // and 0.38.
    EXPECT_EQ(render("{:.2}"_f, 0.125), "0.12"_s);
    EXPECT_EQ(render("{:.2}"_f, 0.375), "0.38"_s);
    EXPECT_EQ(render("{:.0}"_f, 0.5), "0"_s);
    EXPECT_EQ(render("{:.0}"_f, 1.5), "2"_s);
    EXPECT_EQ(render("{:.0}"_f, 2.5), "2"_s);
    // Not a tie: the stored value lies slightly below 0.35, so it rounds down.
    EXPECT_EQ(render("{:.1}"_f, 0.35), "0.3"_s);
    EXPECT_EQ(render("{:.1}"_f, -0.001), "-0.0"_s);
    // The value rounds to zero but keeps its sign. Padding zeros go between the sign and the
    // digits, and the width of 8 counts the sign.
    EXPECT_EQ(render("{:08.2}"_f, -0.001), "-0000.00"_s);
    EXPECT_EQ(render("{:.3}"_f, 0.0), "0.000"_s);
    // The carry runs through every digit and adds a new leading one, while the fraction keeps its
    // single digit.
    EXPECT_EQ(render("{:.1}"_f, 9.96), "10.0"_s);
    EXPECT_EQ(render("{:.0}"_f, 0.9), "1"_s);
    EXPECT_EQ(render("{:.1}"_f, 0.04), "0.0"_s);
    EXPECT_EQ(render("{:.1}"_f, 0.05), "0.1"_s);  // the stored value lies above 0.05
    EXPECT_EQ(render("{:.3}"_f, 1e-320), "0.000"_s);
    EXPECT_EQ(render("{:.2}"_f, INF), "inf"_s);
    EXPECT_EQ(render("{:.2}"_f, NAN_), "NaN"_s);
}

TEST(float_fmt, exact_fixed_long_precision) {
    // 0.1 is exactly 0.1000000000000000055511151231257827021181583404541015625.
    Str s = render("{:.1000}"_f, 0.1);
    // "0." and 1000 digits. This has to stop the test on failure, because the loop below relies on
    // the length.
    ASSERT_EQ(s.len(), usize(1002));
    // The two characters of "0." and the 55 fraction digits of the exact value make 57; from there
    // on the text must be zeros.
    EXPECT_EQ(sub(s, 0, 57), "0.1000000000000000055511151231257827021181583404541015625"_s);
    bool zeros = true;
    for (usize i = 57; i < s.len(); ++i) zeros = zeros && s.as_ptr()[i] == '0';
    EXPECT_TRUE(zeros);
    // At and beyond 0x8000 fraction digits the position limit saturates.
    Str t = render("{:.40000}"_f, 1.5);
    ASSERT_EQ(t.len(), usize(40002));
    EXPECT_EQ(sub(t, 0, 4), "1.50"_s);
    EXPECT_EQ(t.as_ptr()[40001], '0');
    // The smallest subnormal has 751 significant digits, all of them exact.
    Str u = render("{:.1074}"_f, 5e-324);
    // The value is 2^-1074, which has exactly 1074 fraction digits, so this precision shows its
    // very last ones.
    EXPECT_EQ(sub(u, u.len() - 9, u.len()), "447265625"_s);
    EXPECT_EQ(u.len(), usize(1076));
    // Fraction digits start at index 2 and the first 323 are zeros, so the 4 stands at index 325,
    // after the last two zeros of the run.
    EXPECT_EQ(sub(u, 323, 335), "004940656458"_s);
}

TEST(float_fmt, exponent) {
    EXPECT_EQ(render("{:e}"_f, 1234.5), "1.2345e3"_s);
    EXPECT_EQ(render("{:.2e}"_f, 1234.5), "1.23e3"_s);
    EXPECT_EQ(render("{:.3e}"_f, 1234.5), "1.234e3"_s);  // a tie, to even
    EXPECT_EQ(render("{:.3e}"_f, 1234.6), "1.235e3"_s);
    EXPECT_EQ(render("{:e}"_f, 1.0), "1e0"_s);
    EXPECT_EQ(render("{:E}"_f, 0.001), "1E-3"_s);
    // Zero has no leading non-zero digit to scale by, so it is written with exponent 0 and the
    // requested number of fraction digits.
    EXPECT_EQ(render("{:.2e}"_f, 0.0), "0.00e0"_s);
    EXPECT_EQ(render("{:.0e}"_f, 0.0), "0e0"_s);
    EXPECT_EQ(render("{:e}"_f, 0.0), "0e0"_s);
    EXPECT_EQ(render("{:E}"_f, -0.0), "-0E0"_s);
    EXPECT_EQ(render("{:e}"_f, 5e-324), "5e-324"_s);
    // A tie between 9 and 10 goes to the even 10. The carry moves into the exponent, so there is
    // still one digit.
    EXPECT_EQ(render("{:.0e}"_f, 9.5), "1e1"_s);
    EXPECT_EQ(render("{:.1e}"_f, 9.96), "1.0e1"_s);
    EXPECT_EQ(render("{:e}"_f, INF), "inf"_s);
    EXPECT_EQ(render("{:E}"_f, -INF), "-inf"_s);
    EXPECT_EQ(render("{:e}"_f, NAN_), "NaN"_s);
    EXPECT_EQ(render("{:+e}"_f, 1.5), "+1.5e0"_s);
    EXPECT_EQ(render("{:e}"_f, 1e100), "1e100"_s);
    // The rounded text may name a number beyond the largest f64, since it is never turned back
    // into a float.
    EXPECT_EQ(render("{:.1e}"_f, 1.7976931348623157e308), "1.8e308"_s);
}

TEST(float_fmt, padding) {
    // Without an alignment, numbers go to the right.
    EXPECT_EQ(render("{:8}|"_f, 1.5), "     1.5|"_s);
    EXPECT_EQ(render("{:<8}|"_f, 1.5), "1.5     |"_s);
    // Five fill characters are needed; with an odd count the extra one goes to the right.
    EXPECT_EQ(render("{:*^9}"_f, -1.5), "**-1.5***"_s);
    EXPECT_EQ(render("{:08.3}"_f, -1.5), "-001.500"_s);
    EXPECT_EQ(render("{:+08.3}"_f, 1.5), "+001.500"_s);
    EXPECT_EQ(render("{:<08}"_f, 2.5), "000002.5"_s);  // zero padding ignores alignment
    EXPECT_EQ(render("{:010e}"_f, -1234.5), "-01.2345e3"_s);
    // The zero flag pads infinities with zeros as well.
    EXPECT_EQ(render("{:06}"_f, INF), "000inf"_s);
    EXPECT_EQ(render("{:>6?}"_f, 1.0), "   1.0"_s);
    // A width is a minimum: a longer text is not cut.
    EXPECT_EQ(render("{:2}"_f, 1234.5), "1234.5"_s);
}

TEST(float_fmt, f32_forms) {
    // The shortest digits are chosen among f32 neighbours. Widened to f64 first, the same value
    // would need 0.10000000149011612.
    EXPECT_EQ(render("{}"_f, 0.1f), "0.1"_s);
    EXPECT_EQ(render("{:?}"_f, 1.0f), "1.0"_s);
    EXPECT_EQ(render("{:?}"_f, 16777216.0f), "16777216.0"_s);
    EXPECT_EQ(render("{:?}"_f, 1e16f), "1e16"_s);
    EXPECT_EQ(render("{:?}"_f, 1e-45f), "1e-45"_s);
    EXPECT_EQ(render("{:?}"_f, 3.4028235e38f), "3.4028235e38"_s);
    EXPECT_EQ(render("{}"_f, 3.4028235e38f), "340282350000000000000000000000000000000"_s);
    EXPECT_EQ(render("{:e}"_f, 1.17549435e-38f), "1.1754944e-38"_s);
    // With a precision the stored value shows, not the shortest text that reads back as it.
    EXPECT_EQ(render("{:.10}"_f, 0.1f), "0.1000000015"_s);
    EXPECT_EQ(render("{:.3e}"_f, 2.5f), "2.500e0"_s);
    EXPECT_EQ(render("{:?}"_f, -0.0f), "-0.0"_s);
    EXPECT_EQ(render("{:?}"_f, 0.3f), "0.3"_s);
}


namespace {
// The fixed seed makes each run test the same values. It must not be zero, because the shifts and
// xors below would then give zero for ever.
u64 rng = 0xA5A5A5A55A5A5A5Aull;
u64 next() {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return rng;
}
// Copies a rendered text out of the shared render buffer.
struct Saved {
    // The constructor copies without a bound check. The longest text here is a plain decimal with
    // a sign and about 324 fraction digits, which fits.
    char text[512];
    usize len;
    explicit Saved(Str s) : len(s.len()) { __builtin_memcpy(text, s.as_ptr(), s.len()); }
    Str str() const { return Str::from_utf8_unchecked(text, len); }
};
}  // namespace

// Without a width the shortest forms are laid out directly; with one they
// go through the parts and the padder. A width of 1 pads nothing, so both
// must give the same text.
TEST(float_fmt, direct_layout_matches_parts) {
    for (int i = 0; i < 50000; ++i) {
        u64 b = next();
        // Random exponents are mostly huge or tiny. Every fourth value keeps its sign and fraction
        // but gets an exponent from -30 to 26, so that plain layouts with digits on both sides of
        // the point are met too.
        if (i % 4 == 0) b = (b & 0x800FFFFFFFFFFFFFull) | (u64(1023 + i % 60 - 30) << 52);  // near 1
        f64 v = __builtin_bit_cast(f64, b);
        // The upper half supplies the f32. Infinities and NaNs are not filtered out, as the texts
        // are compared, not the values.
        f32 w = __builtin_bit_cast(f32, u32(b >> 32));
        // The first text must be copied before the second render call reuses the buffer.
        Saved a(render("{}"_f, v));
        EXPECT_EQ(a.str(), render("{:1}"_f, v));
        Saved c(render("{:?}"_f, v));
        EXPECT_EQ(c.str(), render("{:1?}"_f, v));
        Saved d(render("{:+E}"_f, v));
        EXPECT_EQ(d.str(), render("{:+1E}"_f, v));
        Saved e(render("{:?}"_f, w));
        EXPECT_EQ(e.str(), render("{:1?}"_f, w));
    }
}

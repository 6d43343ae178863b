// Float parsing: accepted and rejected forms, hard values, and the three
// methods checked against each other.
#include "harness.hpp"

#include <stdio.h>

#include <quor/core/num/dec2flt.hpp>
#include <quor/core/num/dec2flt/decimal.hpp>
#include <quor/core/num/dec2flt/lemire.hpp>
#include <quor/core/num/dec2flt/parse.hpp>
#include <quor/core/num/dec2flt/slow.hpp>

using namespace quor;
using namespace quor::test;
using core::num::dec2flt::FloatErrorKind;
using core::num::dec2flt::ParseFloatError;
namespace dec2flt = core::num::dec2flt;

namespace {
using R64 = Result<f64, ParseFloatError>;
using R32 = Result<f32, ParseFloatError>;
// Compared as bits so that -0 differs from 0. The text must parse, since the result is unwrapped.
u64 bits_of(Str s) { return __builtin_bit_cast(u64, s.parse<f64>().unwrap()); }
// Parses straight to f32; going through f64 would round twice and could change the last bit.
u32 bits32_of(Str s) { return __builtin_bit_cast(u32, s.parse<f32>().unwrap()); }
}  // namespace

TEST(float_parse, errors) {
    // Empty is reported for a text with no bytes at all. A lone sign or space counts as Invalid.
    EXPECT_EQ(Str("").parse<f64>(), R64(Err(ParseFloatError{FloatErrorKind::Empty})));
    EXPECT_EQ(Str("").parse<f32>(), R32(Err(ParseFloatError{FloatErrorKind::Empty})));
    // Spaces are not trimmed, a number needs a digit beside the point and after the 'e', and
    // digits outside ASCII are refused. A correct beginning does not help: "infin" and "1e1." fail
    // as a whole.
    const Str invalid[] = {"+",   "-",   ".",    "e5",   "1e",   "1e+", " 1",    "1 ",  "0x10", "infin", "nana",
                           "..1", "1..", "1e1.", "1.e",  "+-1",  "--1", "in",    "nan1", "inf ", "1,5",   "１",
                           ".e1", "e",   "1e-",  "1e+-", "+inf+", "٣",  "1_000", "-.",  "infinityy"};
    for (Str s : invalid) {
        EXPECT_EQ(s.parse<f64>(), R64(Err(ParseFloatError{FloatErrorKind::Invalid})));
        EXPECT_EQ(s.parse<f32>(), R32(Err(ParseFloatError{FloatErrorKind::Invalid})));
    }
}

TEST(float_parse, accepted_forms) {
    struct Case { Str text; f64 want; };
    // Digits on one side of the point are enough, and the names of infinity ignore case. A zero
    // significand stays zero whatever the exponent.
    const Case cases[] = {
        {"1.", 1.0},   {".5", 0.5},    {"+.5e-1", 0.05}, {"1E3", 1000.0}, {"001", 1.0},  {"-0", -0.0},
        {"0e999999", 0.0}, {"1e0", 1.0}, {"+12.5E+2", 1250.0}, {"0.000", 0.0}, {"00.100e1", 1.0},
        {"inf", __builtin_inf()}, {"INF", __builtin_inf()}, {"Infinity", __builtin_inf()},
        {"-infinity", -__builtin_inf()}, {"+iNf", __builtin_inf()},
    };
    for (const Case& c : cases) EXPECT_EQ(bits_of(c.text), __builtin_bit_cast(u64, c.want));
    // NaN is checked by being unequal to itself, since no bit pattern is fixed for it here.
    for (Str s : {Str("NaN"), Str("nan"), Str("-NAN"), Str("+nAn")}) {
        f64 v = s.parse<f64>().unwrap();
        EXPECT_TRUE(v != v);
        f32 w = s.parse<f32>().unwrap();
        EXPECT_TRUE(w != w);
    }
    // Parsing keeps the sign of a NaN, although it cannot be seen by comparing values.
    EXPECT_TRUE(__builtin_signbit(Str("-nan").parse<f64>().unwrap()));
    // quor::core::str::parse is the same as Str::parse.
    EXPECT_EQ(core::str::parse<f64>("2.5").unwrap(), 2.5);
}

TEST(float_parse, hard_values) {
    struct Case { Str text; u64 bits; };
    // 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the even 2^53. A 1
    // far behind the point breaks the tie upwards, so digits past the 19th still count. Exponents
    // too long for an integer must end in infinity or zero, not wrap round.
    const Case cases[] = {
        {"0.1", 0x3FB999999999999A},
        {"9007199254740993", 0x4340000000000000},
        {"9007199254740993.0000000000000000001", 0x4340000000000001},
        {"9007199254740995", 0x4340000000000002},
        {"2.2250738585072011e-308", 0x000FFFFFFFFFFFFF},
        {"2.2250738585072012e-308", 0x0010000000000000},
        {"4.9406564584124654e-324", 0x0000000000000001},
        {"2.4703282292062327e-324", 0x0000000000000000},  // below half the smallest subnormal
        {"2.4703282292062328e-324", 0x0000000000000001},
        {"1.7976931348623157e308", 0x7FEFFFFFFFFFFFFF},
        {"1.7976931348623158e308", 0x7FEFFFFFFFFFFFFF},
        {"1.7976931348623159e308", 0x7FF0000000000000},
        {"1e400", 0x7FF0000000000000},
        {"1e-400", 0x0000000000000000},
        {"-1e-400", 0x8000000000000000},
        {"1e99999999999", 0x7FF0000000000000},
        {"1e-99999999999", 0x0000000000000000},
        {"123456789012345678901234567890e-99999999999", 0x0000000000000000},
        {"0.00000000000000000000000000000000000000000000000000000000000000000000000000000001e99999999999",
         0x7FF0000000000000},
        {"1e23", 0x44B52D02C7E14AF6},
        {"8.589973e9", 0x42000004b0400000},
    };
    for (const Case& c : cases) EXPECT_EQ(bits_of(c.text), c.bits);
    EXPECT_EQ(bits32_of("1.17549435e-38"), u32(0x00800000));
    EXPECT_EQ(bits32_of("1e-45"), u32(0x00000001));
    // Just below 2^-150, half the smallest subnormal, so it rounds to zero.
    EXPECT_EQ(bits32_of("7.0064923e-46"), u32(0x00000000));
    EXPECT_EQ(bits32_of("3.4028235e38"), u32(0x7F7FFFFF));
    EXPECT_EQ(bits32_of("3.40282356e38"), u32(0x7F7FFFFF));  // below the midpoint to 2^128
    // Too large a number gives infinity, not an error.
    EXPECT_EQ(bits32_of("3.40282357e38"), u32(0x7F800000));
    // 2^24 + 1 is a tie and goes down to 2^24; 2^24 + 3 on the next line is also a tie but goes up
    // to 2^24 + 4, whose significand is even.
    EXPECT_EQ(bits32_of("16777217"), u32(0x4B800000));
    EXPECT_EQ(bits32_of("16777219"), u32(0x4B800002));
    EXPECT_EQ(bits32_of("0.1"), u32(0x3DCCCCCD));
}

TEST(float_parse, parse_number_splits) {
    using dec2flt::number::Number;
    auto pn = [](Str s) { return dec2flt::parse::parse_number(s.as_bytes(), false); };
    // The result stands for significand times a power of ten: two fraction digits and the written
    // -3 give 12345 · 10^-5.
    EXPECT_EQ(pn("123.45e-3"), Option<Number>(Number{-5, 12345, false, false}));
    EXPECT_EQ(pn("0.000123"), Option<Number>(Number{-6, 123, false, false}));
    EXPECT_EQ(pn("1234567890123456789"), Option<Number>(Number{0, 1234567890123456789ull, false, false}));
    // 20 digits: the first 19 are kept and the exponent follows them.
    EXPECT_EQ(pn("12345678901234567891"), Option<Number>(Number{1, 1234567890123456789ull, false, true}));
    // Of the 19 digits kept, 18 stand behind the point, so the exponent is 5 - 18 = -13. The last
    // flag says that digits were dropped.
    EXPECT_EQ(pn("1.2345678901234567891e5"), Option<Number>(Number{-13, 1234567890123456789ull, false, true}));
    // Three zeros and 19 kept digits behind the point make -22. The zeros do not use up any of the
    // 19 places.
    EXPECT_EQ(pn("0.00012345678901234567891"),
              Option<Number>(Number{-22, 1234567890123456789ull, false, true}));
    // Leading zeros are not significant.
    EXPECT_EQ(pn("000000000000000000001"), Option<Number>(Number{0, 1, false, false}));
    // The exponent stops growing past 0x10000.
    EXPECT_EQ(pn("1e1000000000"), Option<Number>(Number{100000, 1, false, false}));
    EXPECT_TRUE(pn(".").is_none());
    EXPECT_TRUE(pn("1e").is_none());
    EXPECT_TRUE(pn("1x").is_none());
    // The result is the number of bytes matched. "infinit" falls back to the 3 of "inf", and the
    // bytes left over are what makes a full parse fail.
    EXPECT_EQ(dec2flt::parse::parse_partial_inf_nan::parse_inf_rest("INFINITY"_s.as_bytes()), usize(8));
    EXPECT_EQ(dec2flt::parse::parse_partial_inf_nan::parse_inf_rest("infinit"_s.as_bytes()), usize(3));
    // The first character is in the lowest byte, as in a little-endian load: 0x31 is '1', the
    // leading digit.
    EXPECT_EQ(dec2flt::parse::parse_8digits(0x3837363534333231ull), u32(12345678));
    // The lowest byte, 0x2F, is one below '0', so a single bad byte must refuse the whole block.
    EXPECT_FALSE(dec2flt::parse::is_8digits(0x383736353433322Full));
}

TEST(float_parse, decimal_rounds_and_shifts) {
    using dec2flt::decimal::parse_decimal;
    struct Case { Str text; u64 rounded; };
    // An exact half goes to the even integer, but any digit behind the 5 makes it round up.
    // Integers of up to 18 digits are reported; 1e19 gives the largest u64 instead.
    const Case cases[] = {{"2.5", 2}, {"3.5", 4}, {"2.50000000001", 3}, {"2.4999", 2}, {"0.5", 0},
                          {"1500", 1500}, {"0.001", 0}, {"1e19", ~u64(0)}, {"123456789012345678", 123456789012345678}};
    for (const Case& c : cases) EXPECT_EQ(parse_decimal(c.text.as_bytes()).round(), c.rounded);
    auto d = parse_decimal("3"_s.as_bytes());
    d.left_shift(50);  // 3 · 2^50
    EXPECT_EQ(d.round(), u64(3) << 50);
    d.left_shift(10);  // 19 digits: more than round() reports
    EXPECT_EQ(d.round(), ~u64(0));
    // The shifts add up to 50 + 10 - 59 = 1, so 3 becomes 6. Rounding in between only reads the
    // digits and leaves the value whole.
    d.right_shift(59);
    EXPECT_EQ(d.round(), u64(6));
    auto e = parse_decimal("1"_s.as_bytes());
    e.right_shift(3);  // 0.125
    EXPECT_EQ(e.num_digits, usize(3));
    // The point lies before the first stored digit, so 125 with position 0 reads as 0.125.
    EXPECT_EQ(e.decimal_point, 0);
    e.left_shift(2);  // 0.5: the new-digit count is one less
    EXPECT_EQ(e.decimal_point, 0);
    e.left_shift(1);
    EXPECT_EQ(e.round(), u64(1));
    // 800 digits keep 768 and mark the rest as truncated.
    char long_text[801];
    for (int i = 0; i < 800; ++i) long_text[i] = '7';
    long_text[800] = 0;
    auto t = parse_decimal(Bytes(reinterpret_cast<const u8*>(long_text), 800));
    EXPECT_EQ(t.num_digits, usize(768));
    EXPECT_TRUE(t.truncated);
    // The position counts all 800 integer digits, also those not stored, so the size of the number
    // is kept.
    EXPECT_EQ(t.decimal_point, 800);
}

namespace {
// Must start non-zero, or the generator would return zero for ever.
u64 rng = 0x0123456789ABCDEFull;
u64 next() {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return rng;
}
}  // namespace

// Eisel–Lemire and the decimal slow path are independent methods: wherever
// the first decides, both must give the same float.
TEST(float_parse, lemire_agrees_with_slow_path) {
    usize decided = 0;
    for (int i = 0; i < 20000; ++i) {
        // The random shift gives significands of all widths, not just those near 64 bits.
        u64 w = next() >> (next() % 64);
        i64 q = i64(next() % 700) - 350;
        char text[48];
        int n = snprintf(text, sizeof text, "%llue%lld", (unsigned long long)w, (long long)q);
        Bytes b(reinterpret_cast<const u8*>(text), usize(n));
        // A negative exponent in the result means that the method could not decide; such cases are
        // skipped.
        auto fast = dec2flt::lemire::compute_float<f64>(q, w);
        if (fast.e >= 0) {
            ++decided;
            EXPECT_EQ(fast, dec2flt::slow::parse_long_mantissa<f64>(b));
        }
        // Dividing by 8 brings the exponent to -43 to 43, close to the range of f32. The text has
        // to be written again with that exponent before the slow path reads it.
        auto fast32 = dec2flt::lemire::compute_float<f32>(q / 8, w);
        if (fast32.e >= 0) {
            n = snprintf(text, sizeof text, "%llue%lld", (unsigned long long)w, (long long)(q / 8));
            EXPECT_EQ(fast32, dec2flt::slow::parse_long_mantissa<f32>(Bytes(reinterpret_cast<const u8*>(text), usize(n))));
        }
    }
    // Without this bound the method could decline nearly everything and the test would still pass.
    // Only the f64 results are counted.
    EXPECT_TRUE(decided > 19000);
}

TEST(float_parse, error_texts) {
    ParseFloatError empty{FloatErrorKind::Empty}, invalid{FloatErrorKind::Invalid};
    EXPECT_EQ(render("{}"_f, empty), "cannot parse float from empty string"_s);
    EXPECT_EQ(render("{}"_f, invalid), "invalid float literal"_s);
    // The message has 21 characters, so a width of 22 adds one space: padding applies to the text
    // as a whole.
    EXPECT_EQ(render("{:>22}"_f, invalid), " invalid float literal"_s);
    EXPECT_EQ(render("{:?}"_f, invalid), "ParseFloatError { kind: Invalid }"_s);
    EXPECT_EQ(render("{:?}"_f, empty), "ParseFloatError { kind: Empty }"_s);
    EXPECT_EQ(render("{:#?}"_f, invalid), "ParseFloatError {\n    kind: Invalid,\n}"_s);
    EXPECT_EQ(empty.description(), "cannot parse float from empty string"_s);
    EXPECT_EQ(dec2flt::pfe_invalid(), invalid);
}

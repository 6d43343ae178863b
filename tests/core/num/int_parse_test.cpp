// Integer, bool and char parsing: every width, radix, sign and error kind.
#include "harness.hpp"

#include <quor/core/char/convert.hpp>
#include <quor/core/num.hpp>
#include <quor/core/str/parse_bool.hpp>

using namespace quor;
using namespace quor::test;
using core::num::from_str_radix;
using core::num::IntErrorKind;
using core::num::ParseIntError;

namespace {

// The outcome of a parse as text, so one table covers every width:
// the value in decimal, or the error kind's name.
template <class T>
Str outcome(Str s, u32 radix) {
    auto r = from_str_radix<T>(s, radix);
    if (r.is_err()) return render("{:?}"_f, r.error().kind());
    T v = r.value();
    // The sixteen-byte types get their digits from the loop below, and narrower ones go through
    // the library's own formatting.
    if constexpr (sizeof(T) == 16) {
        // Hand-made decimal for the 128-bit types.
        bool neg = v < 0;
        // Negating after the cast to u128 wraps modulo 2^128, so even the lowest i128 gets its
        // magnitude, 2^127, without signed overflow. For v = -1 the cast gives 2^128 - 1, and zero
        // minus that is 1.
        u128 m = neg ? u128(0) - u128(v) : u128(v);
        // Static because the returned Str points into it. The next call for the same type
        // overwrites the text, so a result must be used before then. The longest value needs 39
        // digits and a sign.
        static char buf[48];
        usize n = sizeof buf;
        // Digits come out lowest first and are stored from the end backwards. The body runs before
        // the test, so zero still yields one digit.
        do {
            buf[--n] = char('0' + m % 10);
            m /= 10;
        } while (m);
        if (neg) buf[--n] = '-';
        return Str::from_utf8_unchecked(buf + n, sizeof buf - n);
    } else {
        return render("{}"_f, v);
    }
}

// Lets a table row carry its integer type as a run-time value, which run() turns back into a
// template argument.
enum Ty : u8 { U8, U16, U32, U64, U128, I8, I16, I32, I64, I128, USIZE, ISIZE };

// ISIZE has no case of its own and is served by the default. A new enumerator needs its own case,
// or its rows would be parsed as isize.
Str run(Ty t, Str s, u32 radix) {
    switch (t) {
        case U8: return outcome<u8>(s, radix);
        case U16: return outcome<u16>(s, radix);
        case U32: return outcome<u32>(s, radix);
        case U64: return outcome<u64>(s, radix);
        case U128: return outcome<u128>(s, radix);
        case I8: return outcome<i8>(s, radix);
        case I16: return outcome<i16>(s, radix);
        case I32: return outcome<i32>(s, radix);
        case I64: return outcome<i64>(s, radix);
        case I128: return outcome<i128>(s, radix);
        case USIZE: return outcome<usize>(s, radix);
        default: return outcome<isize>(s, radix);
    }
}

}  // namespace

TEST(int_parse, table) {
    struct Case { Ty ty; Str text; u32 radix; Str want; };
    // An overflow at an earlier digit wins over a bad character later on, but within one step the
    // bad character wins. So "99999999999x" overflows i32 before the x is reached, while "255x" as
    // u8 reports the x although 255 * 10 no longer fits. A lone sign is an invalid digit, not an
    // empty text, and unsigned types reject a minus even before zero. The characters @, [, ` and {
    // are the direct neighbours of the ASCII letter ranges.
    const Case cases[] = {
        // errors, in their order of precedence
        {U8, "", 10, "Empty"}, {I64, "", 2, "Empty"}, {U8, "+", 10, "InvalidDigit"}, {I8, "-", 10, "InvalidDigit"},
        {U32, "-0", 10, "InvalidDigit"}, {U32, "-1", 10, "InvalidDigit"}, {U8, "+0", 10, "0"}, {I8, "-0", 10, "0"},
        {I32, "1 ", 10, "InvalidDigit"}, {I32, " 1", 10, "InvalidDigit"}, {I32, "１", 10, "InvalidDigit"},
        {I32, "++1", 10, "InvalidDigit"}, {I32, "-+1", 10, "InvalidDigit"}, {U64, "1_000", 10, "InvalidDigit"},
        {I32, "99999999999x", 10, "PosOverflow"}, {I32, "9x", 10, "InvalidDigit"},
        {I32, "-99999999999x", 10, "NegOverflow"}, {U8, "2560", 10, "PosOverflow"}, {U8, "255x", 10, "InvalidDigit"},
        // the limits of every width
        {I8, "-128", 10, "-128"}, {I8, "127", 10, "127"}, {I8, "128", 10, "PosOverflow"}, {I8, "-129", 10, "NegOverflow"},
        {U8, "255", 10, "255"}, {U8, "256", 10, "PosOverflow"}, {U16, "65535", 10, "65535"},
        {U16, "65536", 10, "PosOverflow"}, {I16, "-32768", 10, "-32768"}, {I16, "32768", 10, "PosOverflow"},
        {U32, "4294967295", 10, "4294967295"}, {U32, "4294967296", 10, "PosOverflow"},
        {I32, "-2147483648", 10, "-2147483648"}, {I32, "-2147483649", 10, "NegOverflow"},
        {U64, "18446744073709551615", 10, "18446744073709551615"}, {U64, "18446744073709551616", 10, "PosOverflow"},
        {I64, "-9223372036854775808", 10, "-9223372036854775808"}, {I64, "9223372036854775808", 10, "PosOverflow"},
        {USIZE, "18446744073709551615", 10, "18446744073709551615"}, {ISIZE, "-9223372036854775809", 10, "NegOverflow"},
        {U128, "340282366920938463463374607431768211455", 10, "340282366920938463463374607431768211455"},
        {U128, "340282366920938463463374607431768211456", 10, "PosOverflow"},
        {I128, "-170141183460469231731687303715884105728", 10, "-170141183460469231731687303715884105728"},
        {I128, "170141183460469231731687303715884105728", 10, "PosOverflow"},
        {I128, "-170141183460469231731687303715884105729", 10, "NegOverflow"},
        // radixes and digits
        {U8, "ff", 16, "255"}, {U8, "FF", 16, "255"}, {U8, "fF", 16, "255"}, {U8, "z", 36, "35"}, {U8, "Z", 36, "35"},
        {U8, "9", 8, "InvalidDigit"}, {U8, "a", 10, "InvalidDigit"}, {U8, "g", 16, "InvalidDigit"},
        {U8, "11111111", 2, "255"}, {U8, "100000000", 2, "PosOverflow"}, {U8, "2", 2, "InvalidDigit"},
        {I8, "-10000000", 2, "-128"}, {I8, "-10000001", 2, "NegOverflow"}, {U16, "zz", 36, "1295"},
        {U64, "3w5e11264sgsf", 36, "18446744073709551615"}, {U64, "3w5e11264sgsg", 36, "PosOverflow"},
        {I64, "-1y2p0ij32e8e8", 36, "-9223372036854775808"}, {U32, "0000000000000000000001", 10, "1"},
        {I16, "+0x10", 16, "InvalidDigit"}, {U32, "[", 36, "InvalidDigit"}, {U32, "@", 36, "InvalidDigit"},
        {U32, "`", 36, "InvalidDigit"}, {U32, "{", 36, "InvalidDigit"}, {U8, "é", 36, "InvalidDigit"},
    };
    for (const Case& c : cases) {
        Str got = run(c.ty, c.text, c.radix);
        // Passing rows report nothing. On a mismatch the first check fails on purpose to print the
        // input; for a row whose text is empty it holds, and only the second check reports.
        if (got != c.want) {
            EXPECT_EQ(c.text, ""_s);  // names the failing case
            EXPECT_EQ(got, c.want);
        }
    }
}

namespace {

// A model of the text of v in any radix, for the round trip.
template <class T>
Str model_text(T v, u32 radix) {
    // Radix 2 is the longest case, with 128 digits and a sign. The buffer is static because the
    // returned Str points into it, so each call for the same type replaces the previous text.
    static char buf[160];
    bool neg = v < 0;
    // The cast sign-extends narrow types before the wrapping subtraction: an i8 of -128 becomes
    // 2^128 - 128, and its magnitude comes out as 128.
    u128 m = neg ? u128(0) - u128(v) : u128(v);
    usize n = sizeof buf;
    do {
        u32 d = u32(m % radix);
        // The case follows the parity of the position, so neighbouring letters differ. For 255 in
        // radix 16, n is 160 and gives 'F', then 159 gives 'f', and the digits read "fF".
        char letter_a = (n & 1) ? 'a' : 'A';  // both letter cases
        --n;
        buf[n] = char(d < 10 ? '0' + d : letter_a + d - 10);
        m /= radix;
    } while (m);
    // Non-negative multiples of three get an explicit plus, so the optional sign is covered too:
    // in radix 10, 9 becomes "+9", 10 stays "10" and 0 becomes "+0".
    if (neg) buf[--n] = '-';
    else if (v % 3 == 0) buf[--n] = '+';
    return Str::from_utf8_unchecked(buf + n, sizeof buf - n);
}

// The fixed seed makes the sequence the same on each run. The state must not be zero, since the
// shifts and xors would then yield zero forever. All round_trip calls draw from it in turn, so
// reordering them changes the values each width sees.
u64 rng = 88172645463325252ull;
u64 next() {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return rng;
}

// Writes random values with model_text in random radixes and expects from_str_radix to give the
// same values back.
template <class T>
void round_trip(usize count) {
    for (usize i = 0; i < count; ++i) {
        u128 raw = (u128(next()) << 64) | next();
        // The remainder keeps the shift at 127 or less, as shifting a u128 by its full width is
        // undefined.
        raw >>= next() % 128;  // every magnitude
        // Keeps only the low bits that fit T, so signed types get negative values as well: a raw
        // 0xFF becomes -1 as i8.
        T v = static_cast<T>(raw);
        // The remainder is 0 to 34, which gives radixes 2 to 36, the whole accepted range.
        u32 radix = 2 + u32(next() % 35);
        Str text = model_text(v, radix);
        auto r = from_str_radix<T>(text, radix);
        // model_text writes at least one digit, so comparing it with the empty text is sure to
        // fail and prints the input that went wrong.
        if (!(r.is_ok() && r.value() == v)) EXPECT_EQ(text, ""_s);
        // A second route without model_text: the library formats the value in decimal and parse
        // reads it back. It is limited to 64 bits, like the formatting in outcome().
        if constexpr (sizeof(T) <= 8) {
            auto d = render("{}"_f, v).template parse<T>();
            EXPECT_TRUE(d.is_ok() && d.value() == v);
        }
    }
}

}  // namespace

TEST(int_parse, round_trip_every_width) {
    round_trip<u8>(3000);
    round_trip<i8>(3000);
    round_trip<u16>(3000);
    round_trip<i16>(3000);
    round_trip<u32>(3000);
    round_trip<i32>(3000);
    round_trip<u64>(3000);
    round_trip<i64>(3000);
    round_trip<u128>(3000);
    round_trip<i128>(3000);
}

// Every 16-bit text of decimal digits agrees with a plain model.
TEST(int_parse, every_u16_and_i16) {
    // Running past 65535 covers both the accepted values and the first few thousand rejected ones.
    for (u32 v = 0; v < 70000; ++v) {
        Str t = render("{}"_f, v);
        auto r = t.parse<u16>();
        EXPECT_TRUE(v <= 65535 ? r.is_ok() && r.value() == v : r.is_err() && r.error().kind() == IntErrorKind::PosOverflow);
        Str n = render("-{}"_f, v);
        auto s = n.parse<i16>();
        // The negative side reaches one further than the positive, so "-32768" must parse and
        // "-32769" must not. Both sides are compared as i32, because negating the unsigned v would
        // wrap. For v = 0 the text is "-0", which must give 0.
        EXPECT_TRUE(v <= 32768 ? s.is_ok() && i32(s.value()) == -i32(v)
                               : s.is_err() && s.error().kind() == IntErrorKind::NegOverflow);
    }
}

TEST(int_parse, radix_panics) {
    // The text is empty here, yet the radix panic is expected rather than an Empty error, so the
    // radix has to be checked before the text.
    EXPECT_PANIC((void)from_str_radix<u8>("", 1), "from_str_radix_int: must lie in the range `[2, 36]` - found 1");
    EXPECT_PANIC((void)from_str_radix<i64>("1", 37), "from_str_radix_int: must lie in the range `[2, 36]` - found 37");
    EXPECT_PANIC((void)from_str_radix<u128>("1", 0), "found 0");
}

TEST(int_parse, non_zero_types) {
    using core::num::NonZeroU8;
    using core::num::NonZeroI32;
    // Zero is judged by the parsed value, not the spelling, so "00" is refused like "0". Overflow
    // and empty input keep the error kinds of the plain integer types.
    EXPECT_EQ(Str("0").parse<NonZeroU8>().unwrap_err().kind(), IntErrorKind::Zero);
    EXPECT_EQ(Str("00").parse<NonZeroI32>().unwrap_err().kind(), IntErrorKind::Zero);
    EXPECT_EQ(Str("256").parse<NonZeroU8>().unwrap_err().kind(), IntErrorKind::PosOverflow);
    EXPECT_EQ(Str("").parse<NonZeroU8>().unwrap_err().kind(), IntErrorKind::Empty);
    EXPECT_EQ(Str("-7").parse<NonZeroI32>().unwrap().get(), -7);
    EXPECT_EQ(render("{}"_f, Str("42").parse<NonZeroU8>().unwrap()), "42"_s);
}

TEST(int_parse, error_texts) {
    struct Case { IntErrorKind kind; Str debug; Str text; };
    const Case cases[] = {
        {IntErrorKind::Empty, "ParseIntError { kind: Empty }", "cannot parse integer from empty string"},
        {IntErrorKind::InvalidDigit, "ParseIntError { kind: InvalidDigit }", "invalid digit found in string"},
        {IntErrorKind::PosOverflow, "ParseIntError { kind: PosOverflow }", "number too large to fit in target type"},
        {IntErrorKind::NegOverflow, "ParseIntError { kind: NegOverflow }", "number too small to fit in target type"},
        {IntErrorKind::Zero, "ParseIntError { kind: Zero }", "number would be zero for non-zero type"},
    };
    for (const Case& c : cases) {
        ParseIntError e(c.kind);
        EXPECT_EQ(render("{}"_f, e), c.text);
        EXPECT_EQ(e.description(), c.text);
        EXPECT_EQ(render("{:?}"_f, e), c.debug);
    }
    EXPECT_EQ(render("{:#?}"_f, ParseIntError(IntErrorKind::Zero)), "ParseIntError {\n    kind: Zero,\n}"_s);
    // The message has 29 characters, so a width of 32 puts three spaces before it; the bar marks
    // where the field ends.
    EXPECT_EQ(render("{:>32}|"_f, ParseIntError(IntErrorKind::InvalidDigit)), "   invalid digit found in string|"_s);
}

TEST(int_parse, try_from) {
    using core::num::try_from;
    using core::num::TryFromIntError;
    EXPECT_EQ(try_from<u8>(255).unwrap(), u8(255));
    EXPECT_TRUE(try_from<u8>(256).is_err());
    EXPECT_TRUE(try_from<u8>(-1).is_err());
    EXPECT_EQ(try_from<i8>(-128).unwrap(), i8(-128));
    EXPECT_TRUE(try_from<i8>(-129).is_err());
    // The casts on the arguments pick the source type. Here -1 must be refused instead of wrapping
    // to the largest u64.
    EXPECT_TRUE(try_from<u64>(i64(-1)).is_err());
    EXPECT_EQ(try_from<i64>(u64(9223372036854775807ull)).unwrap(), i64(9223372036854775807ll));
    EXPECT_TRUE(try_from<i64>(u64(9223372036854775808ull)).is_err());
    // All bits set would read as -1 in an i128, so the check must go by value and not by bit
    // pattern.
    EXPECT_TRUE(try_from<i128>(~u128(0)).is_err());
    EXPECT_EQ(try_from<u32>(i128(4294967295ll)).unwrap(), u32(4294967295u));
    EXPECT_EQ(render("{}"_f, TryFromIntError{}), "out of range integral type conversion attempted"_s);
    EXPECT_EQ(render("{:?}"_f, TryFromIntError{}), "TryFromIntError(())"_s);
    EXPECT_EQ(render("{:#?}"_f, TryFromIntError{}), "TryFromIntError(\n    (),\n)"_s);
}

TEST(bool_parse, exact_words_only) {
    using core::str::error::ParseBoolError;
    EXPECT_EQ(Str("true").parse<bool>().unwrap(), true);
    EXPECT_EQ(Str("false").parse<bool>().unwrap(), false);
    // Near misses in case, surrounding spaces and abbreviations are errors: nothing is trimmed or
    // folded.
    for (Str s : {Str("True"), Str("FALSE"), Str(""), Str(" true"), Str("true "), Str("1"), Str("t")})
        EXPECT_TRUE(s.parse<bool>().is_err());
    EXPECT_EQ(render("{}"_f, ParseBoolError{}), "provided string was not `true` or `false`"_s);
    EXPECT_EQ(render("{:?}"_f, ParseBoolError{}), "ParseBoolError"_s);
    EXPECT_EQ(ParseBoolError::description(), "failed to parse bool"_s);
}

TEST(char_parse, one_character) {
    using core::char_::convert::CharErrorKind;
    using core::char_::convert::ParseCharError;
    // The limit is one character, not one byte: these four take one, two, three and four bytes in
    // UTF-8.
    EXPECT_TRUE(Str("a").parse<Char>().value() == U'a');
    EXPECT_TRUE(Str("é").parse<Char>().value() == U'é');
    EXPECT_TRUE(Str("€").parse<Char>().value() == U'€');
    EXPECT_TRUE(Str("😀").parse<Char>().value() == U'😀');
    // (Char has no Debug form here, so the errors are taken by hand.)
    auto kind_of = [](Str s) {
        auto r = s.parse<Char>();
        // A successful parse gives an empty Option, so it cannot pass for either error kind below.
        return r.is_err() ? Option<CharErrorKind>(r.error().kind()) : Option<CharErrorKind>();
    };
    EXPECT_EQ(kind_of(""), Option<CharErrorKind>(CharErrorKind::EmptyString));
    EXPECT_EQ(kind_of("ab"), Option<CharErrorKind>(CharErrorKind::TooManyChars));
    EXPECT_EQ(kind_of("é "), Option<CharErrorKind>(CharErrorKind::TooManyChars));
    EXPECT_EQ(render("{}"_f, ParseCharError(CharErrorKind::EmptyString)), "cannot parse char from empty string"_s);
    EXPECT_EQ(render("{}"_f, ParseCharError(CharErrorKind::TooManyChars)), "too many characters in string"_s);
    EXPECT_EQ(render("{:?}"_f, ParseCharError(CharErrorKind::EmptyString)), "ParseCharError { kind: EmptyString }"_s);
}

TEST(char_parse, conversions_and_digits) {
    using namespace core::char_;
    EXPECT_TRUE(convert::try_from_u32(0x10FFFF).value() == Char(0x10FFFF));
    EXPECT_TRUE(convert::try_from_u32(0xD7FF).value() == Char(0xD7FF));
    // Both ends of the surrogate range, the first value past the last code point, and the largest
    // u32.
    for (u32 v : {0xD800u, 0xDFFFu, 0x110000u, 0xFFFFFFFFu}) EXPECT_TRUE(convert::try_from_u32(v).is_err());
    // U+00FF is the last character that fits a byte, and U+0100 on the next line is the first that
    // does not.
    EXPECT_EQ(try_into_u8(U'ÿ').unwrap(), u8(0xFF));
    EXPECT_TRUE(try_into_u8(U'Ā').is_err());
    EXPECT_EQ(render("{}"_f, convert::CharTryFromError{}), "converted integer out of range for `char`"_s);
    EXPECT_EQ(render("{:?}"_f, convert::CharTryFromError{}), "CharTryFromError(())"_s);
    EXPECT_EQ(render("{}"_f, TryFromCharError{}), "unicode code point out of range"_s);
    EXPECT_EQ(to_digit(U'7', 8), Option<u32>(7u));
    EXPECT_EQ(to_digit(U'8', 8), Option<u32>());
    // Letters count on from ten, so Z is 10 + 25 = 35. The full-width letter below is no digit
    // even in radix 36.
    EXPECT_EQ(to_digit(U'Z', 36), Option<u32>(35u));
    EXPECT_EQ(to_digit(U'a', 10), Option<u32>());
    EXPECT_EQ(to_digit(U'ａ', 36), Option<u32>());
    EXPECT_PANIC((void)to_digit(U'1', 37), "to_digit: radix is too high (maximum 36)");
}

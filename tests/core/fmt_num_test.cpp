// Integer and pointer text forms against an independent model, swept over
// every 8- and 16-bit value and random wide values.
#include "harness.hpp"

#include <limits>

using namespace quor;
using namespace quor::test;
using core::fmt::Formatter;

namespace {

// ---- a simple reference formatter --------------------------------------

enum class Kind { Dec, Debug, DebugLowerHex, DebugUpperHex, LowerHex, UpperHex, Octal, Binary, LowerExp, UpperExp };

// Holds the options of one placeholder as the model reads them. CASE fills it with designated
// initializers, which C++ requires in member order, so reordering these members breaks the rows
// below. A member left out keeps the default given here; kind has none and has to be named.
struct Spec {
    Kind kind;
    Char fill = U' ';
    // The model treats 0 like '>', because numbers are right-aligned by default.
    char align = 0;  // '<', '>', '^', or 0 for the default
    i64 width = -1;  // -1: none
    bool plus = false;
    bool zero = false;
    bool alt = false;
    // Read for the two exponent forms; the other forms ignore it.
    i64 precision = -1;  // -1: none
};

// Keeps two views of one number, since decimal and exponent forms print a sign and a magnitude
// while hex, octal and binary print the bit pattern. For i8(-1) the magnitude is 1 and the bits
// are 0xff.
struct Value {
    bool negative;
    u128 magnitude;
    u128 bits;  // two's complement in the value's own width
};

// Splits v into sign, magnitude and bits using unsigned 128-bit arithmetic, so the minimum of a
// signed type needs no special case: i8(-128) has raw 0x80, ~raw & mask is 0x7f, and adding 1
// gives 128, which i8 itself could not hold.
template <class T>
Value value_of(T v) {
    constexpr unsigned width = sizeof(T) * 8;
    // Shifting a 128-bit value by 128 is undefined, so the full-width mask is made separately.
    u128 mask = width == 128 ? ~u128(0) : (u128(1) << width) - 1;
    bool negative = v < T(0);
    // Converting a negative value to u128 sign-extends it; the mask cuts the copies of the sign
    // bit back to the type's own width.
    u128 raw = u128(v) & mask;
    // The magnitude of a negative value is 2^width minus its bits.
    return {negative, negative ? (~raw & mask) + 1 : raw, raw};
}

// A fixed buffer for the expected text. No push checks the length, so the text of a new row has to
// fit in 600 bytes; the longest digit string built here is the 128 binary digits of a 128-bit
// value.
struct Text {
    char data[600];
    usize len = 0;
    void push(char c) { data[len++] = c; }
    void push(Str s) {
        for (char c : s) push(c);
    }
    // Encodes the character as UTF-8, because a fill may take several bytes: é takes two.
    // push_repeat counts characters, not bytes, which is how widths are measured.
    void push_char(Char c) {
        u8 buf[4];
        usize n = core::fmt::encode_utf8_raw(c, buf);
        for (usize i = 0; i < n; ++i) push(static_cast<char>(buf[i]));
    }
    void push_repeat(Char c, usize n) {
        for (usize i = 0; i < n; ++i) push_char(c);
    }
    Str str() const { return Str::from_utf8_unchecked(data, len); }
};

// Digits of n in `base`, most significant first.
Text digits_of(u128 n, unsigned base, bool upper) {
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Room for the longest case, 128 digits in base 2.
    char rev[130];
    usize k = 0;
    // The body runs once even for zero, giving "0" rather than an empty string. Digits come out
    // least significant first: 26 in base 16 yields 'a', then '1', and the loop below reverses
    // them to "1a".
    do {
        rev[k++] = alphabet[unsigned(n % base)];
        n /= base;
    } while (n != 0);
    Text t;
    while (k > 0) t.push(rev[--k]);
    return t;
}

// Mantissa and exponent of the exponent form, without sign.
Text exp_body(u128 magnitude, i64 precision, bool upper) {
    // Works on the decimal string rather than on the number. For 1250 with precision 1 the digits
    // are "1250", exponent is 3 and sig is 3; two digits are kept, the next one is '5', so "12"
    // becomes "13" and the text is "1.3e3".
    Text d = digits_of(magnitude, 10, false);
    usize exponent = d.len - 1;
    // The significant digits, without trailing zeros. The loop below stops at one digit so that
    // zero keeps its '0'.
    usize sig = d.len;
    while (sig > 1 && d.data[sig - 1] == '0') --sig;
    // Digits after the point, and the digits kept (rounded half up).
    usize frac = precision < 0 ? sig - 1 : usize(precision);
    // Must hold precision + 1 digits, or without a precision the significant digits of a u128,
    // which are at most 39.
    char kept[64] = {};
    usize n = frac + 1;
    // A precision beyond the significant digits is filled with zeros: 5 with precision 2 gives
    // "5.00".
    for (usize i = 0; i < n; ++i) kept[i] = i < sig ? d.data[i] : '0';
    // The first dropped digit decides the rounding alone, since half rounds up. When n reaches
    // sig, nothing but zeros is dropped.
    if (n < sig && d.data[n] >= '5') {
        // Carries leftwards over nines. For 999 with precision 1, kept "99" turns into "00" and i
        // reaches 0, so the first digit becomes '1' and the exponent goes from 2 to 3: "1.0e3".
        usize i = n;
        while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
        if (i == 0) {
            kept[0] = '1';  // 9.9 became 10.0: one more power of ten
            ++exponent;
        } else {
            ++kept[i - 1];
        }
    }
    Text t;
    t.push(kept[0]);
    if (frac > 0) {
        t.push('.');
        for (usize i = 1; i < n; ++i) t.push(kept[i]);
    }
    t.push(upper ? 'E' : 'e');
    Text e = digits_of(exponent, 10, false);
    t.push(e.str());
    return t;
}

// Builds the expected text from sign, prefix and digits, then places the padding. The debug forms
// are first mapped to their plain counterparts, as integers print the same in both.
Text model(const Value& v, const Spec& s) {
    Kind kind = s.kind;
    if (kind == Kind::Debug) kind = Kind::Dec;
    if (kind == Kind::DebugLowerHex) kind = Kind::LowerHex;
    if (kind == Kind::DebugUpperHex) kind = Kind::UpperHex;

    Str sign = "";
    Str prefix = "";
    Text body;
    // A minus sign belongs to the decimal and exponent forms alone; in the other forms the bits
    // already show a negative value. A requested plus still applies there, even to negative
    // values.
    bool decimal = kind == Kind::Dec || kind == Kind::LowerExp || kind == Kind::UpperExp;
    if (decimal && v.negative)
        sign = "-";
    else if (s.plus)
        sign = "+";
    switch (kind) {
        case Kind::Dec: body = digits_of(v.magnitude, 10, false); break;
        case Kind::LowerHex: body = digits_of(v.bits, 16, false), prefix = "0x"; break;
        case Kind::UpperHex: body = digits_of(v.bits, 16, true), prefix = "0x"; break;
        case Kind::Octal: body = digits_of(v.bits, 8, false), prefix = "0o"; break;
        case Kind::Binary: body = digits_of(v.bits, 2, false), prefix = "0b"; break;
        case Kind::LowerExp: body = exp_body(v.magnitude, s.precision, false); break;
        case Kind::UpperExp: body = exp_body(v.magnitude, s.precision, true); break;
        default: break;
    }
    // Decimal and exponent forms have no prefix to begin with, so the alternate flag does not
    // change them.
    if (!s.alt) prefix = "";
    // Sign, prefix and digits are ASCII, so this byte count is also the number of characters that
    // the width is compared with.
    usize len = sign.len() + prefix.len() + body.len;
    Text out;
    if (s.width < 0 || usize(s.width) <= len) {
        out.push(sign), out.push(prefix), out.push(body.str());
    } else if (s.zero) {
        // Zeros go between the prefix and the digits, and both fill and alignment are ignored: 7
        // under {:*<05} is "00007", and 5 under {:+08} is "+0000005".
        out.push(sign), out.push(prefix);
        out.push_repeat(U'0', usize(s.width) - len);
        out.push(body.str());
    } else {
        usize pad = usize(s.width) - len;
        // When centring an odd amount of padding, the extra character goes after the text: a pad
        // of 5 puts 2 before and 3 behind.
        usize before = s.align == '<' ? 0 : s.align == '^' ? pad / 2 : pad;
        out.push_repeat(s.fill, before);
        out.push(sign), out.push(prefix), out.push(body.str());
        out.push_repeat(s.fill, pad - before);
    }
    return out;
}

// Reports a mismatch in two steps: EXPECT_EQ shows both texts, then a second message names the
// format string. The line number is the same for all rows, so the format string is what identifies
// the failing one.
bool check(Str got, const Text& want, const char* format) {
    if (got == want.str()) return true;
    Str f = Str::from_utf8_unchecked(format, __builtin_strlen(format));
    EXPECT_EQ(got, want.str());
    report_failure(__FILE__, __LINE__, core::fmt::format_args("  with format {}"_f, f).get());
    return false;
}

// Expects v, m and ok in the enclosing function, and a string literal as fmt because _f is pasted
// onto it. Once ok is false, && skips the remaining rows without rendering them.
#define CASE(fmt, ...) ok = ok && check(render(fmt##_f, v), model(m, Spec{__VA_ARGS__}), fmt);

// Every form with plain options; returns false at the first mismatch.
template <class T>
bool check_plain_forms(T v) {
    const Value m = value_of(v);
    bool ok = true;
    // A row states its options twice, as format text and as a Spec, so an edit to one needs the
    // same edit to the other.
    CASE("{}", .kind = Kind::Dec)
    CASE("{:?}", .kind = Kind::Debug)
    CASE("{:x}", .kind = Kind::LowerHex)
    CASE("{:X}", .kind = Kind::UpperHex)
    CASE("{:o}", .kind = Kind::Octal)
    CASE("{:b}", .kind = Kind::Binary)
    CASE("{:e}", .kind = Kind::LowerExp)
    CASE("{:E}", .kind = Kind::UpperExp)
    CASE("{:x?}", .kind = Kind::DebugLowerHex)
    CASE("{:#X?}", .kind = Kind::DebugUpperHex, .alt = true)
    CASE("{:+08}", .kind = Kind::Dec, .width = 8, .plus = true, .zero = true)
    CASE("{:#06x}", .kind = Kind::LowerHex, .width = 6, .zero = true, .alt = true)
    CASE("{:.1e}", .kind = Kind::LowerExp, .precision = 1)
    return ok;
}

// Width, fill, alignment, sign, zero padding and the alternate flag in
// combination, for every form.
template <class T>
bool check_option_combinations(T v) {
    const Value m = value_of(v);
    bool ok = true;
    // Values longer than a row's width take the unpadded path, so the narrow widths exercise both
    // outcomes. In {:+^8} the '+' stands before an alignment and is therefore the fill, not the
    // sign flag, which is why plus stays unset.
    CASE("{:+}", .kind = Kind::Dec, .plus = true)
    CASE("{:#}", .kind = Kind::Dec, .alt = true)
    CASE("{:5}", .kind = Kind::Dec, .width = 5)
    CASE("{:<5}", .kind = Kind::Dec, .align = '<', .width = 5)
    CASE("{:^6}", .kind = Kind::Dec, .align = '^', .width = 6)
    CASE("{:*>7}", .kind = Kind::Dec, .fill = U'*', .align = '>', .width = 7)
    CASE("{:é^9}", .kind = Kind::Dec, .fill = U'é', .align = '^', .width = 9)
    CASE("{:05}", .kind = Kind::Dec, .width = 5, .zero = true)
    CASE("{:*<05}", .kind = Kind::Dec, .fill = U'*', .align = '<', .width = 5, .zero = true)
    CASE("{:+^8}", .kind = Kind::Dec, .fill = U'+', .align = '^', .width = 8)
    CASE("{:+9?}", .kind = Kind::Debug, .width = 9, .plus = true)
    CASE("{:_<6x?}", .kind = Kind::DebugLowerHex, .fill = U'_', .align = '<', .width = 6)
    CASE("{:#x}", .kind = Kind::LowerHex, .alt = true)
    CASE("{:#010x}", .kind = Kind::LowerHex, .width = 10, .zero = true, .alt = true)
    CASE("{:+x}", .kind = Kind::LowerHex, .plus = true)
    CASE("{:^#9x}", .kind = Kind::LowerHex, .align = '^', .width = 9, .alt = true)
    CASE("{:#X}", .kind = Kind::UpperHex, .alt = true)
    CASE("{:08X}", .kind = Kind::UpperHex, .width = 8, .zero = true)
    CASE("{:<#7X}", .kind = Kind::UpperHex, .align = '<', .width = 7, .alt = true)
    CASE("{:#o}", .kind = Kind::Octal, .alt = true)
    CASE("{:#8o}", .kind = Kind::Octal, .width = 8, .alt = true)
    CASE("{:<#08o}", .kind = Kind::Octal, .align = '<', .width = 8, .zero = true, .alt = true)
    CASE("{:#b}", .kind = Kind::Binary, .alt = true)
    CASE("{:#012b}", .kind = Kind::Binary, .width = 12, .zero = true, .alt = true)
    CASE("{:>10b}", .kind = Kind::Binary, .align = '>', .width = 10)
    CASE("{:+b}", .kind = Kind::Binary, .plus = true)
    CASE("{:.0e}", .kind = Kind::LowerExp, .precision = 0)
    CASE("{:.2e}", .kind = Kind::LowerExp, .precision = 2)
    CASE("{:.5E}", .kind = Kind::UpperExp, .precision = 5)
    CASE("{:+e}", .kind = Kind::LowerExp, .plus = true)
    CASE("{:010e}", .kind = Kind::LowerExp, .width = 10, .zero = true)
    CASE("{:+010.1e}", .kind = Kind::LowerExp, .width = 10, .plus = true, .zero = true, .precision = 1)
    CASE("{:>12e}", .kind = Kind::LowerExp, .align = '>', .width = 12)
    CASE("{:*^9.1E}", .kind = Kind::UpperExp, .fill = U'*', .align = '^', .width = 9, .precision = 1)
    CASE("{:<8e}", .kind = Kind::LowerExp, .align = '<', .width = 8)
    return ok;
}

#undef CASE

// A small deterministic generator (xorshift64*).
struct Rng {
    // Must not be zero, since xorshift would then yield zero forever. The fixed seed gives a new
    // Rng the same sequence each time.
    u64 state = 0x9E3779B97F4A7C15ull;
    u64 next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
    // Values of every bit length, so every digit count occurs.
    u64 any64() { return next() >> (next() % 64); }
    // The shift is 0 to 127, so at least the top bit of the raw value remains.
    u128 any128() {
        u128 v = (u128(next()) << 64) | next();
        return v >> (next() % 128);
    }
};

}  // namespace

TEST(num, every_8_bit_value) {
    for (int i = 0; i < 256; ++i) {
        // u8(i) covers 0 to 255, while i8(i - 128) covers -128 to 127.
        ASSERT_TRUE(check_plain_forms(u8(i)) && check_option_combinations(u8(i)));
        ASSERT_TRUE(check_plain_forms(i8(i - 128)) && check_option_combinations(i8(i - 128)));
    }
}

TEST(num, every_16_bit_value) {
    for (int i = 0; i < 65536; ++i) {
        ASSERT_TRUE(check_plain_forms(u16(i)));
        ASSERT_TRUE(check_plain_forms(i16(i - 32768)));
    }
}

TEST(num, random_wide_values) {
    Rng rng;
    for (int i = 0; i < 3000; ++i) {
        u64 a = rng.any64();
        u128 b = rng.any128();
        ASSERT_TRUE(check_plain_forms(a) && check_option_combinations(a));
        ASSERT_TRUE(check_plain_forms(i64(a)) && check_option_combinations(i64(a)));
        ASSERT_TRUE(check_plain_forms(u32(a)) && check_plain_forms(i32(a)));
        ASSERT_TRUE(check_plain_forms(b) && check_option_combinations(b));
        ASSERT_TRUE(check_plain_forms(i128(b)) && check_option_combinations(i128(b)));
        // A value that any128 shifted by one or more is non-negative as i128, so i128(b) is
        // negative just for full-length values. Negating it brings in negative values with short
        // magnitudes too.
        ASSERT_TRUE(check_plain_forms(i128(0) - i128(b)));
    }
}

TEST(num, machine_word_and_long_long_are_64_bit_forms) {
    Rng rng;
    for (int i = 0; i < 500; ++i) {
        u64 a = rng.any64();
        // C++ keeps long and long long apart as types even at equal width, so a pass for u64 does
        // not prove that the other spellings work.
        ASSERT_TRUE(check_plain_forms(usize(a)) && check_plain_forms(isize(a)));
        ASSERT_TRUE(check_plain_forms((unsigned long long)a) && check_plain_forms((long long)a));
    }
}

TEST(num, edge_values) {
    struct Case {
        Str got;
        Str want;
    };
    // Each render is copied out before the next one overwrites it.
    static char store[64][80];
    // The next free row of store. A new case has to fit its 80 bytes and the total of 64 rows, as
    // keep checks neither.
    usize used = 0;
    auto keep = [&](Str s) {
        __builtin_memcpy(store[used], s.as_ptr(), s.len());
        return Str::from_utf8_unchecked(store[used++], s.len());
    };
    u128 u128_max = ~u128(0);
    i128 i128_min = i128(u128(1) << 127);
    // The largest power of ten that fits 64 bits. Its square, 10^38, still fits u128, so the rows
    // can test just below, at and above that length change.
    u128 ten_pow_19 = u128(10000000000000000000ull);
    // The expected texts are literals, so these rows do not depend on the model. Braced
    // initializers are evaluated in order, which lets each keep copy its text before the next
    // render.
    const Case cases[] = {
        {keep(render("{}"_f, i8(-128))), "-128"},
        {keep(render("{}"_f, i16(-32768))), "-32768"},
        {keep(render("{}"_f, i32(-2147483647 - 1))), "-2147483648"},
        {keep(render("{}"_f, i64(-9223372036854775807ll - 1))), "-9223372036854775808"},
        {keep(render("{}"_f, i128_min)), "-170141183460469231731687303715884105728"},
        {keep(render("{}"_f, u128_max)), "340282366920938463463374607431768211455"},
        {keep(render("{}"_f, ten_pow_19)), "10000000000000000000"},
        {keep(render("{}"_f, ten_pow_19 * ten_pow_19)), "100000000000000000000000000000000000000"},
        {keep(render("{}"_f, ten_pow_19 * ten_pow_19 - 1)), "99999999999999999999999999999999999999"},
        {keep(render("{}"_f, ten_pow_19 * ten_pow_19 + 7)), "100000000000000000000000000000000000007"},
        {keep(render("{}"_f, u128(1) << 83)), "9671406556917033397649408"},
        {keep(render("{}"_f, (u128(1) << 83) - 1)), "9671406556917033397649407"},
        {keep(render("{:x}"_f, i8(-1))), "ff"},
        {keep(render("{:#x}"_f, i8(-1))), "0xff"},
        {keep(render("{:#06x}"_f, i8(-1))), "0x00ff"},
        {keep(render("{:x}"_f, i128(-1))), "ffffffffffffffffffffffffffffffff"},
        {keep(render("{:b}"_f, i16(-2))), "1111111111111110"},
        {keep(render("{:o}"_f, u128_max)), "3777777777777777777777777777777777777777777"},
        {keep(render("{} {:x} {:X} {:o} {:b} {:e}"_f, 0, 0, 0, 0, 0, 0)), "0 0 0 0 0 0e0"},
        {keep(render("{:e}"_f, 1200)), "1.2e3"},
        {keep(render("{:.3e}"_f, 5)), "5.000e0"},
        {keep(render("{:.1e}"_f, 1250)), "1.3e3"},
        {keep(render("{:.1e}"_f, 999)), "1.0e3"},
        {keep(render("{:.0e}"_f, 123456)), "1e5"},
        {keep(render("{:+e}"_f, -5)), "-5e0"},
        {keep(render("{:E}"_f, u128_max)), "3.40282366920938463463374607431768211455E38"},
        {keep(render("{:e}"_f, ten_pow_19 * ten_pow_19)), "1e38"},
        {keep(render("{:.40e}"_f, 7)), "7.0000000000000000000000000000000000000000e0"},
        {keep(render("{:x?} {:X?} {:#x?}"_f, 255, 255, 255)), "ff FF 0xff"},
        {keep(render("{:+}"_f, true)), "true"},
        {keep(render("{:>6}|{:<6?}|"_f, true, false)), "  true|false |"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(num, pointers) {
    // The addresses are invented and merely printed; nothing dereferences them.
    int* p = reinterpret_cast<int*>(usize(0x1234abcd));
    const char* q = reinterpret_cast<const char*>(usize(0x10));
    EXPECT_EQ(render("{:p}"_f, p), "0x1234abcd"_s);
    EXPECT_EQ(render("{:?}"_f, p), "0x1234abcd"_s);
    // Without a width, the alternate form pads with zeros to 18 characters: "0x" plus 16 hex
    // digits. An explicit width replaces the 18, as the rows with 4 and 6 show.
    EXPECT_EQ(render("{:#p}"_f, p), "0x000000001234abcd"_s);
    EXPECT_EQ(render("{:#p}"_f, q).len(), usize(18));
    EXPECT_EQ(render("{:#4p}"_f, q), "0x10"_s);
    EXPECT_EQ(render("{:#6p}"_f, q), "0x0010"_s);
    EXPECT_EQ(render("{:>8p}|{:<8p}|"_f, q, q), "    0x10|0x10    |"_s);
    EXPECT_EQ(render("{:p}"_f, static_cast<void*>(nullptr)), "0x0"_s);
    EXPECT_EQ(render("{:#p}"_f, reinterpret_cast<void*>(~usize(0))), "0xffffffffffffffff"_s);
}

// The pointer form changes the options only for itself: the next value in
// the same Debug form sees the placeholder's own.
struct PointerThenNumber {
    const int* p;
    int n;
};
template <>
struct quor::core::fmt::Debug<PointerThenNumber> {
    static Result fmt(const PointerThenNumber& v, Formatter& f) {
        // The pointer goes first and shares f with the number, so any option it left changed would
        // show in the number's text.
        QUOR_TRY(Debug<const int*>::fmt(v.p, f));
        QUOR_TRY(f.write_str(" "));
        return Debug<int>::fmt(v.n, f);
    }
};

TEST(num, pointer_form_restores_options) {
    PointerThenNumber v{reinterpret_cast<const int*>(usize(0xab)), 255};
    EXPECT_EQ(render("{:x?}"_f, v), "0xab ff"_s);
    EXPECT_EQ(render("{:#?}"_f, v), "0x00000000000000ab 255"_s);
    // The width applies to each part: the pointer becomes "0x0ab" with zeros, and the number
    // becomes "  255" with spaces, after the one separating space.
    EXPECT_EQ(render("{:#5?}"_f, v), "0x0ab   255"_s);
}

TEST(num, debug_hex_reaches_nested_values) {
    Option<int> some = 255;
    // A negative i8 prints the bits of its own width, hence FF and not a longer run of F.
    Result<u8, i8> err = Err(i8(-1));
    int data[] = {10, 11};
    EXPECT_EQ(render("{:x?} {:X?} {:x?}"_f, some, err, Slice<int>(data)), "Some(ff) Err(FF) [a, b]"_s);
    // The alternate flag acts twice here: it spreads the Option over several lines and gives the
    // nested number its prefix.
    EXPECT_EQ(render("{:#x?}"_f, some), "Some(\n    0xff,\n)"_s);
}

namespace {
// 10^k - 1, 10^k and 10^k + 1 for every k that fits, and their negations
// for signed types: where digit counts change.
template <class T>
bool check_powers_of_ten() {
    constexpr T max = ::std::numeric_limits<T>::max();
    bool ok = true;
    T p = 1;
    for (;;) {
        // The arithmetic on small types is done in int, so T() brings it back. The test against
        // max keeps p + 1 within the type.
        const T around[] = {T(p - 1), p, T(p + (p < max ? 1 : 0))};
        for (T v : around) {
            ok = ok && check_plain_forms(v) && check_option_combinations(v);
            // Negation cannot overflow, because the values lie between 0 and max and the type's
            // minimum is not among them.
            if constexpr (::std::is_signed_v<T>) ok = ok && check_plain_forms(T(-v)) && check_option_combinations(T(-v));
        }
        // Tested before multiplying, so p never overflows. For i8, max / 10 is 12: 10 goes on to
        // 100, and 100 stops the loop.
        if (p > max / 10) break;
        p = T(p * 10);
    }
    return ok;
}
}  // namespace

TEST(num, powers_of_ten_and_their_neighbours) {
    EXPECT_TRUE(check_powers_of_ten<u8>());
    EXPECT_TRUE(check_powers_of_ten<i8>());
    EXPECT_TRUE(check_powers_of_ten<u16>());
    EXPECT_TRUE(check_powers_of_ten<i16>());
    EXPECT_TRUE(check_powers_of_ten<u32>());
    EXPECT_TRUE(check_powers_of_ten<i32>());
    EXPECT_TRUE(check_powers_of_ten<u64>());
    EXPECT_TRUE(check_powers_of_ten<i64>());
    EXPECT_TRUE(check_powers_of_ten<u128>());
    EXPECT_TRUE(check_powers_of_ten<i128>());
}

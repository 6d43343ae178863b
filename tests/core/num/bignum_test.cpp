// Big integers and Fp against plain machine arithmetic.
#include "harness.hpp"

#include <quor/core/num/bignum.hpp>
#include <quor/core/num/diy_float.hpp>

using namespace quor;
using namespace quor::test;
using core::num::bignum::Big32x40;
using core::num::bignum::tests::Big8x3;
using core::num::diy_float::Fp;

namespace {

// Must stay nonzero, or xorshift would return zero forever. The tests in this file share it, so
// the values one test sees depend on which tests drew from it before.
u64 rng = 0x9E3779B97F4A7C15ull;
u64 next() {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return rng;
}

// Digits are stored least significant first, so the loop runs from the end: 03, 02, 01 gives
// 0x010203.
u32 value(const Big8x3& b) {
    u32 v = 0;
    auto d = b.digits();
    for (usize i = d.len(); i > 0; --i) v = (v << 8) | d.get_unchecked(i - 1);
    return v;
}

}  // namespace

// Every operation of the 24-bit instance agrees with u32 arithmetic on
// random operands whose result fits.
TEST(bignum, big8x3_matches_u32) {
    for (int i = 0; i < 20000; ++i) {
        // Shifting by 40 to 63 leaves between 24 bits and 1 bit, so operands of one, two and three
        // digits all come up.
        u32 a = u32(next() >> (40 + next() % 24)), b = u32(next() >> (40 + next() % 24));
        if (a >= (1u << 24)) a >>= 1;
        if (b >= (1u << 24)) b >>= 1;
        Big8x3 x = Big8x3::from_u64(a), y = Big8x3::from_u64(b);
        EXPECT_EQ(value(x), a);
        EXPECT_EQ(x == y, a == b);
        EXPECT_EQ(x < y, a < b);
        EXPECT_EQ(x.is_zero(), a == 0);
        // __builtin_clz is undefined for zero, which is therefore handled apart. For 5 it returns
        // 29, giving a length of 3.
        EXPECT_EQ(x.bit_length(), usize(a ? 32 - __builtin_clz(a) : 0));
        usize bit = usize(next() % 24);
        EXPECT_EQ(x.get_bit(bit), bool((a >> bit) & 1));
        // The operations change their object in place, so each works on a copy and x stays intact
        // for the checks after it. The guards skip results over 24 bits, which would need a fourth
        // digit.
        if (a + b < (1u << 24)) EXPECT_EQ(value(Big8x3(x).add(y)), a + b);
        if (a >= b) EXPECT_EQ(value(Big8x3(x).sub(y)), a - b);
        u8 s = u8(next());
        if (u64(a) * s < (1u << 24)) EXPECT_EQ(value(Big8x3(x).mul_small(s)), a * s);
        if (a + s < (1u << 24)) EXPECT_EQ(value(Big8x3(x).add_small(s)), a + s);
        u8 m = u8(next() % 11), q = u8(next() % 10);
        // Computes x * m - y * q in one step. The product must fit and the difference must not be
        // negative, as the type is unsigned.
        if (u64(a) * m < (1u << 24) && u64(a) * m >= u64(b) * q)
            EXPECT_EQ(value(Big8x3(x).mul_sub_small(m, y, q)), a * m - b * q);
        u32 c = u32(next() >> (40 + next() % 24)) & 0xFFFFFF;
        // Random operands would hardly ever make the sum equal c, so every eighth round forces it
        // where the sum fits.
        if (i % 8 == 0) c = a + b < (1u << 24) ? a + b : c;  // ties
        auto order = x.cmp_sum(y, Big8x3::from_u64(c));
        // a + b may reach 25 bits here, so cmp_sum has to order correctly even when the sum itself
        // does not fit three digits.
        EXPECT_EQ(order < 0, a + b < c);
        EXPECT_EQ(order == 0, a + b == c);
        usize sh = usize(next() % 24);
        if ((u64(a) << sh) < (1u << 24)) EXPECT_EQ(value(Big8x3(x).mul_pow2(sh)), a << sh);
        // 5^10 is 9765625 and fits 24 bits; 5^11 is 48828125 and does not.
        usize e = usize(next() % 11);
        u64 p5 = 1;
        for (usize k = 0; k < e; ++k) p5 *= 5;
        if (u64(a) * p5 < (1u << 24)) EXPECT_EQ(value(Big8x3(x).mul_pow5(e)), u32(a * p5));
        if (u64(a) * b < (1u << 24)) {
            u8 digits[3] = {u8(b), u8(b >> 8), u8(b >> 16)};
            EXPECT_EQ(value(Big8x3(x).mul_digits(Slice<const u8>(digits))), a * b);
        }
        if (s != 0) {
            // div_rem_small leaves the quotient in the object and returns the remainder, unlike
            // div_rem, which writes both to its arguments.
            Big8x3 q = x;
            u8 r = q.div_rem_small(s);
            EXPECT_EQ(value(q), a / s);
            EXPECT_EQ(u32(r), a % s);
        }
        if (b != 0) {
            Big8x3 q, r;
            x.div_rem(y, q, r);
            EXPECT_EQ(value(q), a / b);
            EXPECT_EQ(value(r), a % b);
        }
    }
}

namespace {
// Joins two 64-bit halves as high * 2^64 + low.
Big32x40 from_u128(u128 v) {
    Big32x40 b = Big32x40::from_u64(u64(v >> 64));
    b.mul_pow2(64).add(Big32x40::from_u64(u64(v)));
    return b;
}
// Bits above 128 would be shifted out unnoticed, so the results compared through this must stay
// below 2^128.
u128 to_u128(const Big32x40& b) {
    u128 v = 0;
    auto d = b.digits();
    for (usize i = d.len(); i > 0; --i) v = (v << 32) | d.get_unchecked(i - 1);
    return v;
}
// Returns a value below 2^bits. Zero bits is a case of its own, since a shift by 128 is undefined.
u128 next128(int bits) {
    u128 v = (u128(next()) << 64) | next();
    return bits == 0 ? 0 : v >> (128 - bits);
}
}  // namespace

// Big32x40 works on two digits at a time, so odd and even digit counts,
// carries into a new digit and out of a pair all need values below 2^128
// of every length.
TEST(bignum, big32x40_matches_u128) {
    for (int i = 0; i < 20000; ++i) {
        // With a and b below 2^120, a * m is at most 10 times that and a + b is below 2^121, so
        // the u128 reference cannot overflow.
        u128 a = next128(int(next() % 121)), b = next128(int(next() % 121)), c = next128(int(next() % 122));
        Big32x40 x = from_u128(a), y = from_u128(b);
        EXPECT_TRUE(to_u128(x) == a);
        u32 s = u32(next());
        if ((a >> 96) == 0) EXPECT_TRUE(to_u128(Big32x40(x).mul_small(s)) == a * s);
        u32 m = u32(next() % 11), q = u32(next() % 10);
        if (a * m >= b * q) EXPECT_TRUE(to_u128(Big32x40(x).mul_sub_small(m, y, q)) == a * m - b * q);
        if (i % 8 == 0) c = a + b;
        auto order = x.cmp_sum(y, from_u128(c));
        EXPECT_EQ(order < 0, a + b < c);
        EXPECT_EQ(order == 0, a + b == c);
        usize e = usize(next() % 31);
        u128 p5 = 1;
        for (usize k = 0; k < e; ++k) p5 *= 5;
        u128 small = a >> 64;  // below 2^57: times 5^30 it stays below 2^127
        EXPECT_TRUE(to_u128(from_u128(small).mul_pow5(e)) == small * p5);
    }
}

TEST(bignum, big32x40_wide_results) {
    // 10^300 / 10^150 = 10^150 exactly, through powers of five and two.
    Big32x40 big = Big32x40::from_small(1);
    big.mul_pow5(300).mul_pow2(300);
    Big32x40 half = Big32x40::from_small(1);
    half.mul_pow5(150).mul_pow2(150);
    Big32x40 q, r;
    big.div_rem(half, q, r);
    EXPECT_TRUE(q == half);
    EXPECT_TRUE(r.is_zero());
    EXPECT_EQ(big.bit_length(), usize(997));  // floor(300 · log2 10) + 1
    // The top of the range: 2^1279 fits, 2^1280 does not.
    Big32x40 top = Big32x40::from_small(1);
    top.mul_pow2(1279);
    EXPECT_TRUE(top.get_bit(1279));
    EXPECT_EQ(top.bit_length(), usize(1280));
    // Dividing 2^1279 by 2^1279 − 1 gives quotient 1 and remainder 1, with operands that use the
    // full 40 digits.
    Big32x40 d = top, q2, r2;
    d.sub(Big32x40::from_small(1));  // 2^1279 − 1
    top.div_rem(d, q2, r2);
    EXPECT_TRUE(q2 == Big32x40::from_small(1));
    EXPECT_TRUE(r2 == Big32x40::from_small(1));
    Big32x40 t = top;
    t.add(d);  // 2^1280 − 1: the largest value
    EXPECT_EQ(t.digits().len(), usize(40));
    // Debug prints hex digits from the top. The first has no leading zeros, and the others are
    // padded to the full digit: eight characters for u32, two for u8.
    EXPECT_EQ(render("{:?}"_f, Big32x40::from_u64(0x100000002ull)), "0x1_00000002"_s);
    EXPECT_EQ(render("{:?}"_f, Big32x40::from_small(0)), "0x0"_s);
    EXPECT_EQ(render("{:?}"_f, Big8x3::from_u64(0x10203)), "0x1_02_03"_s);
}

namespace {
void div_by_zero() {
    Big32x40 q, r;
    Big32x40::from_small(1).div_rem(Big32x40(), q, r);
}
// The preprocessor splits macro arguments at commas inside braces, so Fp{f, e} could not stand
// bare in EXPECT_PANIC.
Fp shifted(u64 f, i16 e, i16 to) { return Fp{f, e}.normalize_to(to); }
}  // namespace

TEST(bignum, misuse_panics) {
    EXPECT_PANIC(Big32x40::from_small(1).sub(Big32x40::from_small(2)), "assertion failed: noborrow");
    EXPECT_PANIC(Big32x40::from_small(1).mul_pow2(40 * 32), "assertion failed: digits < 40");
    EXPECT_PANIC(Big8x3::from_small(1).mul_pow2(24), "assertion failed: digits < 3");
    EXPECT_PANIC((void)Big32x40::from_small(1).div_rem_small(0), "assertion failed: other > 0");
    EXPECT_PANIC(div_by_zero(), "assertion failed: !d.is_zero()");
    // 0x800000 * 2 is 2^24, whose carry needs a fourth digit.
    EXPECT_PANIC(Big8x3::from_u64(0x800000).mul_small(2), "index out of bounds");
    EXPECT_PANIC((void)Big8x3::from_u64(1u << 24), "index out of bounds");
}

TEST(diy_float, mul_rounds_the_128_bit_product) {
    for (int i = 0; i < 20000; ++i) {
        u64 a = next(), b = next();
        u128 p = u128(a) * b;
        // Adding the rounding bit cannot overflow: the high half of the largest product is 2^64 −
        // 2.
        u64 want = u64(p >> 64) + u64((p >> 63) & 1);  // round half up
        Fp r = Fp{a, -5}.mul(Fp{b, 7});
        EXPECT_EQ(r.f, want);
        // The exponents add up, and dropping the low 64 bits of the product adds 64 more: 66.
        EXPECT_EQ(r.e, i16(-5 + 7 + 64));
    }
}

TEST(diy_float, normalize) {
    for (int i = 0; i < 1000; ++i) {
        u64 f = next() >> (next() % 64);
        // __builtin_clzll is undefined for zero.
        if (f == 0) continue;
        Fp n = Fp{f, 10}.normalize();
        int lz = __builtin_clzll(f);
        EXPECT_EQ(n.f, f << lz);
        i16 e = i16(10 - lz);
        EXPECT_EQ(n.e, e);
        // Asking for the exponent it already has means a shift by zero, so nothing may change.
        Fp back = n.normalize_to(e);
        EXPECT_TRUE(back == n);
    }
    // 1 · 2^0 equals 8 · 2^-3. Going to a higher exponent would need a right shift, and shifting
    // bit 63 left would lose it; both must panic.
    EXPECT_EQ(shifted(1, 0, -3).f, u64(8));
    EXPECT_PANIC((void)shifted(1, 0, 1), "assertion failed: edelta >= 0");
    EXPECT_PANIC((void)shifted(u64(1) << 63, 0, -1), "assertion failed: `(left == right)`");
}

// Grisu's shortest digits as a number, and the writer of such numbers (a
// private header of the compiled library, inlined into grisu.cpp and the
// float text forms).
//
// The digit loop of Grisu emits the digits of plus1 (the widened upper
// bound) one by one and stops at the first position where the rest of
// plus1 is below delta1, the width of the widened interval. Whether it
// stops at a position only gets likelier further down, so the stopping
// position can be found without the loop: the position where delta1 itself
// begins is always a stop, and from there one only has to look upwards
// through the trailing zeros of the digits. This code computes that same
// position and the same arguments for the weeding step, with one 128-bit
// product for all digits of the fraction part.
#pragma once

#include <emmintrin.h>

#include <quor/core/num/flt2dec/strategy/grisu.hpp>

namespace quor::core::num::flt2dec::strategy::grisu::detail {

using decoder::Decoded;

/// 10^0 ... 10^19.
inline constexpr u64 POW10_U64[20] = {1ull,
                                      10ull,
                                      100ull,
                                      1000ull,
                                      10000ull,
                                      100000ull,
                                      1000000ull,
                                      10000000ull,
                                      100000000ull,
                                      1000000000ull,
                                      10000000000ull,
                                      100000000000ull,
                                      1000000000000ull,
                                      10000000000000ull,
                                      100000000000000ull,
                                      1000000000000000ull,
                                      10000000000000000ull,
                                      100000000000000000ull,
                                      1000000000000000000ull,
                                      10000000000000000000ull};

/// The upper half of a·b, rounded to nearest (Fp::mul on the significands).
inline u64 mul_round(u64 a, u64 b) { return static_cast<u64>((u128(a) * b + (u128(1) << 63)) >> 64); }

/// floor(log10 x) for x > 0.
inline u32 floor_log10(u32 x) {
    // 1233 / 4096 is log10 2 closely enough for every bit length up to 32.
    u32 t = (u32(32 - __builtin_clz(x)) * 1233) >> 12;
    return t - (x < POW10_U64[t]);
}

/// When 10^K divides x, replaces x by the quotient and returns true. x is
/// divisible by 10^K = 2^K · 5^K exactly when x times the inverse of 5^K
/// modulo 2^64, rotated right by K, is at most (2^64 − 1) / 10^K; that
/// value is then the quotient.
template <u32 K>
inline bool divide_exactly(u64& x) {
    constexpr u64 inverse = [] {
        u64 inv5 = 0xCCCCCCCCCCCCCCCDull;  // 5 · inv5 ≡ 1 (mod 2^64)
        u64 r = 1;
        for (u32 i = 0; i < K; ++i) r *= inv5;
        return r;
    }();
    constexpr u64 limit = ~u64(0) / POW10_U64[K];
    u64 r = x * inverse;
    r = (r >> K) | (r << (64 - K));
    if (r > limit) return false;
    x = r;
    return true;
}

/// Takes at most `cap` trailing decimal zeros off x (> 0); returns how many.
inline u32 strip_zeros(u64& x, u32 cap) {
    u32 t = 0;
    while (cap - t >= 8 && divide_exactly<8>(x)) t += 8;
    if (cap - t >= 4 && divide_exactly<4>(x)) t += 4;
    if (cap - t >= 2 && divide_exactly<2>(x)) t += 2;
    if (cap - t >= 1 && divide_exactly<1>(x)) t += 1;
    return t;
}

/// The largest t ≤ tmax with x mod 10^t ≤ lim (tmax ≤ 19); x becomes
/// x / 10^t.
inline u32 strip_within(u64& x, u64 lim, u32 tmax) {
    if (lim < 10) {
        // x mod 10^t ≤ lim: the last digit is at most lim and the t − 1
        // digits above it are zeros. The first test goes either way about
        // as often (random digits): no branch for it.
        u64 q = x / 10;
        bool last = (x - q * 10 <= lim) & (tmax > 0);
        x = last ? q : x;
        u32 t = last;
        if (last && tmax > 1 && x % 10 == 0) [[unlikely]]
            t += strip_zeros(x, tmax - 1);
        return t;
    }
    // Wide intervals (f32, the smallest subnormals): a position at a time,
    // with rest = x mod 10^t and x / 10^t built up digit by digit.
    u32 t = 0;
    u64 rest = 0, unit = 1;
    while (t < tmax) {
        u64 q = x / 10;
        u64 r = rest + unit * (x - q * 10);
        if (r > lim) break;
        rest = r;
        x = q;
        unit *= 10;
        ++t;
    }
    return t;
}

/// The weeding step of Grisu shortest: how many units to take off the last
/// digit so that it comes closest to v, or −1 when that cannot be proved.
/// All quantities are distances from plus1 in one unit (see
/// format_shortest_opt).
inline i32 weed(u64 remainder, u64 threshold, u64 plus1v, u64 ten_kappa, u64 ulp) {
    u64 plus1v_down = plus1v + ulp;  // plus1 − (v − 1 ulp)
    u64 plus1v_up = plus1v - ulp;    // plus1 − (v + 1 ulp)
    u64 plus1w = remainder;
    i32 steps = 0;
    while (plus1w < plus1v_up && threshold - plus1w >= ten_kappa &&
           (plus1w + ten_kappa < plus1v_up || plus1v_up - plus1w >= plus1w + ten_kappa - plus1v_up)) {
        ++steps;
        plus1w += ten_kappa;
    }
    // If the same step would also be taken towards v − 1 ulp, two candidates
    // are equally plausible and only the exact method can tell.
    if (plus1w < plus1v_down && threshold - plus1w >= ten_kappa &&
        (plus1w + ten_kappa < plus1v_down || plus1v_down - plus1w >= plus1w + ten_kappa - plus1v_down))
        return -1;
    if (2 * ulp <= plus1w && plus1w <= threshold - 4 * ulp) return steps;
    return -1;
}

/// weed() for a last digit in the fraction part, where the unit of the
/// last digit is one = 2^e: the steps follow from two shifts instead of a
/// loop. Stepping from plus1w to plus1w + one is taken while it stays
/// inside the interval (plus1w + one ≤ threshold) and brings the candidate
/// closer to v + 1 ulp (2 · plus1w + one ≤ 2 · plus1v_up, that is
/// plus1v_up − plus1w ≥ one / 2); both tests only get harder with each step.
inline i32 weed_fraction(u64 remainder, u64 threshold, u64 plus1v, unsigned e, u64 ulp) {
    u64 one = u64(1) << e, half = one >> 1;
    u64 plus1v_down = plus1v + ulp;
    u64 plus1v_up = plus1v - ulp;
    u64 by_threshold = (threshold - remainder) >> e;
    u64 by_closeness = plus1v_up > remainder ? (plus1v_up - remainder + half) >> e : 0;
    u64 steps = by_threshold < by_closeness ? by_threshold : by_closeness;
    u64 plus1w = remainder + steps * one;
    // The same step towards v − 1 ulp: two candidates equally plausible.
    if (plus1w + one <= threshold && plus1v_down >= plus1w && plus1v_down - plus1w >= half) return -1;
    if (2 * ulp <= plus1w && plus1w <= threshold - 4 * ulp) return static_cast<i32>(steps);
    return -1;
}

/// Shortest digits as the number `digits` of `len` decimal digits (no
/// leading zero); the value is 0.digits × 10^exp. len is 0 when Grisu gave up.
struct Shortest {
    u64 digits;
    u32 len;
    i16 exp;
};

/// Grisu shortest on a decoded float whose mant + plus is below 2^61 (the
/// caller checks the preconditions of format_shortest_opt). Gives up (len
/// 0) when Grisu does, or when the digits would not fit 64 bits (never for
/// the significands of f32 and f64).
[[gnu::always_inline]] inline Shortest shortest(u64 mant, u64 dminus, u64 dplus, i16 dexp) {
    u64 high = mant + dplus;
    int lz = __builtin_clzll(high);
    i32 pe = i32(dexp) - lz;  // the exponent of the normalized upper bound
    // cached_power(ALPHA − pe − 64, GAMMA − pe − 64); the numerator is
    // positive for every pe a 64-bit significand can have.
    constexpr u32 range = u32(i32(CACHED_POW10_LAST_E) - i32(CACHED_POW10_FIRST_E));
    u32 idx = (u32(i32(GAMMA) - pe - 64 - i32(CACHED_POW10_FIRST_E)) * 80) / range;
    const CachedPow10& c = CACHED_POW10[idx];
    // The three scaled values, each within 1 ulp; the shifts lose no bits
    // as mant − minus and mant lie below mant + plus.
    u64 plus = mul_round(high << lz, c.f);
    u64 minus = mul_round((mant - dminus) << lz, c.f);
    u64 v = mul_round(mant << lz, c.f);
    unsigned e = static_cast<unsigned>(-(pe + i32(c.e) + 64)) & 63;  // 32 ≤ e ≤ 60

    u64 plus1 = plus + 1;
    u64 delta1 = plus1 - (minus - 1);
    u64 plus1v = plus1 - v;
    u64 one = u64(1) << e;
    u64 mask = one - 1;
    u32 plus1int = static_cast<u32>(plus1 >> e);
    u64 plus1frac = plus1 & mask;
    u32 kappa = floor_log10(plus1int);
    Shortest out{0, 0, static_cast<i16>(i32(kappa) - i32(c.k) + 1)};

    i32 steps;
    u64 digits;
    u32 len;
    if (plus1frac < delta1) {
        // A stop inside the integer part, after the digit for 10^j: the rest
        // (plus1int mod 10^j) · 2^e + plus1frac must be below delta1.
        u64 lim = (delta1 - plus1frac - 1) >> e;
        digits = plus1int;
        u32 j = strip_within(digits, lim, kappa);
        u64 rest = u64(plus1int) - digits * POW10_U64[j];
        steps = weed((rest << e) + plus1frac, delta1, plus1v, POW10_U64[j] << e, 1);
        len = kappa + 1 - j;
    } else {
        // All integer digits, then n fraction digits. n1, the first n with
        // delta1 · 10^n ≥ 2^e, is surely a stop; (n1 − 1)·log10 2 < b ≤ n1.
        unsigned b = e - unsigned(63 - __builtin_clzll(delta1));  // 2^e / delta1 in (2^(b−1), 2^b]
        u32 n = (((b - 1) * 1233) >> 12) + 1;
        n += delta1 * POW10_U64[n] < one;
        u128 y = u128(plus1) * POW10_U64[n];
        u64 yhi = static_cast<u64>(y >> 64), ylo = static_cast<u64>(y);
        if ((yhi >> e) != 0) return out;
        digits = (ylo >> e) | (yhi << (64 - e));  // y >> e, with 32 ≤ e ≤ 60
        u64 rest = ylo & mask;
        // Stopping t positions earlier needs (digits mod 10^t) · 2^e + rest
        // below delta1 · 10^n (which is below 10 · 2^e).
        u64 lim = (delta1 * POW10_U64[n] - rest - 1) >> e;
        n -= strip_within(digits, lim, n - 1);
        u64 ulp = POW10_U64[n];
        steps = weed_fraction((plus1frac * ulp) & mask, delta1 * ulp, plus1v * ulp, e, ulp);
        len = kappa + 1 + n;
    }
    if (steps >= 0) {
        out.digits = digits - u64(steps);
        out.len = len;
    }
    return out;
}

/// The 16 decimal digits of x < 10^16 (with leading zeros) at out.
inline void write16(u8* out, u64 x) {
    // Two halves of eight digits in the 64-bit lanes, the first half low;
    // then each lane's value is split into 4 + 4, 2 + 2 and 1 + 1 digits.
    __m128i v = _mm_set_epi64x(static_cast<i64>(x % 100000000), static_cast<i64>(x / 100000000));
    // / 10000: the product with ceil(2^45 / 10^4) shifted by 45 is exact below 10^8.
    __m128i q = _mm_srli_epi64(_mm_mul_epu32(v, _mm_set1_epi32(static_cast<int>(0xD1B71759))), 45);
    __m128i r = _mm_sub_epi32(v, _mm_mul_epu32(q, _mm_set1_epi32(10000)));
    __m128i x4 = _mm_packs_epi32(_mm_or_si128(q, _mm_slli_epi64(r, 32)), _mm_setzero_si128());
    // / 100 in 16-bit lanes: (y · 5243) >> 19, exact below 10^4.
    __m128i q2 = _mm_srli_epi16(_mm_mulhi_epu16(x4, _mm_set1_epi16(5243)), 3);
    __m128i r2 = _mm_sub_epi16(x4, _mm_mullo_epi16(q2, _mm_set1_epi16(100)));
    __m128i x2 = _mm_unpacklo_epi16(q2, r2);
    // / 10: (y · 6554) >> 16, exact below 100.
    __m128i q1 = _mm_mulhi_epu16(x2, _mm_set1_epi16(6554));
    __m128i r1 = _mm_sub_epi16(x2, _mm_mullo_epi16(q1, _mm_set1_epi16(10)));
    __m128i text = _mm_add_epi8(_mm_or_si128(q1, _mm_slli_epi16(r1, 8)), _mm_set1_epi8('0'));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), text);
}

/// The 17 decimal digits of x < 10^17 (with leading zeros) at out: the
/// digits of a Shortest end at out + 17, whatever their number.
inline void write17(u8* out, u64 x) {
    u64 top = x / 10000000000000000ull;
    out[0] = static_cast<u8>('0' + top);
    write16(out + 1, x - top * 10000000000000000ull);
}

}  // namespace quor::core::num::flt2dec::strategy::grisu::detail

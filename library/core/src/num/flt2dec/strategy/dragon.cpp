// Dragon4 shortest and exact digit generation on 1280-bit integers
// (Steele and White, "How to Print Floating-Point Numbers Accurately",
// 1990), with the scaling estimate of Burger and Dybvig.
#include <quor/core/num/flt2dec/strategy/dragon.hpp>

#include <quor/core/num/flt2dec.hpp>

namespace quor::core::num::flt2dec::strategy::dragon {

using bignum::Big32x40;
using decoder::Decoded;

Big32x40& mul_pow10(Big32x40& x, usize n) {
    usize small = n & 7;
    if (small != 0) x.mul_small(POW10[small]);
    if (n & 8) x.mul_small(POW10[8]);
    if (n & 16) x.mul_digits(Slice<const u32>(POW10TO16));
    if (n & 32) x.mul_digits(Slice<const u32>(POW10TO32));
    if (n & 64) x.mul_digits(Slice<const u32>(POW10TO64));
    if (n & 128) x.mul_digits(Slice<const u32>(POW10TO128));
    if (n & 256) x.mul_digits(Slice<const u32>(POW10TO256));
    return x;
}

namespace {

[[noreturn]] QUOR_COLD void assertion(const Str& text) { panicking::panic(text); }

// x / 10^n, n ≥ 0, rounded down, through the single-digit powers.
Big32x40& div_2pow10(Big32x40& x, usize n) {
    while (n > 9) {
        x.div_rem_small(POW10[9]);
        n -= 9;
    }
    x.div_rem_small(TWOPOW10[n]);
    return x;
}

// Subtracts the largest multiple (0 to 9) of scale from mant, using the
// precomputed 2·, 4· and 8· scale; returns that digit.
u8 next_digit(Big32x40& mant, const Big32x40& scale, const Big32x40& scale2, const Big32x40& scale4,
              const Big32x40& scale8) {
    u8 d = 0;
    if (mant >= scale8) { mant.sub(scale8); d += 8; }
    if (mant >= scale4) { mant.sub(scale4); d += 4; }
    if (mant >= scale2) { mant.sub(scale2); d += 2; }
    if (mant >= scale) { mant.sub(scale); d += 1; }
    return d;
}

}  // namespace

Digits format_shortest(const Decoded& d, Slice<u8> buf) {
    if (!(d.mant > 0)) assertion("assertion failed: d.mant > 0");
    if (!(d.minus > 0)) assertion("assertion failed: d.minus > 0");
    if (!(d.plus > 0)) assertion("assertion failed: d.plus > 0");
    if (d.mant + d.plus < d.mant) assertion("assertion failed: d.mant.checked_add(d.plus).is_some()");
    if (d.mant < d.minus) assertion("assertion failed: d.mant.checked_sub(d.minus).is_some()");
    if (buf.len() < MAX_SIG_DIGITS) assertion("assertion failed: buf.len() >= MAX_SIG_DIGITS");

    // The interval's bounds count when inclusive: "a < b" becomes "a ≤ b".
    auto beyond = [&](const Big32x40& a, const Big32x40& b) { return d.inclusive ? a <= b : a < b; };

    i32 k = estimator::estimate_scaling_factor(d.mant + d.plus, d.exp);

    Big32x40 mant = Big32x40::from_u64(d.mant);
    Big32x40 minus = Big32x40::from_u64(d.minus);
    Big32x40 plus = Big32x40::from_u64(d.plus);
    Big32x40 scale = Big32x40::from_small(1);
    if (d.exp < 0) {
        scale.mul_pow2(usize(-d.exp));
    } else {
        mant.mul_pow2(usize(d.exp));
        minus.mul_pow2(usize(d.exp));
        plus.mul_pow2(usize(d.exp));
    }
    // mant / scale = v / 10^k
    if (k >= 0) {
        mul_pow10(scale, usize(k));
    } else {
        mul_pow10(mant, usize(-k));
        mul_pow10(minus, usize(-k));
        mul_pow10(plus, usize(-k));
    }

    // The estimate may be one too small: fix it so that the upper bound
    // lies below 10^k, and otherwise scale up for the first digit.
    Big32x40 high = mant;
    high.add(plus);
    if (beyond(scale, high)) {
        k += 1;
    } else {
        mant.mul_small(10);
        minus.mul_small(10);
        plus.mul_small(10);
    }

    Big32x40 scale2 = scale;
    scale2.mul_pow2(1);
    Big32x40 scale4 = scale;
    scale4.mul_pow2(2);
    Big32x40 scale8 = scale;
    scale8.mul_pow2(3);

    u8* out = buf.as_ptr();
    usize i = 0;
    bool down, up;
    for (;;) {
        out[i++] = static_cast<u8>('0' + next_digit(mant, scale, scale2, scale4, scale8));
        // down: rounding the digits down stays inside the interval;
        // up: rounding them up does.
        down = beyond(mant, minus);
        high = mant;
        high.add(plus);
        up = beyond(scale, high);
        if (down || up) break;
        mant.mul_small(10);
        minus.mul_small(10);
        plus.mul_small(10);
    }

    // Both directions possible: take the closer one, up when tied.
    if (up) {
        bool take_up = !down;
        if (!take_up) {
            Big32x40 twice = mant;
            twice.mul_pow2(1);
            take_up = twice >= scale;
        }
        if (take_up) {
            Option<u8> c = round_up(Slice<u8>(out, i));
            if (c.is_some()) {
                out[i++] = *c;
                k += 1;
            }
        }
    }
    return Digits{Bytes(out, i), static_cast<i16>(k)};
}

Digits format_exact(const Decoded& d, Slice<u8> buf, i16 limit) {
    if (!(d.mant > 0)) assertion("assertion failed: d.mant > 0");
    if (!(d.minus > 0)) assertion("assertion failed: d.minus > 0");
    if (!(d.plus > 0)) assertion("assertion failed: d.plus > 0");
    if (d.mant + d.plus < d.mant) assertion("assertion failed: d.mant.checked_add(d.plus).is_some()");
    if (d.mant < d.minus) assertion("assertion failed: d.mant.checked_sub(d.minus).is_some()");

    i32 k = estimator::estimate_scaling_factor(d.mant, d.exp);

    Big32x40 mant = Big32x40::from_u64(d.mant);
    Big32x40 scale = Big32x40::from_small(1);
    if (d.exp < 0)
        scale.mul_pow2(usize(-d.exp));
    else
        mant.mul_pow2(usize(d.exp));
    if (k >= 0)
        mul_pow10(scale, usize(k));
    else
        mul_pow10(mant, usize(-k));

    // Fix the estimate. The value counts as reaching 10^k when rounding at
    // the last requested digit would carry into a new leading digit: then a
    // leading '0' digit is generated and rounding turns it into '1'.
    Big32x40 half_unit = scale;
    div_2pow10(half_unit, buf.len());
    half_unit.add(mant);
    if (half_unit >= scale)
        k += 1;
    else
        mant.mul_small(10);

    usize len;
    if (k < limit)
        len = 0;
    else if (usize(k - limit) < buf.len())
        len = usize(k - limit);
    else
        len = buf.len();

    u8* out = buf.as_ptr();
    if (len > 0) {
        Big32x40 scale2 = scale;
        scale2.mul_pow2(1);
        Big32x40 scale4 = scale;
        scale4.mul_pow2(2);
        Big32x40 scale8 = scale;
        scale8.mul_pow2(3);
        for (usize i = 0; i < len; ++i) {
            if (mant.is_zero()) {
                // The value is exact from here: the rest are zeros, and
                // there is nothing to round.
                for (usize j = i; j < len; ++j) out[j] = '0';
                return Digits{Bytes(out, len), static_cast<i16>(k)};
            }
            out[i] = static_cast<u8>('0' + next_digit(mant, scale, scale2, scale4, scale8));
            mant.mul_small(10);
        }
    }

    // mant / scale is now ten times the rest below the last digit: compare
    // it with one half, ties to even.
    Big32x40 half = scale;
    half.mul_small(5);
    bool greater = mant > half;
    bool tie = mant == half;
    if (greater || (tie && len > 0 && ((out[len - 1] - '0') & 1) == 1)) {
        Option<u8> c = round_up(Slice<u8>(out, len));
        if (c.is_some()) {
            k += 1;
            if (k > limit && len < buf.len()) out[len++] = *c;
        }
    }
    return Digits{Bytes(out, len), static_cast<i16>(k)};
}

}  // namespace quor::core::num::flt2dec::strategy::dragon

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

[[noreturn]] QUOR_COLD void assertion(panicking::StaticStr text) { panicking::panic(text); }

// x / 10^n, n ≥ 0, rounded down, through the single-digit powers.
Big32x40& div_2pow10(Big32x40& x, usize n) {
    while (n > 9) {
        x.div_rem_small(POW10[9]);
        n -= 9;
    }
    x.div_rem_small(TWOPOW10[n]);
    return x;
}

// mant / scale = v / 10^k, v = mant · 2^exp, as x · 2^p2 · 5^p5 over
// 2^q2 · 5^q5 for the significands x (mant, minus, plus) with the powers of
// two the two sides share cancelled: the numbers are shorter, and every
// comparison between them is the same as without the cancelling.
struct Scaling {
    usize p2, p5, q2, q5;
};

Scaling scaling(i16 exp, i32 k) {
    i32 p2 = exp, q2 = 0;
    usize p5 = 0, q5 = 0;
    if (k >= 0) {
        q2 = k;
        q5 = usize(k);
    } else {
        p2 -= k;
        p5 = usize(-k);
    }
    i32 common = p2 < q2 ? p2 : q2;
    return Scaling{usize(p2 - common), p5, usize(q2 - common), q5};
}

// x · 2^p2 · 5^p5, given 5^p5 as `unit`.
Big32x40 scaled(u64 x, const Scaling& sc, const Big32x40& unit) {
    Big32x40 b;
    if (sc.p5 > 0) {
        b = unit;
        u32 digits[2] = {static_cast<u32>(x), static_cast<u32>(x >> 32)};
        b.mul_digits(Slice<const u32>(digits));
    } else {
        b = Big32x40::from_u64(x);
    }
    if (sc.p2 > 0) b.mul_pow2(sc.p2);
    return b;
}

Big32x40 numerator_unit(const Scaling& sc) {
    Big32x40 b = Big32x40::from_small(1);
    if (sc.p5 > 0) b.mul_pow5(sc.p5);
    return b;
}

Big32x40 denominator(const Scaling& sc) {
    Big32x40 b = Big32x40::from_small(1);
    if (sc.q5 > 0) b.mul_pow5(sc.q5);
    if (sc.q2 > 0) b.mul_pow2(sc.q2);
    return b;
}

// The next digit of mant / scale, taking mant to ten times its value first
// when `times10` (mant · 10 must stay below 10 · scale, mant itself below
// 16 · scale): mant becomes the remainder. The quotient of the top digits
// is the digit or one less, and one comparison settles which; the
// multiplication and the subtraction are one pass.
u8 next_digit(Big32x40& mant, const Big32x40& scale, bool times10) {
    Slice<const u32> sd = scale.digits(), md = mant.digits();
    usize s = sd.len(), m = md.len();
    u64 q;
    if (m + u32(times10) < s) {
        q = 0;  // mant (· 10) < scale
    } else if (s == 1) {
        u64 top = m > 1 ? (u64(md.get_unchecked(1)) << 32) | md.get_unchecked(0) : md.get_unchecked(0);
        q = (times10 ? top * 10 : top) / sd.get_unchecked(0);
    } else {
        // Both tops shifted by 4 bits so that mant's fits 64 bits: the
        // divisor keeps 28 or more bits, which bounds the error (including
        // up to 9 units of the carry from the lower digits of mant · 10)
        // below one.
        u64 st = ((u64(sd.get_unchecked(s - 1)) << 32) | sd.get_unchecked(s - 2)) >> 4;
        auto at = [&](usize i) { return i < m ? u64(md.get_unchecked(i)) : 0; };
        u128 top = (u128(at(s)) << 64) | (at(s - 1) << 32) | at(s - 2);
        if (times10) top *= 10;
        q = static_cast<u64>(top >> 4) / (st + 1);
    }
    if (q != 0 || times10) mant.mul_sub_small(times10 ? 10 : 1, scale, static_cast<u32>(q));
    if (mant >= scale) {
        mant.sub(scale);
        q += 1;
    }
    return static_cast<u8>(q);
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
    auto beyond = [&](::std::strong_ordering c) { return d.inclusive ? c <= 0 : c < 0; };

    i32 k = estimator::estimate_scaling_factor(d.mant + d.plus, d.exp);

    // When the interval is symmetric (all but the smallest significand of
    // a binade), minus and plus stay equal and one number serves for both.
    bool same = d.minus == d.plus;
    Scaling sc = scaling(d.exp, k);
    Big32x40 unit = numerator_unit(sc);
    Big32x40 mant = scaled(d.mant, sc, unit);
    Big32x40 plus = scaled(d.plus, sc, unit);
    Big32x40 minus_own = same ? Big32x40() : scaled(d.minus, sc, unit);
    Big32x40& minus = same ? plus : minus_own;
    Big32x40 scale = denominator(sc);

    // The estimate may be one too small: fix it so that the upper bound
    // lies below 10^k, and otherwise scale up for the first digit.
    u8* out = buf.as_ptr();
    usize i = 0;
    bool down, up;
    // up: scale (rounding) mant + plus, i.e. mant + plus passes scale.
    auto passes = [&] { return beyond(0 <=> mant.cmp_sum(plus, scale)); };
    bool times10 = false;
    if (passes()) {
        k += 1;
    } else {
        times10 = true;
        if (!same) minus.mul_small(10);
        plus.mul_small(10);
    }
    for (;;) {
        out[i++] = static_cast<u8>('0' + next_digit(mant, scale, times10));
        // down: rounding the digits down stays inside the interval;
        // up: rounding them up does.
        down = beyond(mant <=> minus);
        up = passes();
        if (down || up) break;
        times10 = true;
        if (!same) minus.mul_small(10);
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

    Scaling sc = scaling(d.exp, k);
    Big32x40 mant = scaled(d.mant, sc, numerator_unit(sc));
    Big32x40 scale = denominator(sc);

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
        for (usize i = 0; i < len; ++i) {
            if (mant.is_zero()) {
                // The value is exact from here: the rest are zeros, and
                // there is nothing to round.
                for (usize j = i; j < len; ++j) out[j] = '0';
                return Digits{Bytes(out, len), static_cast<i16>(k)};
            }
            out[i] = static_cast<u8>('0' + next_digit(mant, scale, i > 0));
        }
        mant.mul_small(10);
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

// The Eisel–Lemire method on the 128-bit power-of-five table.
#include <quor/core/num/dec2flt/lemire.hpp>

#include <quor/core/num/dec2flt/float.hpp>
#include <quor/core/num/dec2flt/table.hpp>
#include <quor/core/panicking.hpp>

namespace quor::core::num::dec2flt::lemire {

using common::BiasedFp;

namespace {
inline Product full_multiplication(u64 a, u64 b) {
    u128 r = u128(a) * u128(b);
    return Product{static_cast<u64>(r), static_cast<u64>(r >> 64)};
}
}  // namespace

Product compute_product_approx(i64 q, u64 w, usize precision) {
    i64 index = q - table::SMALLEST_POWER_OF_FIVE;
    if (index < 0 || usize(index) >= table::N_POWERS_OF_FIVE) [[unlikely]]
        panicking::panic_bounds_check(usize(index), table::N_POWERS_OF_FIVE);
    u64 mask = precision < 64 ? ~u64(0) >> precision : ~u64(0);
    const u64* pow5 = table::FIVE_POWERS_128[index];
    Product first = full_multiplication(w, pow5[0]);
    // Only when the bits that matter could still change does the low word
    // of the power take part.
    if ((first.hi & mask) == mask) {
        Product second = full_multiplication(w, pow5[1]);
        u64 lo = first.lo + second.hi;
        if (second.hi > lo) first.hi += 1;
        first.lo = lo;
    }
    return first;
}

template <class F>
BiasedFp compute_float(i64 q, u64 w) {
    using R = float_::RawFloat<F>;
    constexpr int MB = R::MANTISSA_EXPLICIT_BITS;
    const BiasedFp fp_zero = BiasedFp::zero_pow2(0);
    const BiasedFp fp_inf = BiasedFp::zero_pow2(R::INFINITE_POWER);
    const BiasedFp fp_error = BiasedFp::zero_pow2(-1);

    if (w == 0 || q < R::SMALLEST_POWER_OF_TEN) return fp_zero;
    if (q > R::LARGEST_POWER_OF_TEN) return fp_inf;

    int lz = __builtin_clzll(w);
    w <<= lz;
    Product p = compute_product_approx(q, w, usize(MB + 3));
    // All ones in the low word: the truncated power may have hidden a carry.
    // Outside [−27, 55] the product cannot be exactly this close to a
    // boundary, so the result is undecided only there.
    if (p.lo == ~u64(0)) {
        bool inside_safe_exponent = q >= -27 && q <= 55;
        if (!inside_safe_exponent) return fp_error;
    }
    int upperbit = static_cast<int>(p.hi >> 63);
    int shift = upperbit + 64 - MB - 3;
    u64 mantissa = p.hi >> shift;
    i32 power2 = power(static_cast<i32>(q)) + upperbit - lz - R::MINIMUM_EXPONENT;

    if (power2 <= 0) {
        // Subnormal (or zero).
        if (-power2 + 1 >= 64) return fp_zero;
        mantissa >>= -power2 + 1;
        mantissa += mantissa & 1;
        mantissa >>= 1;
        // Rounding may carry into the smallest normal value.
        power2 = mantissa >= (u64(1) << MB) ? 1 : 0;
        return BiasedFp{mantissa, power2};
    }
    // An exact halfway case can only occur for small q; then round to even
    // by clearing the bit that would round up.
    if (p.lo <= 1 && q >= R::MIN_EXPONENT_ROUND_TO_EVEN && q <= R::MAX_EXPONENT_ROUND_TO_EVEN &&
        (mantissa & 3) == 1) {
        if ((mantissa << shift) == p.hi) mantissa &= ~u64(1);
    }
    mantissa += mantissa & 1;
    mantissa >>= 1;
    if (mantissa >= (u64(2) << MB)) {
        mantissa = u64(1) << MB;
        power2 += 1;
    }
    mantissa &= ~(u64(1) << MB);
    if (power2 >= R::INFINITE_POWER) return fp_inf;
    return BiasedFp{mantissa, power2};
}

template QUOR_API BiasedFp compute_float<f64>(i64 q, u64 w);
template QUOR_API BiasedFp compute_float<f32>(i64 q, u64 w);

}  // namespace quor::core::num::dec2flt::lemire

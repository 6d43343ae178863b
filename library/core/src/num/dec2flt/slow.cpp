// The decimal slow path: scale the 768-digit decimal by powers of two into
// [1/2, 1), then take the significand's bits and round.
#include <quor/core/num/dec2flt/slow.hpp>

#include <quor/core/num/dec2flt/decimal.hpp>
#include <quor/core/num/dec2flt/float.hpp>

namespace quor::core::num::dec2flt::slow {

using common::BiasedFp;
using decimal::Decimal;

namespace {
constexpr usize MAX_SHIFT = 60;
constexpr usize NUM_POWERS = 19;
// Shifts that move the decimal point by about n digits without overflowing
// the 64-bit accumulator of the shifts.
constexpr u8 POWERS[NUM_POWERS] = {0, 3, 6, 9, 13, 16, 19, 23, 26, 29, 33, 36, 39, 43, 46, 49, 53, 56, 59};
inline usize get_shift(usize n) { return n < NUM_POWERS ? POWERS[n] : MAX_SHIFT; }
}  // namespace

template <class F>
BiasedFp parse_long_mantissa(Bytes s) {
    using R = float_::RawFloat<F>;
    constexpr int MB = R::MANTISSA_EXPLICIT_BITS;
    const BiasedFp fp_zero = BiasedFp::zero_pow2(0);
    const BiasedFp fp_inf = BiasedFp::zero_pow2(R::INFINITE_POWER);

    Decimal d = decimal::parse_decimal(s);
    if (d.num_digits == 0 || d.decimal_point < -324) return fp_zero;
    if (d.decimal_point >= 310) return fp_inf;

    i32 exp2 = 0;
    while (d.decimal_point > 0) {
        usize shift = get_shift(usize(d.decimal_point));
        d.right_shift(shift);
        if (d.decimal_point < -Decimal::DECIMAL_POINT_RANGE) return fp_zero;
        exp2 += static_cast<i32>(shift);
    }
    while (d.decimal_point <= 0) {
        usize shift;
        if (d.decimal_point == 0) {
            u8 first = d.digits[0];
            if (first >= 5) break;
            shift = first < 2 ? 2 : 1;
        } else {
            shift = get_shift(usize(-d.decimal_point));
        }
        d.left_shift(shift);
        if (d.decimal_point > Decimal::DECIMAL_POINT_RANGE) return fp_inf;
        exp2 -= static_cast<i32>(shift);
    }
    // The value is now in [1/2, 1): make it [1, 2) and bring subnormals up
    // to the smallest exponent.
    exp2 -= 1;
    while (R::MINIMUM_EXPONENT + 1 > exp2) {
        usize n = usize(R::MINIMUM_EXPONENT + 1 - exp2);
        if (n > MAX_SHIFT) n = MAX_SHIFT;
        d.right_shift(n);
        exp2 += static_cast<i32>(n);
    }
    if (exp2 - R::MINIMUM_EXPONENT >= R::INFINITE_POWER) return fp_inf;

    d.left_shift(MB + 1);
    u64 mantissa = d.round();
    if (mantissa >= (u64(1) << (MB + 1))) {
        // Rounding carried into a new bit.
        d.right_shift(1);
        exp2 += 1;
        mantissa = d.round();
        if (exp2 - R::MINIMUM_EXPONENT >= R::INFINITE_POWER) return fp_inf;
    }
    i32 power2 = exp2 - R::MINIMUM_EXPONENT;
    if (mantissa < (u64(1) << MB)) power2 -= 1;
    mantissa &= (u64(1) << MB) - 1;
    return BiasedFp{mantissa, power2};
}

template QUOR_API BiasedFp parse_long_mantissa<f64>(Bytes s);
template QUOR_API BiasedFp parse_long_mantissa<f32>(Bytes s);

}  // namespace quor::core::num::dec2flt::slow

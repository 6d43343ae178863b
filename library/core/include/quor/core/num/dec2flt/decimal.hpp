// Decimal: an arbitrary-precision decimal of up to 768 digits, the slow
// path of float parsing (as in Nigel Tao's "simple decimal conversion").
#pragma once

#include <quor/core/num/dec2flt/common.hpp>
#include <quor/core/slice.hpp>

namespace quor::core::num::dec2flt::decimal {

/// 0.d1d2...dn × 10^decimal_point. Lives on the stack; never allocates.
struct Decimal {
    /// The most digits that can matter when rounding a binary64 value.
    static constexpr usize MAX_DIGITS = 768;
    /// The most digits that cannot overflow a u64.
    static constexpr usize MAX_DIGITS_WITHOUT_OVERFLOW = 19;
    /// Beyond ±this decimal point the value is taken as zero or infinity.
    static constexpr i32 DECIMAL_POINT_RANGE = 2047;

    usize num_digits = 0;
    i32 decimal_point = 0;
    bool truncated = false;  // non-zero digits were dropped beyond the buffer
    u8 digits[MAX_DIGITS] = {};

    /// Appends a digit (0–9); beyond MAX_DIGITS only counts it.
    void try_add_digit(u8 digit) {
        if (num_digits < MAX_DIGITS) digits[num_digits] = digit;
        ++num_digits;
    }
    /// Drops trailing zero digits.
    void trim() {
        while (num_digits != 0 && digits[num_digits - 1] == 0) --num_digits;
    }
    /// The integer part rounded to nearest, ties to even; 2^64 − 1 when it
    /// has more than 18 digits, 0 when the point is negative.
    QUOR_API u64 round() const;
    /// Multiplies by 2^shift (shift taken mod 64, at most 60 used).
    QUOR_API void left_shift(usize shift);
    /// Divides by 2^shift (shift ≤ 60).
    QUOR_API void right_shift(usize shift);
};

/// The digits of `s`, which must be a number that parse_number accepted.
QUOR_API Decimal parse_decimal(Bytes s);

namespace detail {
extern const u16 LEFT_SHIFT_TABLE[65];
extern const u8 LEFT_SHIFT_POW5_DIGITS[1308];
}  // namespace detail

}  // namespace quor::core::num::dec2flt::decimal

// Float to decimal text: digit generation (shortest and exact) and the
// layout of digits as formatted parts.
//
// Every function here works in caller-provided buffers and never
// allocates. `Formatted` results point into those buffers.
#pragma once

#include <quor/core/num/flt2dec/decoder.hpp>
#include <quor/core/num/flt2dec/estimator.hpp>
#include <quor/core/num/flt2dec/strategy/dragon.hpp>
#include <quor/core/num/flt2dec/strategy/grisu.hpp>
#include <quor/core/num/fmt.hpp>

namespace quor::core::num::flt2dec {

/// The most digits shortest mode produces for binary64.
constexpr usize MAX_SIG_DIGITS = 17;

/// Which signs are printed.
enum class Sign : u8 {
    Minus,      // '-' for every negative value, including −0 and −inf
    MinusPlus,  // '-' for negative values, '+' for all others
};

/// The sign text: "" for NaN, else "-" when negative, else "+" under
/// MinusPlus and "" under Minus.
QUOR_API Str determine_sign(Sign sign, const decoder::FullDecoded& decoded, bool negative);

/// Adds one unit in the last digit. Returns None normally; when every digit
/// was '9' the digits become '1' followed by zeros and the result is the
/// '0' the caller may append (raising the exponent). Empty digits give '1'.
QUOR_API Option<u8> round_up(Slice<u8> d);

/// An upper bound of the significant digits of a value with binary exponent exp.
constexpr usize estimate_max_buf_len(i16 exp) {
    return 21 + ((static_cast<i32>(exp < 0 ? -12 : 5) * static_cast<i32>(exp)) >> 4);
}

/// 0.d × 10^exp in fixed notation with at least frac_digits fraction
/// digits. d must be non-empty with d[0] > '0'; parts needs 4 entries.
QUOR_API Slice<const fmt::Part> digits_to_dec_str(Bytes d, i16 exp, usize frac_digits, Slice<fmt::Part> parts);
/// 0.d × 10^exp as d[0].d[1..]e(exp−1), padded with zeros to min_ndigits
/// significant digits. parts needs 6 entries.
QUOR_API Slice<const fmt::Part> digits_to_exp_str(Bytes d, i16 exp, usize min_ndigits, bool upper,
                                                  Slice<fmt::Part> parts);

/// Shortest digits in fixed notation with at least frac_digits fraction
/// digits. buf ≥ MAX_SIG_DIGITS bytes, parts ≥ 4 entries.
QUOR_API fmt::Formatted shortest_fixed_parts(f64 v, Sign sign, usize frac_digits, Slice<u8> buf,
                                             Slice<fmt::Part> parts);
QUOR_API fmt::Formatted shortest_fixed_parts(f32 v, Sign sign, usize frac_digits, Slice<u8> buf,
                                             Slice<fmt::Part> parts);

/// Shortest digits, in fixed notation when the visible exponent lies in
/// [dec_lo, dec_hi), else in exponent notation ('E' when upper). buf ≥
/// MAX_SIG_DIGITS bytes, parts ≥ 6 entries.
QUOR_API fmt::Formatted shortest_exp_parts(f64 v, Sign sign, i16 dec_lo, i16 dec_hi, bool upper, Slice<u8> buf,
                                           Slice<fmt::Part> parts);
QUOR_API fmt::Formatted shortest_exp_parts(f32 v, Sign sign, i16 dec_lo, i16 dec_hi, bool upper, Slice<u8> buf,
                                           Slice<fmt::Part> parts);

/// Exponent notation with exactly ndigits (> 0) correctly rounded
/// significant digits. buf must hold ndigits or estimate_max_buf_len
/// digits; parts ≥ 6 entries.
QUOR_API fmt::Formatted exact_exp_parts(f64 v, Sign sign, usize ndigits, bool upper, Slice<u8> buf,
                                        Slice<fmt::Part> parts);
QUOR_API fmt::Formatted exact_exp_parts(f32 v, Sign sign, usize ndigits, bool upper, Slice<u8> buf,
                                        Slice<fmt::Part> parts);

/// Fixed notation with exactly frac_digits fraction digits, rounded to
/// nearest with ties to even. buf must hold estimate_max_buf_len digits
/// (1024 bytes always do); parts ≥ 4 entries.
QUOR_API fmt::Formatted exact_fixed_parts(f64 v, Sign sign, usize frac_digits, Slice<u8> buf,
                                          Slice<fmt::Part> parts);
QUOR_API fmt::Formatted exact_fixed_parts(f32 v, Sign sign, usize frac_digits, Slice<u8> buf,
                                          Slice<fmt::Part> parts);

}  // namespace quor::core::num::flt2dec

// Text forms of f32 and f64: Display, Debug, LowerExp, UpperExp.
//
//   {}      shortest digits in fixed notation; {:.p} exactly p fraction digits
//   {:?}    like {} but with at least one fraction digit, and exponent
//           notation at 1e16 and above or below 1e-4
//   {:e}    shortest digits in exponent notation; {:.pe} p+1 digits
// The '+' flag prints a sign for non-negative values; NaN never has one.
// Nothing here allocates.
#pragma once

#include <quor/core/fmt/formatter.hpp>

namespace quor::core::fmt {

namespace float_ {
QUOR_API Result display_f64(f64 v, Formatter& f);
QUOR_API Result display_f32(f32 v, Formatter& f);
QUOR_API Result debug_f64(f64 v, Formatter& f);
QUOR_API Result debug_f32(f32 v, Formatter& f);
QUOR_API Result exp_f64(f64 v, bool upper, Formatter& f);
QUOR_API Result exp_f32(f32 v, bool upper, Formatter& f);
}  // namespace float_

template <>
struct Display<f64> {
    static Result fmt(f64 v, Formatter& f) { return float_::display_f64(v, f); }
};
template <>
struct Display<f32> {
    static Result fmt(f32 v, Formatter& f) { return float_::display_f32(v, f); }
};
template <>
struct Debug<f64> {
    static Result fmt(f64 v, Formatter& f) { return float_::debug_f64(v, f); }
};
template <>
struct Debug<f32> {
    static Result fmt(f32 v, Formatter& f) { return float_::debug_f32(v, f); }
};
template <>
struct LowerExp<f64> {
    static Result fmt(f64 v, Formatter& f) { return float_::exp_f64(v, false, f); }
};
template <>
struct LowerExp<f32> {
    static Result fmt(f32 v, Formatter& f) { return float_::exp_f32(v, false, f); }
};
template <>
struct UpperExp<f64> {
    static Result fmt(f64 v, Formatter& f) { return float_::exp_f64(v, true, f); }
};
template <>
struct UpperExp<f32> {
    static Result fmt(f32 v, Formatter& f) { return float_::exp_f32(v, true, f); }
};

}  // namespace quor::core::fmt

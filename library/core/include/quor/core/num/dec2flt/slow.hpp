// The decimal slow path: correct rounding for every input, by repeated
// binary shifts of a 768-digit decimal.
#pragma once

#include <quor/core/num/dec2flt/common.hpp>
#include <quor/core/slice.hpp>

namespace quor::core::num::dec2flt::slow {

/// The biased float nearest to the decimal number `s` (no sign).
template <class F>
common::BiasedFp parse_long_mantissa(Bytes s);
extern template QUOR_API common::BiasedFp parse_long_mantissa<f64>(Bytes s);
extern template QUOR_API common::BiasedFp parse_long_mantissa<f32>(Bytes s);

}  // namespace quor::core::num::dec2flt::slow

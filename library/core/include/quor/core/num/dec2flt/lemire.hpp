// The Eisel–Lemire method: w · 10^q to the nearest float from a 128-bit
// product with a table power of five (Lemire, "Number Parsing at a
// Gigabyte per Second", 2021).
#pragma once

#include <quor/core/num/dec2flt/common.hpp>

namespace quor::core::num::dec2flt::lemire {

struct Product {
    u64 lo;
    u64 hi;
};
/// The high 128 bits of w · 5^q, with the low word only as precise as
/// `precision` bits of the high word require. q must lie in [−342, 308]
/// (a bounds panic otherwise).
QUOR_API Product compute_product_approx(i64 q, u64 w, usize precision);
/// An estimate of the binary exponent of 10^q: floor(q · log2 10) + 63.
constexpr i32 power(i32 q) { return ((q * (152170 + 65536)) >> 16) + 63; }

/// The biased float nearest to w · 10^q, or an undecided result (e < 0).
template <class F>
common::BiasedFp compute_float(i64 q, u64 w);
extern template QUOR_API common::BiasedFp compute_float<f64>(i64 q, u64 w);
extern template QUOR_API common::BiasedFp compute_float<f32>(i64 q, u64 w);

}  // namespace quor::core::num::dec2flt::lemire

// The 128-bit powers of five of the Eisel–Lemire method.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::core::num::dec2flt::table {

constexpr i64 SMALLEST_POWER_OF_FIVE = -342;
constexpr i64 LARGEST_POWER_OF_FIVE = 308;
constexpr usize N_POWERS_OF_FIVE = usize(LARGEST_POWER_OF_FIVE - SMALLEST_POWER_OF_FIVE + 1);

/// Entry q − SMALLEST_POWER_OF_FIVE: the 128 most significant bits of 5^q,
/// top bit set, as {high, low}. Exact for 0 ≤ q ≤ 55, rounded up for
/// −27 ≤ q ≤ −1, truncated otherwise (tools/gen_dec2flt_tables.py).
QUOR_API extern const u64 FIVE_POWERS_128[N_POWERS_OF_FIVE][2];

}  // namespace quor::core::num::dec2flt::table

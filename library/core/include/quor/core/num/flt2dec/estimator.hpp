// A lower bound of the decimal exponent of mant · 2^exp.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::core::num::flt2dec::estimator {

/// An estimate k of the decimal exponent of v = mant · 2^exp (the k with
/// 10^(k−1) < v ≤ 10^k): never too large, at most one too small.
/// mant must be > 0.
constexpr i16 estimate_scaling_factor(u64 mant, i16 exp) {
    // nbits is the bit length of mant − 1: log2(mant) rounded up.
    u64 m1 = mant - 1;
    i64 nbits = 64 - (m1 == 0 ? 64 : __builtin_clzll(m1));
    // 1292913986 = floor(2^32 · log10 2)
    return static_cast<i16>(((nbits + exp) * 1292913986) >> 32);
}

}  // namespace quor::core::num::flt2dec::estimator

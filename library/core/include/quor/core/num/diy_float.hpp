// Fp: an unnormalized binary value f · 2^e, the working number of Grisu.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::core::num::diy_float {

/// f · 2^e with a 64-bit significand that need not have its top bit set.
struct Fp {
    u64 f;
    i16 e;

    /// The upper 64 bits of the 128-bit product, rounded to nearest (ties
    /// up); the exponent is e + other.e + 64. Does not allocate or fail.
    QUOR_API Fp mul(const Fp& other) const;
    /// Shifts f left until its top bit is set, lowering e. f must not be 0.
    QUOR_API Fp normalize() const;
    /// The same value with exponent `e`, which must not exceed this one's;
    /// panics when e is larger ("assertion failed: edelta >= 0") or when
    /// bits would be lost (an equality assertion).
    QUOR_API Fp normalize_to(i16 e) const;

    friend constexpr bool operator==(const Fp&, const Fp&) = default;
};

}  // namespace quor::core::num::diy_float

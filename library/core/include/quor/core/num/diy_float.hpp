// Fp: an unnormalized binary value f · 2^e, the working number of Grisu.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::core::num::diy_float {

namespace detail {
/// normalize_to's failures: a target exponent above e, or lost bits.
[[noreturn]] QUOR_API QUOR_COLD void normalize_to_fail(int edelta, u64 f, u64 back);
}  // namespace detail

/// f · 2^e with a 64-bit significand that need not have its top bit set.
struct Fp {
    u64 f;
    i16 e;

    /// The upper 64 bits of the 128-bit product, rounded to nearest (ties
    /// up); the exponent is e + other.e + 64. Does not allocate or fail.
    constexpr Fp mul(const Fp& other) const {
        // The same as four 32 × 32-bit products with 2^31 added to the
        // middle sum before the lower half is dropped.
        u128 p = u128(f) * u128(other.f) + (u128(1) << 63);
        return Fp{static_cast<u64>(p >> 64), static_cast<i16>(e + other.e + 64)};
    }
    /// Shifts f left until its top bit is set, lowering e. f must not be 0.
    constexpr Fp normalize() const {
        int lz = __builtin_clzll(f);
        return Fp{f << lz, static_cast<i16>(e - lz)};
    }
    /// The same value with exponent `e`, which must not exceed this one's;
    /// panics when e is larger ("assertion failed: edelta >= 0") or when
    /// bits would be lost (an equality assertion).
    constexpr Fp normalize_to(i16 target) const {
        int edelta = e - target;
        u64 g = edelta >= 0 && edelta < 64 ? f << edelta : 0;
        u64 back = edelta >= 0 && edelta < 64 ? g >> edelta : 0;
        if (edelta < 0 || back != f) [[unlikely]]
            detail::normalize_to_fail(edelta, f, back);
        return Fp{g, target};
    }

    friend constexpr bool operator==(const Fp&, const Fp&) = default;
};

}  // namespace quor::core::num::diy_float

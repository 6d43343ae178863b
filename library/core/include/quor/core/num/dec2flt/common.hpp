// BiasedFp: a float under construction as significand bits and biased exponent.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::core::num::dec2flt::common {

/// The significand bits without the hidden bit (f) and the biased binary
/// exponent (e). A negative e marks that the method could not decide.
struct BiasedFp {
    u64 f;
    i32 e;

    static constexpr BiasedFp zero_pow2(i32 e) { return BiasedFp{0, e}; }
    friend constexpr bool operator==(const BiasedFp&, const BiasedFp&) = default;
};

}  // namespace quor::core::num::dec2flt::common

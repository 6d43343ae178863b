// Fp arithmetic: the 64-bit product and normalization used by Grisu.
#include <quor/core/num/diy_float.hpp>

#include <quor/core/fmt.hpp>

namespace quor::core::num::diy_float {

Fp Fp::mul(const Fp& other) const {
    // Four 32 × 32-bit products; 2^31 added to the middle sum rounds the
    // dropped lower half to nearest.
    constexpr u64 MASK = 0xFFFFFFFFull;
    u64 a = f >> 32, b = f & MASK;
    u64 c = other.f >> 32, d = other.f & MASK;
    u64 ac = a * c, bc = b * c, ad = a * d, bd = b * d;
    u64 tmp = (bd >> 32) + (ad & MASK) + (bc & MASK) + (u64(1) << 31);
    return Fp{ac + (ad >> 32) + (bc >> 32) + (tmp >> 32), static_cast<i16>(e + other.e + 64)};
}

Fp Fp::normalize() const {
    u64 g = f;
    i16 x = e;
    if ((g >> 32) == 0) { g <<= 32; x -= 32; }
    if ((g >> 48) == 0) { g <<= 16; x -= 16; }
    if ((g >> 56) == 0) { g <<= 8; x -= 8; }
    if ((g >> 60) == 0) { g <<= 4; x -= 4; }
    if ((g >> 62) == 0) { g <<= 2; x -= 2; }
    if ((g >> 63) == 0) { g <<= 1; x -= 1; }
    return Fp{g, x};
}

Fp Fp::normalize_to(i16 target) const {
    int edelta = e - target;
    if (edelta < 0) [[unlikely]]
        panicking::panic("assertion failed: edelta >= 0");
    u64 g = edelta >= 64 ? 0 : f << edelta;
    u64 back = edelta >= 64 ? 0 : g >> edelta;
    if (back != f) [[unlikely]] {
        auto left = core::fmt::ArgumentV1::debug(back);
        auto right = core::fmt::ArgumentV1::debug(f);
        panicking::assert_failed_inner(panicking::AssertKind::Eq, left, right, nullptr);
    }
    return Fp{g, target};
}

}  // namespace quor::core::num::diy_float

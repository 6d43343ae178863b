// Splitting decimal text into a Number, and the special values.
#pragma once

#include <quor/core/num/dec2flt/number.hpp>

namespace quor::core::num::dec2flt::parse {

/// The whole of `s` (no sign) as digits, an optional fraction and an
/// optional exponent; None when any byte does not fit that shape or there
/// are no digits at all.
QUOR_API Option<number::Number> parse_number(Bytes s, bool negative);

namespace parse_partial_inf_nan {
/// 8 when s begins with "infinity" in any letter case, else 3 (for "inf").
QUOR_API usize parse_inf_rest(Bytes s);
}  // namespace parse_partial_inf_nan

/// True when the 8 bytes of v (little-endian) are all ASCII digits.
constexpr bool is_8digits(u64 v) {
    u64 a = v + 0x4646464646464646;
    u64 b = v - 0x3030303030303030;
    return ((a | b) & 0x8080808080808080) == 0;
}
/// The value of 8 ASCII digits read as a little-endian word.
constexpr u32 parse_8digits(u64 v) {
    constexpr u64 MASK = 0x000000FF000000FF;
    constexpr u64 MUL1 = 0x000F424000000064;
    constexpr u64 MUL2 = 0x0000271000000001;
    v -= 0x3030303030303030;
    v = (v * 10) + (v >> 8);
    u64 v1 = (v & MASK) * MUL1;
    u64 v2 = ((v >> 16) & MASK) * MUL2;
    return static_cast<u32>((v1 + v2) >> 32);
}

}  // namespace quor::core::num::dec2flt::parse

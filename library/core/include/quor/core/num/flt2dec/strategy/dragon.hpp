// Dragon4 (Steele and White 1990): exact digit generation on big integers,
// the fallback for every case Grisu cannot prove.
#pragma once

#include <quor/core/num/bignum.hpp>
#include <quor/core/num/flt2dec/strategy/grisu.hpp>

namespace quor::core::num::flt2dec::strategy::dragon {

/// 10^0 ... 10^9 and twice those, as single digits.
constexpr u32 POW10[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
constexpr u32 TWOPOW10[10] = {2,         20,         200,         2000,         20000,
                              200000,    2000000,    20000000,    200000000,    2000000000};
/// 10^16, 10^32, 10^64, 10^128, 10^256 as 32-bit digits, least significant first.
QUOR_API extern const u32 POW10TO16[2];
QUOR_API extern const u32 POW10TO32[4];
QUOR_API extern const u32 POW10TO64[7];
QUOR_API extern const u32 POW10TO128[14];
QUOR_API extern const u32 POW10TO256[27];

/// Multiplies x by 10^n, n < 512.
QUOR_API bignum::Big32x40& mul_pow10(bignum::Big32x40& x, usize n);

/// The shortest digits that read back as d (ties between candidates go up).
QUOR_API Digits format_shortest(const decoder::Decoded& d, Slice<u8> buf);
/// len(buf) digits rounded to nearest, ties to even, or fewer when the
/// decimal position `limit` is reached.
QUOR_API Digits format_exact(const decoder::Decoded& d, Slice<u8> buf, i16 limit);

}  // namespace quor::core::num::flt2dec::strategy::dragon

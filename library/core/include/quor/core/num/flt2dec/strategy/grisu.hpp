// Grisu (Loitsch 2010), in its self-verifying form: 64-bit digit generation
// that either proves its result or gives up, with Dragon4 behind it.
#pragma once

#include <quor/core/num/diy_float.hpp>
#include <quor/core/num/flt2dec/decoder.hpp>
#include <quor/core/option.hpp>
#include <quor/core/slice.hpp>

namespace quor::core::num::flt2dec {

/// Digits written into a caller's buffer with their exponent: the value is
/// 0.d1d2... × 10^exp.
struct Digits {
    Bytes digits;
    i16 exp;
};

}  // namespace quor::core::num::flt2dec

namespace quor::core::num::flt2dec::strategy::grisu {

/// One cached power: f · 2^e ≈ 10^k, f with its top bit set.
struct CachedPow10 {
    u64 f;
    i16 e;
    i16 k;
};
/// 10^k for k = −308, −300, ..., 332 (entry i: k = −308 + 8i).
QUOR_API extern const CachedPow10 CACHED_POW10[81];
constexpr i16 CACHED_POW10_FIRST_E = -1087;
constexpr i16 CACHED_POW10_LAST_E = 1039;

/// The scaled value's binary exponent must lie in [ALPHA, GAMMA]: its
/// integer part then fits 32 bits and ten times its fraction fits 64.
constexpr i16 ALPHA = -60;
constexpr i16 GAMMA = -32;

struct CachedPower {
    i16 k;
    diy_float::Fp pow;
};
/// A cached power whose exponent lies in [alpha, gamma].
QUOR_API CachedPower cached_power(i16 alpha, i16 gamma);

struct Pow10 {
    u8 kappa;
    u32 ten_kappa;
};
/// The largest 10^kappa ≤ x, for x > 0.
QUOR_API Pow10 max_pow10_no_more_than(u32 x);

/// The shortest digits that read back as d, or None when Grisu cannot
/// prove them (or when they would take more than MAX_SIG_DIGITS digits,
/// which only a significand wider than a float's can need). buf needs
/// MAX_SIG_DIGITS bytes. Panics on broken preconditions (zero parts,
/// overflow of mant ± plus/minus, a short buffer, mant + plus ≥ 2^61).
QUOR_API Option<Digits> format_shortest_opt(const decoder::Decoded& d, Slice<u8> buf);
/// Grisu, falling back to Dragon4 when it gives up.
QUOR_API Digits format_shortest(const decoder::Decoded& d, Slice<u8> buf);
/// Exactly len(buf) correctly rounded digits, or fewer when the decimal
/// position `limit` is reached (no digit for 10^limit or below); None when
/// Grisu cannot prove them. Requires mant < 2^61 and a non-empty buffer.
QUOR_API Option<Digits> format_exact_opt(const decoder::Decoded& d, Slice<u8> buf, i16 limit);
QUOR_API Digits format_exact(const decoder::Decoded& d, Slice<u8> buf, i16 limit);

}  // namespace quor::core::num::flt2dec::strategy::grisu

// Decoding a binary float into its significand, exponent and rounding
// interval: the input of both digit generators.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::core::num::flt2dec::decoder {

/// A finite non-zero value v = mant · 2^exp. Every decimal in
/// [(mant − minus) · 2^exp, (mant + plus) · 2^exp] reads back as v; the
/// bounds themselves do only when `inclusive` (the significand is even).
struct Decoded {
    u64 mant;
    u64 minus;
    u64 plus;
    i16 exp;
    bool inclusive;

    friend constexpr bool operator==(const Decoded&, const Decoded&) = default;
};

/// What a float is, for the purpose of printing it.
struct FullDecoded {
    enum Kind : u8 { Nan, Infinite, Zero, Finite };
    Kind kind;
    Decoded finite;  // meaningful for Finite only

    friend constexpr bool operator==(const FullDecoded&, const FullDecoded&) = default;
};

/// The sign and the decoded form of a float.
struct DecodedFloat {
    bool negative;
    FullDecoded decoded;
};

/// Per-type facts the decoder needs.
template <class T>
struct DecodableFloat;
template <>
struct DecodableFloat<f32> {
    /// The smallest positive normal value.
    static constexpr f32 min_pos_norm_value() { return 1.17549435e-38f; }
};
template <>
struct DecodableFloat<f64> {
    static constexpr f64 min_pos_norm_value() { return 2.2250738585072014e-308; }
};

/// Splits a float into sign and decoded form. Never fails or allocates.
QUOR_API DecodedFloat decode_float(f64 v);
QUOR_API DecodedFloat decode_float(f32 v);

}  // namespace quor::core::num::flt2dec::decoder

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

namespace detail {

// The body of decode_float for both widths (inline for the text forms):
// fraction bits, exponent bits, and the bias that turns the biased exponent
// into the exponent of the integer significand.
template <class Bits, int FRAC, int EXPBITS, int BIAS>
constexpr DecodedFloat decode(Bits bits) {
    constexpr Bits FRAC_MASK = (Bits(1) << FRAC) - 1;
    constexpr u32 EXP_MAX = (u32(1) << EXPBITS) - 1;
    bool negative = (bits >> (FRAC + EXPBITS)) != 0;
    u32 biased = static_cast<u32>((bits >> FRAC) & EXP_MAX);
    u64 fraction = static_cast<u64>(bits & FRAC_MASK);
    FullDecoded out{FullDecoded::Zero, {}};
    if (biased == EXP_MAX) {
        out.kind = fraction == 0 ? FullDecoded::Infinite : FullDecoded::Nan;
    } else if (biased == 0) {
        if (fraction != 0) {
            // Subnormal: neighbours are equally far on both sides.
            out.kind = FullDecoded::Finite;
            out.finite = Decoded{fraction << 1, 1, 1, static_cast<i16>(1 - BIAS - 1), (fraction & 1) == 0};
        }
    } else {
        u64 m = fraction | (u64(1) << FRAC);
        i32 exp0 = static_cast<i32>(biased) - BIAS;
        out.kind = FullDecoded::Finite;
        if (m == (u64(1) << FRAC)) {
            // The smallest significand of a binade: the lower neighbour is
            // twice as close as the upper one.
            out.finite = Decoded{m << 2, 1, 2, static_cast<i16>(exp0 - 2), true};
        } else {
            out.finite = Decoded{m << 1, 1, 1, static_cast<i16>(exp0 - 1), (m & 1) == 0};
        }
    }
    return DecodedFloat{negative, out};
}

constexpr DecodedFloat decode(f64 v) { return decode<u64, 52, 11, 1075>(__builtin_bit_cast(u64, v)); }
constexpr DecodedFloat decode(f32 v) { return decode<u32, 23, 8, 150>(__builtin_bit_cast(u32, v)); }

}  // namespace detail

}  // namespace quor::core::num::flt2dec::decoder

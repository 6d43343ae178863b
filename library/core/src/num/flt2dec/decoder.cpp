// Decoding binary32 and binary64 values into significand, exponent and
// rounding interval.
#include <quor/core/num/flt2dec/decoder.hpp>

namespace quor::core::num::flt2dec::decoder {

namespace {

// One decoder for both widths: fraction bits, exponent bits, and the bias
// that turns the biased exponent into the exponent of the integer significand.
template <class Bits, int FRAC, int EXPBITS, int BIAS>
DecodedFloat decode(Bits bits) {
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

}  // namespace

DecodedFloat decode_float(f64 v) { return decode<u64, 52, 11, 1075>(__builtin_bit_cast(u64, v)); }
DecodedFloat decode_float(f32 v) { return decode<u32, 23, 8, 150>(__builtin_bit_cast(u32, v)); }

}  // namespace quor::core::num::flt2dec::decoder

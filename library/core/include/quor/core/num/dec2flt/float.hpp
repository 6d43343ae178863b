// RawFloat: the per-type constants and conversions of float parsing.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::core::num::dec2flt::float_ {

/// What a float is, by its bits.
enum class FpCategory : u8 { Nan, Infinite, Zero, Subnormal, Normal };

/// The significand, exponent and sign of a float: |v| = mantissa · 2^exponent.
struct IntegerDecoded {
    u64 mantissa;
    i16 exponent;
    // 1 or -1, taken from the sign bit alone, so -0.0 gives -1.
    i8 sign;
};

// Declared but not defined, so a type other than f64 or f32 fails to compile.
template <class F>
struct RawFloat;

template <>
struct RawFloat<f64> {
    using Bits = u64;
    static constexpr int MANTISSA_EXPLICIT_BITS = 52;
    // An exact tie needs a 64-bit w equal to m · 5^k with m ≥ 2^53, so 5^k < 2^11: 5^4 = 625 fits,
    // 5^5 = 3125 does not.
    static constexpr i64 MIN_EXPONENT_ROUND_TO_EVEN = -4;
    // On the positive side a tie needs 5^k to fit in 54 bits, and 5^23 is the last that does.
    static constexpr i64 MAX_EXPONENT_ROUND_TO_EVEN = 23;
    static constexpr i64 MIN_EXPONENT_FAST_PATH = -22;
    // 10^22 is the largest exact power of ten: its odd part 5^22 is below 2^53, while 5^23 is not.
    static constexpr i64 MAX_EXPONENT_FAST_PATH = 22;
    // 22 + 15: an integer below 2^53 has room for at most 15 extra factors of ten, since 10^15 <
    // 2^53 < 10^16.
    static constexpr i64 MAX_EXPONENT_DISGUISED_FAST_PATH = 37;
    static constexpr i32 MINIMUM_EXPONENT = -1023;
    static constexpr i32 INFINITE_POWER = 0x7FF;
    static constexpr int SIGN_INDEX = 63;
    // 2^64 · 10^-343 is about 1.8e-324, under half the smallest subnormal, so with a lower power
    // any u64 significand rounds to zero.
    static constexpr i64 SMALLEST_POWER_OF_TEN = -342;
    static constexpr i64 LARGEST_POWER_OF_TEN = 308;
    static constexpr u64 MAX_MANTISSA_FAST_PATH = u64(2) << MANTISSA_EXPLICIT_BITS;
    // 1023 + 52: the extra 52 makes the significand an integer instead of 1.xxx.
    static constexpr int EXPONENT_BIAS = 1075;  // of the integer significand

    /// Exact conversion of an integer that fits the significand.
    static constexpr f64 from_u64(u64 v) { return static_cast<f64>(v); }
    static constexpr f64 from_u64_bits(u64 bits) { return __builtin_bit_cast(f64, bits); }
    /// 10^e for e ≤ 22, from a 32-entry table indexed by e & 31.
    static constexpr f64 pow10_fast_path(usize e) {
        constexpr f64 TABLE[32] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10,
                                   1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21,
                                   1e22, 0.0,  0.0,  0.0,  0.0,  0.0,  0.0,  0.0,  0.0,  0.0};
        // The mask keeps the index inside the table, but 23 to 31 give 0.0 and 32 wraps to 1e0, so
        // the caller must check the range first.
        return TABLE[e & 31];
    }
    static constexpr IntegerDecoded integer_decode(f64 v) {
        u64 bits = __builtin_bit_cast(u64, v);
        i8 sign = (bits >> 63) == 0 ? 1 : -1;
        i16 exponent = static_cast<i16>((bits >> 52) & 0x7FF);
        // Subnormals have no hidden bit and a true scale of 2^-1074. The subtraction below gives
        // them -1075, so the mantissa is doubled to make up for it: bits 1 become 2 · 2^-1075. 1.0
        // gives 2^52 · 2^-52.
        u64 mantissa = exponent == 0 ? (bits & 0xFFFFFFFFFFFFF) << 1 : (bits & 0xFFFFFFFFFFFFF) | 0x10000000000000;
        exponent = static_cast<i16>(exponent - 1075);
        // Infinity and NaN are not singled out: they come out with exponent 972, so classify must
        // tell them apart.
        return IntegerDecoded{mantissa, exponent, sign};
    }
    static constexpr FpCategory classify(f64 v) {
        u64 bits = __builtin_bit_cast(u64, v);
        u64 man = bits & 0xFFFFFFFFFFFFF, exp = bits & 0x7FF0000000000000;
        if (exp == 0) return man == 0 ? FpCategory::Zero : FpCategory::Subnormal;
        if (exp == 0x7FF0000000000000) return man == 0 ? FpCategory::Infinite : FpCategory::Nan;
        return FpCategory::Normal;
    }
};

template <>
struct RawFloat<f32> {
    using Bits = u32;
    static constexpr int MANTISSA_EXPLICIT_BITS = 23;
    static constexpr i64 MIN_EXPONENT_ROUND_TO_EVEN = -17;
    static constexpr i64 MAX_EXPONENT_ROUND_TO_EVEN = 10;
    static constexpr i64 MIN_EXPONENT_FAST_PATH = -10;
    static constexpr i64 MAX_EXPONENT_FAST_PATH = 10;
    // 10 + 7, as 10^7 < 2^24 < 10^8.
    static constexpr i64 MAX_EXPONENT_DISGUISED_FAST_PATH = 17;
    static constexpr i32 MINIMUM_EXPONENT = -127;
    static constexpr i32 INFINITE_POWER = 0xFF;
    static constexpr int SIGN_INDEX = 31;
    static constexpr i64 SMALLEST_POWER_OF_TEN = -65;
    static constexpr i64 LARGEST_POWER_OF_TEN = 38;
    static constexpr u64 MAX_MANTISSA_FAST_PATH = u64(2) << MANTISSA_EXPLICIT_BITS;
    static constexpr int EXPONENT_BIAS = 150;

    // Exact for every integer up to 2^24; 2^24 + 1 would already round.
    static constexpr f32 from_u64(u64 v) { return static_cast<f32>(v); }
    // Only the low 32 bits are used; the upper half is dropped.
    static constexpr f32 from_u64_bits(u64 bits) { return __builtin_bit_cast(f32, static_cast<u32>(bits)); }
    /// 10^e for e ≤ 10, from a 16-entry table indexed by e & 15.
    static constexpr f32 pow10_fast_path(usize e) {
        constexpr f32 TABLE[16] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f,
                                   1e8f, 1e9f, 1e10f, 0.f, 0.f, 0.f, 0.f, 0.f};
        return TABLE[e & 15];
    }
    static constexpr IntegerDecoded integer_decode(f32 v) {
        u32 bits = __builtin_bit_cast(u32, v);
        i8 sign = (bits >> 31) == 0 ? 1 : -1;
        i16 exponent = static_cast<i16>((bits >> 23) & 0xFF);
        // Doubled for subnormals as in f64: bits 1 become 2 · 2^-150 = 2^-149.
        u64 mantissa = exponent == 0 ? u64(bits & 0x7FFFFF) << 1 : u64(bits & 0x7FFFFF) | 0x800000;
        exponent = static_cast<i16>(exponent - 150);
        return IntegerDecoded{mantissa, exponent, sign};
    }
    static constexpr FpCategory classify(f32 v) {
        u32 bits = __builtin_bit_cast(u32, v);
        u32 man = bits & 0x7FFFFF, exp = bits & 0x7F800000;
        if (exp == 0) return man == 0 ? FpCategory::Zero : FpCategory::Subnormal;
        if (exp == 0x7F800000) return man == 0 ? FpCategory::Infinite : FpCategory::Nan;
        return FpCategory::Normal;
    }
};

}  // namespace quor::core::num::dec2flt::float_

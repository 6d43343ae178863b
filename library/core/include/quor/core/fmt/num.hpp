// Text forms of the integer and pointer types.
//
// Every integer width (8 to 128 bits and the machine word) has Display,
// Debug, LowerHex, UpperHex, Octal, Binary, LowerExp and UpperExp; pointers
// have Pointer and Debug. The templates only widen the value to 64 or 128
// bits (a magnitude with its sign for the decimal forms, the value's own bits
// for the radix forms) and call the compiled forms below, which end in
// Formatter::pad_integral or Formatter::pad_number_parts. Nothing allocates;
// every form returns the sink's first failure unchanged.
#pragma once

#include <type_traits>

#include <quor/core/fmt/formatter.hpp>

namespace quor::core::fmt {

/// The integer types: every signed and unsigned width, 128 bits included.
/// Characters and bool are not integers here.
template <class T>
concept Integer =
    ::std::is_same_v<T, signed char> || ::std::is_same_v<T, unsigned char> || ::std::is_same_v<T, short> ||
    ::std::is_same_v<T, unsigned short> || ::std::is_same_v<T, int> || ::std::is_same_v<T, unsigned> ||
    ::std::is_same_v<T, long> || ::std::is_same_v<T, unsigned long> || ::std::is_same_v<T, long long> ||
    ::std::is_same_v<T, unsigned long long> || ::std::is_same_v<T, __int128> ||
    ::std::is_same_v<T, unsigned __int128>;

// The compiled forms. `magnitude` with `is_nonnegative` is the absolute
// value and its sign; `bits` is the value's two's-complement bits
// zero-extended from its own width (so -1 as an 8-bit value is 0xff).

/// Decimal digits through pad_integral.
QUOR_API Result fmt_u64(u64 magnitude, bool is_nonnegative, Formatter& f);
QUOR_API Result fmt_u128(u128 magnitude, bool is_nonnegative, Formatter& f);
/// Radix digits through pad_integral, with the prefix "0x", "0o" or "0b"
/// under the alternate flag (upper-case hex keeps the prefix "0x").
QUOR_API Result fmt_lower_hex_u64(u64 bits, Formatter& f);
QUOR_API Result fmt_lower_hex_u128(u128 bits, Formatter& f);
QUOR_API Result fmt_upper_hex_u64(u64 bits, Formatter& f);
QUOR_API Result fmt_upper_hex_u128(u128 bits, Formatter& f);
QUOR_API Result fmt_octal_u64(u64 bits, Formatter& f);
QUOR_API Result fmt_octal_u128(u128 bits, Formatter& f);
QUOR_API Result fmt_binary_u64(u64 bits, Formatter& f);
QUOR_API Result fmt_binary_u128(u128 bits, Formatter& f);
/// "1.2e3": trailing zeros dropped, the precision (if any) giving the digits
/// after the point, rounded half up; through pad_number_parts.
QUOR_API Result fmt_exp_u64(u64 magnitude, bool is_nonnegative, bool upper, Formatter& f);
QUOR_API Result fmt_exp_u128(u128 magnitude, bool is_nonnegative, bool upper, Formatter& f);
/// LowerHex of `bits` under the debug_lower_hex flag, else UpperHex under
/// debug_upper_hex, else decimal.
QUOR_API Result fmt_debug_u64(u64 magnitude, bool is_nonnegative, u64 bits, Formatter& f);
QUOR_API Result fmt_debug_u128(u128 magnitude, bool is_nonnegative, u128 bits, Formatter& f);
/// An address as "0x" and lower-case hex digits; with the alternate flag,
/// zero-padded to 18 characters unless a width is given. The formatter's
/// options are restored afterwards.
QUOR_API Result pointer_fmt_inner(usize address, Formatter& f);

namespace detail {

template <usize Bytes>
struct UnsignedOfSize;
template <> struct UnsignedOfSize<1> { using type = u8; };
template <> struct UnsignedOfSize<2> { using type = u16; };
template <> struct UnsignedOfSize<4> { using type = u32; };
template <> struct UnsignedOfSize<8> { using type = u64; };
template <> struct UnsignedOfSize<16> { using type = u128; };

/// The unsigned type of T's width, and the width the compiled forms take.
template <class T>
using UnsignedOf = typename UnsignedOfSize<sizeof(T)>::type;
template <class T>
using Wide = ::std::conditional_t<(sizeof(T) > 8), u128, u64>;

template <class T>
constexpr bool is_negative(T v) {
    if constexpr (T(-1) < T(0))
        return v < 0;
    else
        return false;
}
/// |v|, the most negative value included (by wrapping negation).
template <class T>
constexpr Wide<T> magnitude(T v) {
    Wide<T> bits = static_cast<UnsignedOf<T>>(v);
    if (is_negative(v)) return static_cast<UnsignedOf<T>>(UnsignedOf<T>(0) - static_cast<UnsignedOf<T>>(v));
    return bits;
}
template <class T>
constexpr Wide<T> bits(T v) {
    return static_cast<UnsignedOf<T>>(v);
}

/// A radix form: widen the bits, pick the 64- or 128-bit function.
template <class T, Result (*F64)(u64, Formatter&), Result (*F128)(u128, Formatter&)>
struct RadixForm {
    static Result fmt(T v, Formatter& f) {
        if constexpr (sizeof(T) > 8)
            return F128(bits(v), f);
        else
            return F64(bits(v), f);
    }
};

template <class T, bool Upper>
struct ExpForm {
    static Result fmt(T v, Formatter& f) {
        if constexpr (sizeof(T) > 8)
            return fmt_exp_u128(magnitude(v), !is_negative(v), Upper, f);
        else
            return fmt_exp_u64(magnitude(v), !is_negative(v), Upper, f);
    }
};

}  // namespace detail

template <Integer T>
struct Display<T> {
    static Result fmt(T v, Formatter& f) {
        if constexpr (sizeof(T) > 8)
            return fmt_u128(detail::magnitude(v), !detail::is_negative(v), f);
        else
            return fmt_u64(detail::magnitude(v), !detail::is_negative(v), f);
    }
};
template <Integer T>
struct Debug<T> {
    static Result fmt(T v, Formatter& f) {
        if constexpr (sizeof(T) > 8)
            return fmt_debug_u128(detail::magnitude(v), !detail::is_negative(v), detail::bits(v), f);
        else
            return fmt_debug_u64(detail::magnitude(v), !detail::is_negative(v), detail::bits(v), f);
    }
};
template <Integer T>
struct LowerHex<T> : detail::RadixForm<T, &fmt_lower_hex_u64, &fmt_lower_hex_u128> {};
template <Integer T>
struct UpperHex<T> : detail::RadixForm<T, &fmt_upper_hex_u64, &fmt_upper_hex_u128> {};
template <Integer T>
struct Octal<T> : detail::RadixForm<T, &fmt_octal_u64, &fmt_octal_u128> {};
template <Integer T>
struct Binary<T> : detail::RadixForm<T, &fmt_binary_u64, &fmt_binary_u128> {};
template <Integer T>
struct LowerExp<T> : detail::ExpForm<T, false> {};
template <Integer T>
struct UpperExp<T> : detail::ExpForm<T, true> {};

/// Pointers show their address: "0x7ffc1234" (see pointer_fmt_inner).
template <class T>
struct Pointer<T*> {
    static Result fmt(T* p, Formatter& f) { return pointer_fmt_inner(reinterpret_cast<usize>(p), f); }
};
template <class T>
struct Debug<T*> {
    static Result fmt(T* p, Formatter& f) { return pointer_fmt_inner(reinterpret_cast<usize>(p), f); }
};

}  // namespace quor::core::fmt

// Text forms of the integer types: Display and Debug in decimal.
#pragma once

#include <type_traits>

#include <quor/core/fmt/formatter.hpp>

namespace quor::core::fmt {

/// Writes |n| in decimal, with the sign given by is_nonnegative, through
/// pad_integral. Every integer width up to 64 bits widens to this.
QUOR_API Result fmt_u64(u64 n, bool is_nonnegative, Formatter& f);
QUOR_API Result fmt_u128(u128 n, bool is_nonnegative, Formatter& f);

template <class T>
concept Integer = ::std::is_integral_v<T> && !::std::is_same_v<T, bool> && !::std::is_same_v<T, char> &&
                  !::std::is_same_v<T, char8_t> && !::std::is_same_v<T, char16_t> && !::std::is_same_v<T, char32_t> &&
                  !::std::is_same_v<T, wchar_t>;

namespace detail {
template <class T>
Result fmt_decimal(T v, Formatter& f) {
    if constexpr (sizeof(T) > 8) {
        if constexpr (::std::is_signed_v<T>) {
            u128 mag = v < 0 ? u128(0) - u128(v) : u128(v);
            return fmt_u128(mag, v >= 0, f);
        } else {
            return fmt_u128(v, true, f);
        }
    } else if constexpr (::std::is_signed_v<T>) {
        u64 mag = v < 0 ? u64(0) - u64(i64(v)) : u64(v);
        return fmt_u64(mag, v >= 0, f);
    } else {
        return fmt_u64(u64(v), true, f);
    }
}
}  // namespace detail

template <Integer T>
struct Display<T> {
    static Result fmt(T v, Formatter& f) { return detail::fmt_decimal(v, f); }
};
template <Integer T>
struct Debug<T> {
    static Result fmt(T v, Formatter& f) { return detail::fmt_decimal(v, f); }
};

}  // namespace quor::core::fmt

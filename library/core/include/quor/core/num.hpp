// Integers from text in any radix from 2 to 36, the non-zero integer
// types, and checked narrowing conversions.
//
//   quor::core::num::from_str_radix<u16>("ff", 16)  -> Ok(255)
//   quor::Str("-128").parse<i8>()                   -> Ok(-128)
//
// Text is read byte by byte: an optional '+' (or '-' for signed types),
// then at least one digit of the radix ('0'–'9', then 'a'–'z' or 'A'–'Z').
// Nothing else is accepted, not even spaces. Nothing here allocates; the
// only panic is a radix outside 2–36.
#pragma once

#include <type_traits>

#include <quor/core/fmt.hpp>
#include <quor/core/num/error.hpp>
#include <quor/core/result.hpp>

namespace quor::core::num {

using error::IntErrorKind;
using error::ParseIntError;
using error::TryFromIntError;

/// Every integer type, the 128-bit ones included.
template <class T>
concept PrimInt = core::fmt::Integer<T>;
/// Signedness, the 128-bit type included (which the C++ library does not
/// count as signed in strict C++20).
template <class T>
constexpr bool is_signed_int = ::std::is_signed_v<T> || ::std::is_same_v<T, i128>;

namespace detail {
// One compiled parser per width and signedness; the machine-word types are
// the 64-bit ones.
QUOR_API Result<u8, ParseIntError> from_str_radix_u8(Str src, u32 radix, const Location& loc);
QUOR_API Result<u16, ParseIntError> from_str_radix_u16(Str src, u32 radix, const Location& loc);
QUOR_API Result<u32, ParseIntError> from_str_radix_u32(Str src, u32 radix, const Location& loc);
QUOR_API Result<u64, ParseIntError> from_str_radix_u64(Str src, u32 radix, const Location& loc);
QUOR_API Result<u128, ParseIntError> from_str_radix_u128(Str src, u32 radix, const Location& loc);
QUOR_API Result<i8, ParseIntError> from_str_radix_i8(Str src, u32 radix, const Location& loc);
QUOR_API Result<i16, ParseIntError> from_str_radix_i16(Str src, u32 radix, const Location& loc);
QUOR_API Result<i32, ParseIntError> from_str_radix_i32(Str src, u32 radix, const Location& loc);
QUOR_API Result<i64, ParseIntError> from_str_radix_i64(Str src, u32 radix, const Location& loc);
QUOR_API Result<i128, ParseIntError> from_str_radix_i128(Str src, u32 radix, const Location& loc);

template <class T>
auto from_str_radix_fixed(Str src, u32 radix, const Location& loc) {
    if constexpr (is_signed_int<T>) {
        if constexpr (sizeof(T) == 1) return from_str_radix_i8(src, radix, loc);
        else if constexpr (sizeof(T) == 2) return from_str_radix_i16(src, radix, loc);
        else if constexpr (sizeof(T) == 4) return from_str_radix_i32(src, radix, loc);
        else if constexpr (sizeof(T) == 8) return from_str_radix_i64(src, radix, loc);
        else return from_str_radix_i128(src, radix, loc);
    } else {
        if constexpr (sizeof(T) == 1) return from_str_radix_u8(src, radix, loc);
        else if constexpr (sizeof(T) == 2) return from_str_radix_u16(src, radix, loc);
        else if constexpr (sizeof(T) == 4) return from_str_radix_u32(src, radix, loc);
        else if constexpr (sizeof(T) == 8) return from_str_radix_u64(src, radix, loc);
        else return from_str_radix_u128(src, radix, loc);
    }
}
}  // namespace detail

/// The integer `src` spells in `radix`. Errors: Empty (no text),
/// InvalidDigit (a byte that is not a digit of the radix, or a lone sign),
/// PosOverflow / NegOverflow (too large / too small for T). Panics when
/// radix is outside 2–36.
template <PrimInt T>
Result<T, ParseIntError> from_str_radix(Str src, u32 radix, const Location& loc = Location::caller()) {
    auto r = detail::from_str_radix_fixed<T>(src, radix, loc);
    if (r.is_err()) return Err(r.error());
    return Ok(static_cast<T>(r.value()));
}

/// An integer that is never zero.
template <PrimInt T>
class NonZero {
   public:
    /// None for zero.
    static constexpr Option<NonZero> new_(T v) {
        if (v == 0) return {};
        return NonZero(v);
    }
    constexpr T get() const { return v_; }
    friend constexpr bool operator==(NonZero, NonZero) = default;
    friend constexpr auto operator<=>(NonZero, NonZero) = default;

   private:
    explicit constexpr NonZero(T v) : v_(v) {}
    T v_;
};
using NonZeroU8 = NonZero<u8>;
using NonZeroU16 = NonZero<u16>;
using NonZeroU32 = NonZero<u32>;
using NonZeroU64 = NonZero<u64>;
using NonZeroU128 = NonZero<u128>;
using NonZeroUsize = NonZero<usize>;
using NonZeroI8 = NonZero<i8>;
using NonZeroI16 = NonZero<i16>;
using NonZeroI32 = NonZero<i32>;
using NonZeroI64 = NonZero<i64>;
using NonZeroI128 = NonZero<i128>;
using NonZeroIsize = NonZero<isize>;

/// v as T when T can hold it, else TryFromIntError.
template <PrimInt T, PrimInt U>
constexpr Result<T, TryFromIntError> try_from(U v) {
    constexpr u128 max_t = is_signed_int<T> ? u128(~u128(0) >> (129 - 8 * sizeof(T))) : u128(T(~T(0)));
    if constexpr (is_signed_int<U>) {
        if (v < 0) {
            if constexpr (!is_signed_int<T>) {
                return Err(TryFromIntError{});
            } else {
                // T's minimum is −(max_t + 1).
                if (u128(-(v + 1)) > max_t) return Err(TryFromIntError{});
                return Ok(static_cast<T>(v));
            }
        }
    }
    if (u128(v) > max_t) return Err(TryFromIntError{});
    return Ok(static_cast<T>(v));
}

}  // namespace quor::core::num

namespace quor::core::str {
template <num::PrimInt T>
struct FromStr<T> {
    using Err = num::ParseIntError;
    static Result<T, Err> from_str(Str s) { return num::from_str_radix<T>(s, 10); }
};
/// Radix 10; a zero gives the kind Zero.
template <class T>
struct FromStr<num::NonZero<T>> {
    using Err = num::ParseIntError;
    static Result<num::NonZero<T>, Err> from_str(Str s) {
        auto r = num::from_str_radix<T>(s, 10);
        if (r.is_err()) return ::quor::Err(r.error());
        auto nz = num::NonZero<T>::new_(r.value());
        if (nz.is_none()) return ::quor::Err(num::ParseIntError(num::IntErrorKind::Zero));
        return ::quor::Ok(*nz);
    }
};
}  // namespace quor::core::str

namespace quor::core::fmt {
template <class T>
struct Display<num::NonZero<T>> {
    static Result fmt(num::NonZero<T> v, Formatter& f) { return Display<T>::fmt(v.get(), f); }
};
template <class T>
struct Debug<num::NonZero<T>> {
    static Result fmt(num::NonZero<T> v, Formatter& f) { return Debug<T>::fmt(v.get(), f); }
};
}  // namespace quor::core::fmt

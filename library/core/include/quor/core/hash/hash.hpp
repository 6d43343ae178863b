// Hashing values: the one customisation point through which a type feeds
// its bytes to a hasher, and the hasher interface the maps drive.
//
//   struct Point { i32 x, y;
//       template <class H> void hash(H& h) const { core::hash::hash(x, h); core::hash::hash(y, h); }
//   };
//
// A type is hashable when `core::hash::Hash<T>` is defined for it. The
// primary template forwards to a member `hash(H&) const`, so a user type
// normally just has that member; a type one cannot change gets a
// specialisation of `Hash<T>` with `template <class H> static void hash(const T&, H&)`.
// The library provides it for integers, `bool`, `Char`, pointers, `Str`
// (and so `String`, which hashes as its `Str`), slices and `Option`.
// Values that compare equal must hash alike; a key type and the borrowed
// forms it is looked up by (`String` and `Str`) must hash alike too.
#pragma once

#include <type_traits>

#include <quor/core/option.hpp>
#include <quor/core/slice.hpp>
#include <quor/core/str.hpp>

namespace quor::core::hash {

/// What a hasher offers: bytes in, a 64-bit digest out. Hashers may also
/// have `write_u8` ... `write_u64` and `write_usize`, which the integer
/// impls prefer (a cheap hasher can mix a whole word at once).
template <class H>
concept Hasher = requires(H& h, const H& ch, Bytes b) {
    h.write(b);
    { ch.finish() } -> ::std::convertible_to<u64>;
};

/// Makes hashers for a map: every hasher it builds hashes the same input to
/// the same digest.
template <class S>
concept BuildHasher = requires(const S& s) {
    { s.build_hasher() } -> Hasher;
};

template <class T>
struct Hash {
    template <class H>
    static void hash(const T& v, H& h) requires requires { v.hash(h); }
    {
        v.hash(h);
    }
};

/// Feeds `v` to `h` through `Hash<T>`.
template <class T, class H>
inline void hash(const T& v, H& h) {
    Hash<::std::remove_cv_t<T>>::hash(v, h);
}

/// True when `Hash<T>` can hash a `T` into an `H`.
template <class T, class H>
concept HashableWith = requires(const T& v, H& h) { Hash<::std::remove_cv_t<T>>::hash(v, h); };

namespace detail {
template <class H, class T>
inline void write_int(H& h, T v) {
    if constexpr (sizeof(T) == 1 && requires { h.write_u8(u8(v)); })
        h.write_u8(static_cast<u8>(v));
    else if constexpr (sizeof(T) == 2 && requires { h.write_u16(u16(v)); })
        h.write_u16(static_cast<u16>(v));
    else if constexpr (sizeof(T) == 4 && requires { h.write_u32(u32(v)); })
        h.write_u32(static_cast<u32>(v));
    else if constexpr (sizeof(T) == 8 && requires { h.write_u64(u64(v)); })
        h.write_u64(static_cast<u64>(v));
    else if constexpr (sizeof(T) == 16 && requires { h.write_u128(u128(v)); })
        h.write_u128(static_cast<u128>(v));
    else {
        u8 bytes[sizeof(T)];
        __builtin_memcpy(bytes, &v, sizeof(T));
        h.write(Bytes(bytes, sizeof(T)));
    }
}
template <class T>
concept HashInt = ::std::is_integral_v<T> || ::std::is_same_v<T, u128> || ::std::is_same_v<T, i128> ||
                  ::std::is_enum_v<T>;
}  // namespace detail

/// Integers, `bool`, `Char` and enumerations: their bytes in memory order
/// (through the hasher's `write_uN` when it has one).
template <detail::HashInt T>
struct Hash<T> {
    template <class H>
    static void hash(T v, H& h) {
        if constexpr (::std::is_enum_v<T>)
            detail::write_int(h, static_cast<::std::underlying_type_t<T>>(v));
        else
            detail::write_int(h, v);
    }
};

/// Pointers hash by address.
template <class T>
struct Hash<T*> {
    template <class H>
    static void hash(T* p, H& h) {
        detail::write_int(h, reinterpret_cast<usize>(p));
    }
};

/// Text: its bytes, then 0xFF (a byte no UTF-8 text holds), so that
/// ("ab", "c") and ("a", "bc") hash apart in a composite key.
template <>
struct Hash<Str> {
    template <class H>
    static void hash(Str s, H& h) {
        h.write(Bytes(reinterpret_cast<const u8*>(s.as_ptr()), s.len()));
        detail::write_int(h, u8(0xFF));
    }
};

/// A slice: its length, then each element.
template <class T>
struct Hash<Slice<T>> {
    template <class H>
    static void hash(Slice<T> s, H& h) {
        detail::write_int(h, s.len());
        if constexpr (sizeof(T) == 1 && ::std::is_integral_v<::std::remove_cv_t<T>>)
            h.write(Bytes(reinterpret_cast<const u8*>(s.as_ptr()), s.len()));
        else
            for (usize i = 0; i < s.len(); ++i) core::hash::hash(s.as_ptr()[i], h);
    }
};

/// None as 0; Some(v) as 1 and then v.
template <class T>
struct Hash<Option<T>> {
    template <class H>
    static void hash(const Option<T>& o, H& h) {
        detail::write_int(h, u8(o.is_some() ? 1 : 0));
        if (o.is_some()) core::hash::hash(*o, h);
    }
};

/// The digest of one value under a hasher built by `s`.
template <class T, BuildHasher S>
inline u64 hash_one(const S& s, const T& v) {
    auto h = s.build_hasher();
    core::hash::hash(v, h);
    return h.finish();
}

}  // namespace quor::core::hash

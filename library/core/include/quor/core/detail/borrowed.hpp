// The form in which a map looks up a key given as another type: what lets
// `m.get("a")` find a String or Str key and `m.get(1)` a u64 key.
#pragma once

#include <type_traits>
#include <utility>

#include <quor/core/panicking.hpp>
#include <quor/core/str.hpp>

namespace quor::core::detail {

/// An integer of another type than the key's integer type, which lookups
/// convert (`m.get(1)` on u64 keys). bool and the character types are not
/// numbers here.
template <class K, class Q>
inline constexpr bool other_integer = ::std::is_integral_v<K> && ::std::is_integral_v<Q> && !::std::is_same_v<K, Q> &&
                                      !::std::is_same_v<K, bool> && !::std::is_same_v<Q, bool>;

/// Whether a key can equal `q`: false for an integer that the key type
/// cannot hold (-1 or 2^64 for u64 keys), which no conversion may turn
/// into a key that is there.
template <class K, class Q>
constexpr bool can_be_key(const Q& q) {
    if constexpr (other_integer<K, Q>)
        return ::std::in_range<K>(q);
    else
        return true;
}

/// A borrowed key in the form it is hashed and compared in: text (string
/// literals, character arrays up to their first zero byte, C strings) as
/// Str, an integer of another type as the key's integer type, anything else
/// as it is. An integer the key type cannot hold panics: point lookups ask
/// can_be_key first, so only a range bound or an entry can get here with one.
template <class K, class Q>
decltype(auto) borrowed(const Q& q) {
    if constexpr (other_integer<K, Q>) {
        if (!::std::in_range<K>(q)) core::panicking::panic("integer key out of the range of the map's key type");
        return static_cast<K>(q);
    } else if constexpr (::std::is_array_v<Q> &&
                         ::std::is_same_v<::std::remove_cv_t<::std::remove_extent_t<Q>>, char>)
        return Str::from_utf8_unchecked(q, __builtin_strnlen(q, ::std::extent_v<Q>));
    else if constexpr (::std::is_same_v<::std::decay_t<Q>, const char*> || ::std::is_same_v<::std::decay_t<Q>, char*>)
        return Str::from_utf8_unchecked(q, __builtin_strlen(q));
    else
        return (q);
}
template <class K, class Q>
using Borrowed = ::std::remove_cvref_t<decltype(borrowed<K>(::std::declval<const Q&>()))>;

}  // namespace quor::core::detail

// The form in which a map looks up a key given as another type: what lets
// `m.get("a")` find a String or Str key and `m.get(1)` a u64 key.
#pragma once

#include <type_traits>

#include <quor/core/str.hpp>

namespace quor::core::detail {

/// A borrowed key in the form it is hashed and compared in: text (string
/// literals, C strings) as Str, an integer of another type as the key's
/// integer type (`m.get(1)` on u64 keys), anything else as it is.
template <class K, class Q>
decltype(auto) borrowed(const Q& q) {
    if constexpr (::std::is_integral_v<K> && ::std::is_integral_v<Q> && !::std::is_same_v<K, Q>)
        return static_cast<K>(q);
    else if constexpr (::std::is_array_v<Q> && ::std::is_same_v<::std::remove_cv_t<::std::remove_extent_t<Q>>, char>)
        return Str::from_utf8_unchecked(q, sizeof(Q) - 1);
    else if constexpr (::std::is_same_v<::std::decay_t<Q>, const char*> || ::std::is_same_v<::std::decay_t<Q>, char*>)
        return Str::from_utf8_unchecked(q, __builtin_strlen(q));
    else
        return (q);
}
template <class K, class Q>
using Borrowed = ::std::remove_cvref_t<decltype(borrowed<K>(::std::declval<const Q&>()))>;

}  // namespace quor::core::detail

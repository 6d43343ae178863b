// clone: the explicit copy of a value.
//
// Move-only library types (Vec, String, Box, ...) copy through a `clone()`
// member; every other copyable type copies through its copy constructor.
// Generic containers clone their elements with core::clone::clone(v).
#pragma once

#include <concepts>
#include <type_traits>

namespace quor::core::clone {

template <class T>
concept HasCloneMember = requires(const T& v) {
    { v.clone() } -> ::std::same_as<T>;
};

/// True when T can be cloned.
template <class T>
concept Clone = HasCloneMember<T> || ::std::is_copy_constructible_v<T>;

/// A copy of `v`: its clone() when it has one, else its copy constructor.
template <Clone T>
constexpr T clone(const T& v) {
    if constexpr (HasCloneMember<T>)
        return v.clone();
    else
        return T(v);
}

}  // namespace quor::core::clone

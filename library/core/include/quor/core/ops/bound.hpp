// Bound: one end of a range of keys, included, excluded or open.
#pragma once

#include <quor/core/option.hpp>

namespace quor::core::ops {

enum class BoundKind : u8 { Included = 0, Excluded = 1, Unbounded = 2 };

/// One end of a range: a value that belongs to the range, a value that
/// limits it without belonging to it, or no limit. `T` is usually a
/// reference (`Bound<const K&>`), made by Included(k) and Excluded(k).
template <class T>
class Bound {
   public:
    static constexpr Bound Included(T v) { return Bound(BoundKind::Included, Option<T>(static_cast<T&&>(v))); }
    static constexpr Bound Excluded(T v) { return Bound(BoundKind::Excluded, Option<T>(static_cast<T&&>(v))); }
    static constexpr Bound Unbounded() { return Bound(BoundKind::Unbounded, Option<T>()); }

    constexpr BoundKind kind() const { return kind_; }
    constexpr bool is_included() const { return kind_ == BoundKind::Included; }
    constexpr bool is_excluded() const { return kind_ == BoundKind::Excluded; }
    constexpr bool is_unbounded() const { return kind_ == BoundKind::Unbounded; }
    /// The limiting value; None when unbounded.
    constexpr const Option<T>& value() const { return value_; }

   private:
    constexpr Bound(BoundKind k, Option<T> v) : kind_(k), value_(static_cast<Option<T>&&>(v)) {}
    BoundKind kind_;
    Option<T> value_;
};

/// A bound that includes `v` (by reference).
template <class T>
constexpr Bound<const T&> Included(const T& v) {
    return Bound<const T&>::Included(v);
}
/// A bound that excludes `v` (by reference).
template <class T>
constexpr Bound<const T&> Excluded(const T& v) {
    return Bound<const T&>::Excluded(v);
}
/// The open end, which converts to a Bound of any type.
struct UnboundedT {
    template <class T>
    constexpr operator Bound<T>() const {
        return Bound<T>::Unbounded();
    }
};
inline constexpr UnboundedT Unbounded{};

}  // namespace quor::core::ops

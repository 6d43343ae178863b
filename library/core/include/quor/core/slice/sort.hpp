// The two slice sorts, generic over the element type and a strict
// less-than comparison `is_less(a, b)`.
//
// - stable_sort: equal elements keep their order. A natural merge sort
//   (detail/stable.hpp); O(n log n) comparisons, O(n) on sorted or
//   reversed input. Allocates a scratch buffer of len/2 elements and a run
//   stack when len > 20.
// - unstable_sort: pattern-defeating quicksort (detail/unstable.hpp);
//   O(n log n) worst case, in place, never allocates.
//
// `is_less` must not modify the elements. Any comparison is memory-safe:
// one that is not a strict weak order only leaves the order unspecified.
// A comparison that panics leaves the slice a permutation of its input
// (every element exactly once) and frees what the sort allocated.
// Elements move with their move operations, which must not panic.
//
// Slices offer these as members: sort, sort_by, sort_by_key, sort_unstable,
// sort_unstable_by, sort_unstable_by_key (quor/core/slice.hpp).
#pragma once

#include <compare>
#include <concepts>
#include <type_traits>

#include <quor/core/fmt/argument.hpp>
#include <quor/core/slice/sort/detail/stable.hpp>
#include <quor/core/slice/sort/detail/unstable.hpp>

namespace quor::core::slice {
template <class T>
class Slice;
}

namespace quor::core::slice::sort {

/// Values ordered by `<` (built in, or from `operator<=>`).
template <class T>
concept Ordered = requires(const T& a, const T& b) {
    { a < b } -> ::std::convertible_to<bool>;
};
/// A three-way comparison of two elements.
template <class F, class T>
concept Comparator = ::std::invocable<F&, const T&, const T&> &&
                     ::std::convertible_to<::std::invoke_result_t<F&, const T&, const T&>, ::std::weak_ordering>;
/// A function from an element to an Ordered key.
template <class F, class T>
concept KeyFn = ::std::invocable<F&, const T&> && Ordered<::std::remove_cvref_t<::std::invoke_result_t<F&, const T&>>>;

/// Sorts `v` stably by `is_less`. Allocates len/2 elements of scratch
/// memory and a small run stack when len > 20; allocation failure ends in
/// the allocation-failure handler.
template <detail::Sortable T, class F>
void stable_sort(Slice<T> v, F&& is_less) {
    detail::stable::stable_sort(v.as_ptr(), v.len(), is_less);
}

/// Sorts `v` by `is_less`, in place and without allocating; equal elements
/// may change order.
template <detail::Sortable T, class F>
void unstable_sort(Slice<T> v, F&& is_less) {
    detail::unstable::unstable_sort(v.as_ptr(), v.len(), is_less);
}

}  // namespace quor::core::slice::sort

namespace quor::core::fmt {
/// "TimSortRun { len: .., start: .. }".
template <>
struct Debug<slice::sort::TimSortRun> {
    QUOR_API static Result fmt(const slice::sort::TimSortRun& run, Formatter& f);
};
}  // namespace quor::core::fmt

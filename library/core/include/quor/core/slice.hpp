// Slice<T>: a borrowed view of contiguous elements, with checked indexing.
//
// `Slice<const T>` is a shared view, `Slice<T>` an exclusive one. Indexing
// and range slicing check their bounds and panic with the caller's location.
// Exclusive slices sort: `sort*` stably, `sort_unstable*` in place (see
// quor/core/slice/sort.hpp for the algorithms and their guarantees).
#pragma once

// <span> for the declaration of std::ranges::enable_borrowed_range (span
// opts itself in), at a sixth of <ranges>'s cost to every file that
// includes this one.
#include <span>
#include <type_traits>

#include <quor/core/intrinsics.hpp>
#include <quor/core/option.hpp>
#include <quor/core/panicking.hpp>
#include <quor/core/slice/sort.hpp>

namespace quor::core::slice::index::detail {
// One failing side for the two or three checks of a range, which picks the
// message: a range check is then one cold branch, and the function needs
// no stack frame on its hot path.
[[noreturn, gnu::cold, gnu::noinline]] inline void range_fail(usize begin, usize end, usize len, const Location& loc) {
    if (begin > end) slice_index_order_fail(begin, end, loc);
    slice_end_index_len_fail(end, len, loc);
}
[[noreturn, gnu::cold, gnu::noinline]] inline void inclusive_range_fail(usize begin, usize end, usize len,
                                                                        const Location& loc) {
    if (end == usize(-1)) slice_end_index_overflow_fail(loc);
    range_fail(begin, end + 1, len, loc);
}
}  // namespace quor::core::slice::index::detail

namespace quor::core::slice {

/// An index that remembers where it was written, so that `s[i]` reports the
/// indexing expression when it is out of bounds. `loc` refers to the
/// location built where the index is written (see panicking::cold_copy for
/// why it is not a copy), which lives to the end of that expression; an
/// IndexAt cannot be copied, so none outlives it.
struct IndexAt {
    usize index;
    const Location& loc;
    constexpr IndexAt(usize i, const Location& l = Location::caller()) : index(i), loc(l) {}
    IndexAt(const IndexAt&) = delete;
};

template <class T>
class Slice {
   public:
    using element_type = T;

    constexpr Slice() : ptr_(dangling()), len_(0) {}
    constexpr Slice(T* ptr, usize len) : ptr_(ptr), len_(len) {}
    template <usize N>
    constexpr Slice(T (&array)[N]) : ptr_(array), len_(N) {}
    /// A shared view of an exclusive one.
    template <class U>
        requires(::std::is_same_v<const U, T> && !::std::is_same_v<U, T>)
    constexpr Slice(Slice<U> other) : ptr_(other.as_ptr()), len_(other.len()) {}

    static constexpr Slice from_raw_parts(T* ptr, usize len) { return Slice(ptr, len); }

    constexpr usize len() const { return len_; }
    constexpr bool is_empty() const { return len_ == 0; }
    constexpr T* as_ptr() const { return ptr_; }
    /// as_ptr() and len() under their C++ names, for generic C++ code.
    constexpr T* data() const { return ptr_; }
    constexpr usize size() const { return len_; }
    constexpr T* begin() const { return ptr_; }
    constexpr T* end() const { return ptr_ + len_; }

    /// The element at `i`; panics "index out of bounds" when i ≥ len.
    [[gnu::always_inline]] constexpr T& operator[](IndexAt i) const {
        if (i.index >= len_) [[unlikely]]
            panicking::panic_bounds_check(i.index, len_, panicking::cold_copy(i.loc));
        return ptr_[i.index];
    }
    constexpr Option<T&> get(usize i) const {
        if (i < len_) return Option<T&>(ptr_[i]);
        return {};
    }
    constexpr T& get_unchecked(usize i) const { return ptr_[i]; }
    constexpr Option<T&> first() const { return get(0); }
    constexpr Option<T&> last() const {
        if (len_) return Option<T&>(ptr_[len_ - 1]);
        return {};
    }

    /// Elements [begin, end); panics when begin > end or end > len.
    [[gnu::always_inline]] constexpr Slice slice(usize begin, usize end,
                                                 const Location& loc = Location::caller()) const {
        if (begin > end || end > len_) [[unlikely]]
            index::detail::range_fail(begin, end, len_, panicking::cold_copy(loc));
        return Slice(ptr_ + begin, end - begin);
    }
    /// Elements [begin, end]; an `end` of the largest index panics.
    [[gnu::always_inline]] constexpr Slice slice_inclusive(usize begin, usize end,
                                                           const Location& loc = Location::caller()) const {
        if (end == usize(-1) || begin > end + 1 || end + 1 > len_) [[unlikely]]
            index::detail::inclusive_range_fail(begin, end, len_, panicking::cold_copy(loc));
        return Slice(ptr_ + begin, end + 1 - begin);
    }
    /// Elements [begin, len).
    [[gnu::always_inline]] constexpr Slice slice_from(usize begin, const Location& loc = Location::caller()) const {
        if (begin > len_) [[unlikely]]
            index::slice_start_index_len_fail(begin, len_, panicking::cold_copy(loc));
        return Slice(ptr_ + begin, len_ - begin);
    }
    /// Elements [0, end).
    [[gnu::always_inline]] constexpr Slice slice_to(usize end, const Location& loc = Location::caller()) const {
        if (end > len_) [[unlikely]]
            index::slice_end_index_len_fail(end, len_, panicking::cold_copy(loc));
        return Slice(ptr_, end);
    }
    constexpr Option<Slice> get_range(usize begin, usize end) const {
        if (begin <= end && end <= len_) return Slice(ptr_ + begin, end - begin);
        return {};
    }
    struct SplitAt {
        Slice head;
        Slice tail;
    };
    /// The elements before and from `mid`; panics when mid > len.
    [[gnu::always_inline]] constexpr SplitAt split_at(usize mid, const Location& loc = Location::caller()) const {
        if (mid > len_) [[unlikely]]
            index::split_at_fail(panicking::cold_copy(loc));
        return {Slice(ptr_, mid), Slice(ptr_ + mid, len_ - mid)};
    }

    /// Copies every element of `src`; the lengths must match.
    constexpr void copy_from_slice(Slice<const ::std::remove_const_t<T>> src,
                                   const Location& loc = Location::caller()) const
        requires(!::std::is_const_v<T>) {
        if (src.len() != len_) [[unlikely]]
            len_mismatch_fail(len_, src.len(), panicking::cold_copy(loc));
        if constexpr (::std::is_trivially_copyable_v<T>) {
            core::intrinsics::copy(ptr_, src.as_ptr(), len_ * sizeof(T));
        } else {
            for (usize i = 0; i < len_; ++i) ptr_[i] = src.as_ptr()[i];
        }
    }
    constexpr void swap(usize a, usize b, const Location& loc = Location::caller()) const
        requires(!::std::is_const_v<T>) {
        T& x = (*this)[IndexAt(a, loc)];
        T& y = (*this)[IndexAt(b, loc)];
        T tmp = static_cast<T&&>(x);
        x = static_cast<T&&>(y);
        y = static_cast<T&&>(tmp);
    }
    constexpr void reverse() const requires(!::std::is_const_v<T>) {
        for (usize i = 0, j = len_; i + 1 < j; ++i, --j) {
            T tmp = static_cast<T&&>(ptr_[i]);
            ptr_[i] = static_cast<T&&>(ptr_[j - 1]);
            ptr_[j - 1] = static_cast<T&&>(tmp);
        }
    }

    /// Sorts by `<`, stably: equal elements keep their order. O(n log n)
    /// comparisons, O(n) on sorted or reversed input. Allocates len/2
    /// elements of scratch memory when len > 20 (allocation failure ends in
    /// the allocation-failure handler). A comparison that panics leaves the
    /// slice a permutation of its elements.
    void sort() const requires(sort::detail::Sortable<T> && sort::Ordered<T>) {
        sort::stable_sort(*this, [](const T& a, const T& b) -> bool { return a < b; });
    }
    /// Sorts stably by `compare(a, b)`, which returns a std::strong_ordering
    /// or std::weak_ordering. Allocates like sort().
    template <class F>
        requires(sort::detail::Sortable<T> && sort::Comparator<F, T>)
    void sort_by(F&& compare) const {
        sort::stable_sort(*this, [&compare](const T& a, const T& b) -> bool {
            return ::std::weak_ordering(compare(a, b)) < 0;
        });
    }
    /// Sorts stably by `key(element) < key(other)`; `key` runs twice per
    /// comparison. Allocates like sort().
    template <class F>
        requires(sort::detail::Sortable<T> && sort::KeyFn<F, T>)
    void sort_by_key(F&& key) const {
        sort::stable_sort(*this, [&key](const T& a, const T& b) -> bool { return key(a) < key(b); });
    }
    /// Sorts by `<` in place; equal elements may change order. O(n log n)
    /// worst case; never allocates. A comparison that panics leaves the
    /// slice a permutation of its elements.
    void sort_unstable() const requires(sort::detail::Sortable<T> && sort::Ordered<T>) {
        sort::unstable_sort(*this, [](const T& a, const T& b) -> bool { return a < b; });
    }
    /// Sorts in place by `compare(a, b)` (std::strong_ordering or
    /// std::weak_ordering).
    template <class F>
        requires(sort::detail::Sortable<T> && sort::Comparator<F, T>)
    void sort_unstable_by(F&& compare) const {
        sort::unstable_sort(*this, [&compare](const T& a, const T& b) -> bool {
            return ::std::weak_ordering(compare(a, b)) < 0;
        });
    }
    /// Sorts in place by `key(element) < key(other)`.
    template <class F>
        requires(sort::detail::Sortable<T> && sort::KeyFn<F, T>)
    void sort_unstable_by_key(F&& key) const {
        sort::unstable_sort(*this, [&key](const T& a, const T& b) -> bool { return key(a) < key(b); });
    }

    constexpr bool contains(const T& x) const {
        for (const T& e : *this)
            if (e == x) return true;
        return false;
    }

    friend constexpr bool operator==(Slice a, Slice b) requires requires(const T& x) { x == x; }
    {
        if (a.len_ != b.len_) return false;
        for (usize i = 0; i < a.len_; ++i)
            if (!(a.ptr_[i] == b.ptr_[i])) return false;
        return true;
    }

   private:
    // An empty slice still has a non-null, aligned address.
    static constexpr T* dangling() {
        if (__builtin_is_constant_evaluated()) return nullptr;
        return reinterpret_cast<T*>(alignof(T));
    }
    T* ptr_;
    usize len_;
};

template <class T, usize N>
Slice(T (&)[N]) -> Slice<T>;

}  // namespace quor::core::slice

namespace quor {
using core::slice::Slice;
/// A shared byte view.
using Bytes = Slice<const u8>;
}  // namespace quor

/// A slice is a borrowed view: what its iterators point at outlives the
/// slice, so std::span, std::ranges algorithms and views accept a
/// temporary one and hand back plain pointers into it.
template <class T>
inline constexpr bool ::std::ranges::enable_borrowed_range<::quor::core::slice::Slice<T>> = true;

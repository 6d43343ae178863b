// Vec<T>: a growable array on the heap.
//
// A Vec owns `len` initialised elements in a RawVec of `capacity` ≥ len
// slots. It is move-only; clone() copies it (elements through their own
// clone()). The destructor destroys the elements in order, then frees the
// block. Growth follows RawVec's policy; every growing operation either
// succeeds, or (the try_ forms) returns TryReserveError with the vector
// unchanged, or ends the program ("capacity overflow" panic, or the
// allocation-failure handler).
//
// Elements are moved by copying their bytes when the block moves or when
// elements shift (see raw_vec.hpp). Indexing and range operations check
// their bounds and panic with the caller's location.
#pragma once

#include <initializer_list>
#include <type_traits>

#include <quor/alloc/raw_vec.hpp>
#include <quor/core/clone.hpp>
#include <quor/core/fmt/builders.hpp>
#include <quor/core/hash/hash.hpp>
#include <quor/core/slice.hpp>

namespace quor::alloc::vec {

using collections::TryReserveError;

namespace detail {
[[noreturn]] QUOR_API QUOR_COLD void insert_index_fail(usize index, usize len, const Location& loc);
[[noreturn]] QUOR_API QUOR_COLD void remove_index_fail(usize index, usize len, const Location& loc);
[[noreturn]] QUOR_API QUOR_COLD void swap_remove_index_fail(usize index, usize len, const Location& loc);
[[noreturn]] QUOR_API QUOR_COLD void split_off_fail(usize at, usize len, const Location& loc);

// Moves `n` elements' bytes; the source slots become uninitialised.
template <class T>
inline void relocate(T* dst, const T* src, usize n) {
    core::intrinsics::copy(static_cast<void*>(dst), static_cast<const void*>(src), n * sizeof(T));
}
}  // namespace detail

template <class T>
class Vec;

/// The elements removed by Vec::drain, in order. Each element is handed out
/// once (next() moves it out; range-for gives a reference that is destroyed
/// when the loop advances). Destroying the Drain destroys the elements not
/// handed out and closes the gap.
template <class T>
class Drain {
   public:
    Drain(const Drain&) = delete;
    Drain& operator=(const Drain&) = delete;
    ~Drain() {
        T* p = vec_->buf_.data();
        for (; cur_ < end_; ++cur_) p[cur_].~T();
        if (tail_len_) detail::relocate(p + vec_->len_, p + tail_start_, tail_len_);
        vec_->len_ += tail_len_;
    }

    /// The next removed element, or None.
    Option<T> next() {
        if (cur_ == end_) return None;
        T* slot = vec_->buf_.data() + cur_++;
        Option<T> out(static_cast<T&&>(*slot));
        slot->~T();
        return out;
    }
    /// The number of elements not yet handed out.
    usize len() const { return end_ - cur_; }

    struct Sentinel {};
    class Iterator {
       public:
        T& operator*() const { return d_->vec_->buf_.data()[d_->cur_]; }
        Iterator& operator++() {
            d_->vec_->buf_.data()[d_->cur_++].~T();
            return *this;
        }
        bool operator==(Sentinel) const { return d_->cur_ == d_->end_; }

       private:
        friend class Drain;
        explicit Iterator(Drain* d) : d_(d) {}
        Drain* d_;
    };
    Iterator begin() { return Iterator(this); }
    Sentinel end() { return {}; }

   private:
    friend class Vec<T>;
    Drain(Vec<T>* v, usize begin, usize end, usize tail_len)
        : vec_(v), cur_(begin), end_(end), tail_start_(end), tail_len_(tail_len) {}
    Vec<T>* vec_;
    usize cur_, end_, tail_start_, tail_len_;
};

template <class T>
class Vec {
    static_assert(!::std::is_const_v<T> && !::std::is_reference_v<T>, "Vec holds plain object types");

   public:
    using value_type = T;

    /// The empty vector; allocates nothing. Constant-initialisable.
    constexpr Vec() : len_(0) {}
    static constexpr Vec new_() { return Vec(); }
    /// An empty vector with room for exactly `capacity` elements. Panics
    /// "capacity overflow" when that is not a valid layout; allocation
    /// failure ends the program.
    static Vec with_capacity(usize capacity) { return Vec(raw_vec::RawVec<T>::with_capacity(capacity), 0); }
    /// Like with_capacity, with the failures returned.
    [[nodiscard]] static Result<Vec, TryReserveError> try_with_capacity(usize capacity) {
        auto inner = QUOR_TRY(raw_vec::RawVecInner::try_with_capacity(capacity, sizeof(T), alignof(T)));
        return Ok(Vec(raw_vec::RawVec<T>(inner), 0));
    }
    /// Takes over a block allocated by this library for `capacity` elements
    /// whose first `len` are initialised.
    static Vec from_raw_parts(T* ptr, usize len, usize capacity) {
        return Vec(raw_vec::RawVec<T>::from_raw_parts(ptr, capacity), len);
    }
    /// A vector of clones of `items`, with capacity exactly their number.
    static Vec from(Slice<const T> items) requires core::clone::Clone<T> {
        Vec v = with_capacity(items.len());
        v.extend_from_slice(items);
        return v;
    }
    static Vec from(::std::initializer_list<T> items) requires core::clone::Clone<T> {
        return from(Slice<const T>(items.begin(), items.size()));
    }
    /// `Vec<i32> v{1, 2, 3}`: the same as from({1, 2, 3}).
    Vec(::std::initializer_list<T> items) requires core::clone::Clone<T> : Vec(from(items)) {}
    /// `n` clones of `value`.
    static Vec from_elem(const T& value, usize n) requires core::clone::Clone<T> {
        Vec v = with_capacity(n);
        v.resize(n, value);
        return v;
    }

    Vec(const Vec&) = delete;
    Vec& operator=(const Vec&) = delete;
    constexpr Vec(Vec&& o) noexcept : buf_(static_cast<raw_vec::RawVec<T>&&>(o.buf_)), len_(o.len_) { o.len_ = 0; }
    Vec& operator=(Vec&& o) noexcept {
        if (this != &o) {
            clear();
            buf_ = static_cast<raw_vec::RawVec<T>&&>(o.buf_);
            len_ = o.len_;
            o.len_ = 0;
        }
        return *this;
    }
    constexpr ~Vec() {
        if constexpr (!::std::is_trivially_destructible_v<T>) {
            T* p = buf_.data();
            for (usize i = 0; i < len_; ++i) p[i].~T();
        }
    }

    /// A copy with every element cloned (capacity = len).
    Vec clone() const requires core::clone::Clone<T> { return from(as_slice()); }

    // ---- size and storage --------------------------------------------
    constexpr usize len() const { return len_; }
    constexpr bool is_empty() const { return len_ == 0; }
    constexpr usize capacity() const { return buf_.capacity(); }
    /// The element pointer: never null; the dangling address (the
    /// alignment of T) when nothing is allocated.
    const T* as_ptr() const { return buf_.ptr(); }
    T* as_mut_ptr() { return buf_.ptr(); }
    Slice<const T> as_slice() const { return Slice<const T>(buf_.ptr(), len_); }
    /// Hashes as its slice: the length, then the elements.
    template <class H>
    void hash(H& h) const {
        core::hash::hash(as_slice(), h);
    }
    Slice<T> as_mut_slice() { return Slice<T>(buf_.ptr(), len_); }
    operator Slice<const T>() const { return as_slice(); }
    operator Slice<T>() { return as_mut_slice(); }
    /// Sets the length; the first `new_len` ≤ capacity elements must be
    /// initialised, and elements beyond it are not destroyed.
    void set_len(usize new_len) { len_ = new_len; }

    // ---- sorting: the slice sorts on the elements ---------------------
    /// Stable sorts (scratch memory of len/2 elements when len > 20).
    void sort() requires requires(Slice<T> s) { s.sort(); } { as_mut_slice().sort(); }
    template <class F>
    void sort_by(F&& compare) requires requires(Slice<T> s) { s.sort_by(compare); } {
        as_mut_slice().sort_by(compare);
    }
    template <class F>
    void sort_by_key(F&& key) requires requires(Slice<T> s) { s.sort_by_key(key); } {
        as_mut_slice().sort_by_key(key);
    }
    /// Unstable sorts, in place, no allocation.
    void sort_unstable() requires requires(Slice<T> s) { s.sort_unstable(); } { as_mut_slice().sort_unstable(); }
    template <class F>
    void sort_unstable_by(F&& compare) requires requires(Slice<T> s) { s.sort_unstable_by(compare); } {
        as_mut_slice().sort_unstable_by(compare);
    }
    template <class F>
    void sort_unstable_by_key(F&& key) requires requires(Slice<T> s) { s.sort_unstable_by_key(key); } {
        as_mut_slice().sort_unstable_by_key(key);
    }

    // ---- element access ----------------------------------------------
    /// The element at `i`; panics "index out of bounds" when i ≥ len.
    [[gnu::always_inline]] T& operator[](core::slice::IndexAt i) {
        if (i.index >= len_) [[unlikely]]
            core::panicking::panic_bounds_check(i.index, len_, core::panicking::cold_copy(i.loc));
        return buf_.data()[i.index];
    }
    [[gnu::always_inline]] const T& operator[](core::slice::IndexAt i) const {
        if (i.index >= len_) [[unlikely]]
            core::panicking::panic_bounds_check(i.index, len_, core::panicking::cold_copy(i.loc));
        return buf_.data()[i.index];
    }
    Option<const T&> get(usize i) const {
        if (i < len_) return Option<const T&>(buf_.data()[i]);
        return None;
    }
    Option<T&> get_mut(usize i) {
        if (i < len_) return Option<T&>(buf_.data()[i]);
        return None;
    }
    Option<const T&> first() const { return get(0); }
    Option<const T&> last() const { return len_ ? get(len_ - 1) : None; }
    Option<T&> first_mut() { return get_mut(0); }
    Option<T&> last_mut() { return len_ ? get_mut(len_ - 1) : None; }
    /// as_ptr() and len() under their C++ names, for generic C++ code.
    T* data() { return buf_.ptr(); }
    const T* data() const { return buf_.ptr(); }
    usize size() const { return len_; }
    T* begin() { return buf_.ptr(); }
    T* end() { return buf_.ptr() + len_; }
    const T* begin() const { return buf_.ptr(); }
    const T* end() const { return buf_.ptr() + len_; }

    // ---- capacity ----------------------------------------------------
    /// Room for at least `additional` more elements (amortized growth).
    void reserve(usize additional) { buf_.reserve(len_, additional); }
    /// Room for exactly `additional` more elements when growth is needed.
    void reserve_exact(usize additional) { buf_.reserve_exact(len_, additional); }
    [[nodiscard]] Result<Unit, TryReserveError> try_reserve(usize additional) {
        return buf_.try_reserve(len_, additional);
    }
    [[nodiscard]] Result<Unit, TryReserveError> try_reserve_exact(usize additional) {
        return buf_.try_reserve_exact(len_, additional);
    }
    /// Reallocates to exactly len elements when capacity exceeds it; a
    /// length of 0 frees the block.
    void shrink_to_fit() { buf_.shrink_to(len_); }
    /// Shrinks the capacity to max(len, min_capacity) when that is smaller.
    void shrink_to(usize min_capacity) { buf_.shrink_to(min_capacity > len_ ? min_capacity : len_); }

    // ---- adding and removing -----------------------------------------
    /// Appends `value`.
    void push(T value) {
        if (len_ == buf_.capacity()) [[unlikely]]
            buf_.grow_one();
        ::new (static_cast<void*>(buf_.data() + len_)) T(static_cast<T&&>(value));
        ++len_;
    }
    /// Removes and returns the last element, or None.
    Option<T> pop() {
        if (len_ == 0) return None;
        T* slot = buf_.data() + --len_;
        Option<T> out(static_cast<T&&>(*slot));
        slot->~T();
        return out;
    }
    /// Inserts `value` at `index`, shifting later elements right; panics
    /// when index > len.
    void insert(usize index, T value, const Location& loc = Location::caller()) {
        if (index > len_) [[unlikely]]
            detail::insert_index_fail(index, len_, core::panicking::cold_copy(loc));
        if (len_ == buf_.capacity()) [[unlikely]]
            buf_.grow_one();
        T* p = buf_.data();
        detail::relocate(p + index + 1, p + index, len_ - index);
        ::new (static_cast<void*>(p + index)) T(static_cast<T&&>(value));
        ++len_;
    }
    /// Removes and returns the element at `index`, shifting later elements
    /// left; panics when index ≥ len.
    T remove(usize index, const Location& loc = Location::caller()) {
        if (index >= len_) [[unlikely]]
            detail::remove_index_fail(index, len_, core::panicking::cold_copy(loc));
        T* p = buf_.data();
        T out(static_cast<T&&>(p[index]));
        p[index].~T();
        detail::relocate(p + index, p + index + 1, len_ - index - 1);
        --len_;
        return out;
    }
    /// Removes and returns the element at `index`, moving the last element
    /// into its place; panics when index ≥ len.
    T swap_remove(usize index, const Location& loc = Location::caller()) {
        if (index >= len_) [[unlikely]]
            detail::swap_remove_index_fail(index, len_, core::panicking::cold_copy(loc));
        T* p = buf_.data();
        T out(static_cast<T&&>(p[index]));
        p[index].~T();
        --len_;
        if (index != len_) detail::relocate(p + index, p + len_, 1);
        return out;
    }
    /// Destroys the elements from `new_len` on; nothing when new_len ≥ len.
    void truncate(usize new_len) {
        if (new_len >= len_) return;
        usize old = len_;
        len_ = new_len;  // a destructor that fails cannot lead to a second destruction
        T* p = buf_.data();
        for (usize i = new_len; i < old; ++i) p[i].~T();
    }
    void clear() { truncate(0); }
    /// Appends clones of `items` (which may be part of this vector).
    void extend_from_slice(Slice<const T> items) requires core::clone::Clone<T> {
        usize n = items.len();
        if (n == 0) return;
        const T* src = items.as_ptr();
        const T* base = buf_.data();
        bool inside = base && src >= base && src < base + len_;
        usize offset = inside ? usize(src - base) : 0;
        reserve(n);
        T* p = buf_.data();
        if (inside) src = p + offset;
        if constexpr (::std::is_trivially_copyable_v<T>) {
            core::intrinsics::copy_nonoverlapping(static_cast<void*>(p + len_), src, n * sizeof(T));
            len_ += n;
        } else {
            for (usize i = 0; i < n; ++i) {
                ::new (static_cast<void*>(p + len_)) T(core::clone::clone(src[i]));
                ++len_;
            }
        }
    }
    /// Appends every element of `source`: an iterator with next() (each
    /// element moved in), or a range (elements copied from lvalues, moved
    /// from rvalues). Reserves first when the source knows its length.
    template <class R>
    void extend(R&& source) {
        if constexpr (requires { source.len(); }) reserve(source.len());
        if constexpr (requires { source.next().is_none(); }) {
            for (;;) {
                auto x = source.next();
                if (x.is_none()) break;
                push(T(static_cast<decltype(x)&&>(x).unwrap_unchecked()));
            }
        } else {
            for (auto&& x : source) push(T(static_cast<decltype(x)&&>(x)));
        }
    }
    /// Moves every element of `other` to the end of this vector, leaving
    /// `other` empty.
    void append(Vec& other) {
        if (&other == this || other.len_ == 0) return;
        reserve(other.len_);
        detail::relocate(buf_.data() + len_, other.buf_.data(), other.len_);
        len_ += other.len_;
        other.len_ = 0;
    }
    /// Splits off the elements from `at` into a new vector; panics when
    /// at > len.
    Vec split_off(usize at, const Location& loc = Location::caller()) {
        if (at > len_) [[unlikely]]
            detail::split_off_fail(at, len_, core::panicking::cold_copy(loc));
        Vec other = with_capacity(len_ - at);
        detail::relocate(other.buf_.data(), buf_.data() + at, len_ - at);
        other.len_ = len_ - at;
        len_ = at;
        return other;
    }
    /// Resizes to `new_len`, appending clones of `value` or destroying the
    /// excess.
    void resize(usize new_len, const T& value) requires core::clone::Clone<T> {
        if (new_len <= len_) return truncate(new_len);
        usize n = new_len - len_;
        // Clone before growing: `value` may live in this vector.
        T copy = core::clone::clone(value);
        reserve(n);
        T* p = buf_.data();
        for (usize i = 1; i < n; ++i) {
            ::new (static_cast<void*>(p + len_)) T(core::clone::clone(copy));
            ++len_;
        }
        ::new (static_cast<void*>(p + len_)) T(static_cast<T&&>(copy));
        ++len_;
    }
    /// Resizes to `new_len`, appending results of `make()`.
    template <class F>
    void resize_with(usize new_len, F&& make) {
        if (new_len <= len_) return truncate(new_len);
        reserve(new_len - len_);
        T* p = buf_.data();
        while (len_ < new_len) {
            ::new (static_cast<void*>(p + len_)) T(make());
            ++len_;
        }
    }
    /// Keeps only the elements for which `keep(element)` is true, in order.
    template <class F>
    void retain(F&& keep) {
        RetainGuard g{this, 0, 0, len_};
        len_ = 0;  // until the guard restores it, nothing is visible twice
        T* p = buf_.data();
        while (g.processed < g.original) {
            T& cur = p[g.processed];
            if (!keep(cur)) {
                ++g.processed;
                ++g.deleted;
                cur.~T();
            } else {
                if (g.deleted) detail::relocate(p + g.processed - g.deleted, &cur, 1);
                ++g.processed;
            }
        }
    }
    /// Removes consecutive repeated elements (by ==), keeping the first.
    void dedup() requires requires(const T& a) { a == a; }
    {
        if (len_ < 2) return;
        RetainGuard g{this, 1, 0, len_};
        len_ = 0;
        T* p = buf_.data();
        while (g.processed < g.original) {
            T& cur = p[g.processed];
            if (cur == p[g.processed - g.deleted - 1]) {
                ++g.processed;
                ++g.deleted;
                cur.~T();
            } else {
                if (g.deleted) detail::relocate(p + g.processed - g.deleted, &cur, 1);
                ++g.processed;
            }
        }
    }
    /// Removes the elements [begin, end) and hands them out through the
    /// returned Drain; the gap closes when the Drain is destroyed. Panics
    /// when begin > end or end > len.
    Drain<T> drain(usize begin, usize end, const Location& loc = Location::caller()) {
        (void)as_slice().slice(begin, end, loc);
        usize tail = len_ - end;
        len_ = begin;
        return Drain<T>(this, begin, end, tail);
    }
    /// Gives up ownership: the elements live on, unowned, in the returned
    /// slice; the block is never freed.
    Slice<T> leak() && {
        Slice<T> s(buf_.ptr(), len_);
        (void)buf_.release();
        len_ = 0;
        return s;
    }
    struct RawParts {
        T* ptr;
        usize len;
        usize capacity;
    };
    /// Gives up ownership of the block; from_raw_parts takes it back.
    RawParts into_raw_parts() && {
        RawParts r{buf_.ptr(), len_, buf_.capacity()};
        (void)buf_.release();
        len_ = 0;
        return r;
    }

    friend bool operator==(const Vec& a, const Vec& b) requires requires(const T& x) { x == x; }
    {
        return a.as_slice() == b.as_slice();
    }
    friend bool operator==(const Vec& a, Slice<const T> b) requires requires(const T& x) { x == x; }
    {
        return a.as_slice() == b;
    }
    friend auto operator<=>(const Vec& a, const Vec& b) requires ::std::three_way_comparable<T>
    {
        usize n = a.len_ < b.len_ ? a.len_ : b.len_;
        for (usize i = 0; i < n; ++i)
            if (auto c = a.buf_.data()[i] <=> b.buf_.data()[i]; c != 0) return c;
        return static_cast<::std::compare_three_way_result_t<T>>(a.len_ <=> b.len_);
    }

   private:
    friend class Drain<T>;
    Vec(raw_vec::RawVec<T>&& buf, usize len) : buf_(static_cast<raw_vec::RawVec<T>&&>(buf)), len_(len) {}

    // Keeps a filtering pass leak-free and drop-once even when the
    // predicate panics: the unprocessed tail is moved back behind the kept
    // prefix and the length restored.
    struct RetainGuard {
        Vec* v;
        usize processed;
        usize deleted;
        usize original;
        ~RetainGuard() {
            T* p = v->buf_.data();
            if (deleted && processed < original)
                detail::relocate(p + processed - deleted, p + processed, original - processed);
            v->len_ = original - deleted;
        }
    };

    raw_vec::RawVec<T> buf_;
    usize len_;
};

}  // namespace quor::alloc::vec

namespace quor {
using alloc::vec::Vec;
}  // namespace quor

namespace quor::core::fmt {
/// The elements as a list: "[1, 2, 3]".
template <class T>
    requires HasDebug<T>
struct Debug<::quor::alloc::vec::Vec<T>> {
    static Result fmt(const ::quor::alloc::vec::Vec<T>& v, Formatter& f) { return f.debug_list().entries(v).finish(); }
};
}  // namespace quor::core::fmt

// Box<T>: one value of type T owned on the heap.
//
// A Box owns its value and frees it when destroyed. It is move-only
// (clone() copies the value into a new box). A moved-from Box owns nothing:
// it may be destroyed or assigned to, and every access to its value (`*b`,
// `b->`, as_ref, as_mut, into_inner, clone, comparison, formatting) panics
// "called `*` on a moved-from Box" (naming the access) instead of reading
// through a null pointer. Each check is one test of the pointer against
// null, predicted taken, whose failing side is a call out of line.
// `as_ptr()` is the unchecked way: it gives null for a moved-from Box.
// Allocation failure ends in handle_alloc_error.
#pragma once

#include <new>
#include <type_traits>

#include <quor/alloc/alloc.hpp>
#include <quor/core/clone.hpp>
#include <quor/core/option.hpp>

namespace quor::alloc::boxed {

template <class T>
class Box {
    static_assert(!::std::is_reference_v<T> && !::std::is_array_v<T>, "Box holds one object");

   public:
    /// Moves `value` into a new heap block.
    explicit Box(T value) : ptr_(static_cast<T*>(static_cast<void*>(alloc::exchange_malloc(sizeof(T), alignof(T))))) {
        if constexpr (::std::is_nothrow_move_constructible_v<T>) {
            ::new (static_cast<void*>(ptr_)) T(static_cast<T&&>(value));
        } else {
            // A move that panics must not leak the block.
            struct Guard {
                T* p;
                ~Guard() {
                    if (p) __quor_dealloc(reinterpret_cast<u8*>(p), sizeof(T), alignof(T));
                }
            } guard{ptr_};
            ::new (static_cast<void*>(ptr_)) T(static_cast<T&&>(value));
            guard.p = nullptr;
        }
    }
    static Box new_(T value) { return Box(static_cast<T&&>(value)); }
    /// Like new_, with allocator failure returned.
    [[nodiscard]] static Result<Box, core::alloc::AllocError> try_new(T value) {
        u8* p = __quor_alloc(sizeof(T), alignof(T));
        if (!p) return Err(core::alloc::AllocError{});
        T* obj = ::new (static_cast<void*>(p)) T(static_cast<T&&>(value));
        return Ok(from_raw(obj));
    }
    /// Takes over a value released by into_raw (or placed in a block of
    /// Layout::new_<T>() from this library's allocator).
    static Box from_raw(T* ptr) { return Box(ptr, FromRaw{}); }
    /// Releases the value: the caller owns it and its block from now on.
    static T* into_raw(Box b) {
        T* p = b.ptr_;
        b.ptr_ = nullptr;
        return p;
    }
    /// Releases the value for the rest of the program.
    static T& leak(Box b) { return *into_raw(static_cast<Box&&>(b)); }
    /// Moves the value out and frees the block.
    T into_inner(const Location& loc = Location::caller()) && {
        T out(static_cast<T&&>(checked("called `Box::into_inner()` on a moved-from Box", loc)));
        destroy();
        return out;
    }

    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;
    Box(Box&& o) noexcept : ptr_(o.ptr_) { o.ptr_ = nullptr; }
    // NOTE: these may unwind when T's destructor may (a value whose drop
    // panics); the block is freed either way.
    Box& operator=(Box&& o) noexcept(::std::is_nothrow_destructible_v<T>) {
        if (this != &o) {
            destroy();
            ptr_ = o.ptr_;
            o.ptr_ = nullptr;
        }
        return *this;
    }
    ~Box() noexcept(::std::is_nothrow_destructible_v<T>) { destroy(); }

    /// A new box holding a clone of the value.
    Box clone(const Location& loc = Location::caller()) const requires core::clone::Clone<T> {
        return Box(core::clone::clone(checked("called `Box::clone()` on a moved-from Box", loc)));
    }

    /// The value; panics "called `*` on a moved-from Box" at the caller's
    /// line when the box owns nothing. `b->` panics the same way but names
    /// this header's line: C++ gives `operator->` no parameter that could
    /// carry the caller's location (`(*b).m` names it).
    friend T& operator*(core::detail::DerefAt<Box> d) {
        return d.o->checked("called `*` on a moved-from Box", d.loc);
    }
    friend T& operator*(core::detail::DerefConstAt<Box> d) {
        return d.o->checked("called `*` on a moved-from Box", d.loc);
    }
    T* operator->() const { return &checked("called `->` on a moved-from Box", Location::caller()); }
    const T& as_ref(const Location& loc = Location::caller()) const {
        return checked("called `Box::as_ref()` on a moved-from Box", loc);
    }
    T& as_mut(const Location& loc = Location::caller()) {
        return checked("called `Box::as_mut()` on a moved-from Box", loc);
    }
    /// The value's address without a check: null for a moved-from Box.
    T* as_ptr() const { return ptr_; }

    friend bool operator==(const Box& a, const Box& b) requires requires(const T& x) { x == x; }
    {
        return *a == *b;
    }

   private:
    T& checked(core::panicking::StaticStr message, const Location& loc) const {
        if (ptr_ == nullptr) [[unlikely]]
            core::detail::access_failed(message, loc);
        return *ptr_;
    }

    struct FromRaw {};
    Box(T* p, FromRaw) : ptr_(p) {}
    void destroy() {
        if (ptr_) {
            T* held = ptr_;
            ptr_ = nullptr;
            ::quor::alloc::detail::FreeOnExit block{held, sizeof(T), alignof(T)};
            held->~T();
        }
    }
    T* ptr_;
};

}  // namespace quor::alloc::boxed

namespace quor {
using alloc::boxed::Box;
}  // namespace quor

namespace quor::core::fmt {
/// A box shows its value with the value's own forms.
template <class T>
    requires requires(const T& v, Formatter& f) { Display<T>::fmt(v, f); }
struct Display<::quor::alloc::boxed::Box<T>> {
    static Result fmt(const ::quor::alloc::boxed::Box<T>& b, Formatter& f) { return Display<T>::fmt(*b, f); }
};
template <class T>
    requires requires(const T& v, Formatter& f) { Debug<T>::fmt(v, f); }
struct Debug<::quor::alloc::boxed::Box<T>> {
    static Result fmt(const ::quor::alloc::boxed::Box<T>& b, Formatter& f) { return Debug<T>::fmt(*b, f); }
};
}  // namespace quor::core::fmt

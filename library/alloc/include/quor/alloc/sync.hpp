// Arc<T>: a value on the heap shared between owners and threads, freed
// when the last owner lets go; Weak<T>: a non-owning reference that can
// become an Arc again while the value lives.
//
//   Arc<Packet> mine = Arc<Packet>::new_(Packet{});
//   Arc<Packet> theirs = mine.clone();     // one more owner, same value
//   Weak<Packet> w = Arc<Packet>::downgrade(mine);
//   Option<Arc<Packet>> again = w.upgrade();
//
// The block holds two counts and the value. `strong` counts the Arcs;
// `weak` counts the Weaks plus one shared by all Arcs together, so the
// block is freed exactly when both reach zero. Counts rise with relaxed
// increments (an owner already holds a reference) and fall with release
// decrements; the owner that drops the count to zero fences with acquire
// before destroying, so every other owner's use of the value happens
// before its destruction.
//
// Arc is copy-free like the library's other owners: clone() adds an owner,
// moving transfers one. The value is reached only through const access
// unless `get_mut` proves there is no other owner; shared mutable state
// belongs in a lock or in atomics inside T.
//
// A moved-from Arc owns nothing: it may be destroyed or assigned to, and
// everything else asked of it (`*a`, `a->`, clone, the counts, downgrade,
// get_mut, try_unwrap, into_raw, formatting) panics "called `*` on a
// moved-from Arc" (naming the call) rather than read through a null
// pointer: one test of the pointer, predicted taken, with the panic out of
// line. `as_ptr()` is the unchecked way (null for a moved-from Arc). A
// moved-from Weak refers to nothing, like one whose value has gone:
// upgrade() gives None, strong_count() 0, clone() another such Weak.
#pragma once

#include <new>
#include <type_traits>

#include <quor/alloc/alloc.hpp>
#include <quor/core/fmt/forward.hpp>
#include <quor/core/option.hpp>
#include <quor/core/result.hpp>
#include <quor/core/sync/atomic.hpp>

namespace quor::alloc::sync {

using core::sync::atomic::AtomicUsize;
using core::sync::atomic::Ordering;

namespace detail {
/// A count this high means owners were leaked in bulk (forgotten clones);
/// going on would let the count wrap and free a live value, so abort.
inline constexpr usize MAX_REFCOUNT = usize(INT64_MAX);
/// Ends the process: a reference count overflowed.
[[noreturn]] QUOR_API QUOR_COLD void refcount_overflow();

template <class T>
struct ArcInner {
    AtomicUsize strong;
    AtomicUsize weak;
    T data;

    template <class... A>
    explicit ArcInner(A&&... args) : strong(1), weak(1), data(static_cast<A&&>(args)...) {}
};
}  // namespace detail

template <class T>
class Weak;

template <class T>
class Arc {
    static_assert(!::std::is_reference_v<T> && !::std::is_array_v<T>, "Arc holds one object");
    using Inner = detail::ArcInner<T>;

   public:
    /// Moves `value` into a new shared block.
    explicit Arc(T value) : ptr_(allocate(static_cast<T&&>(value))) {}
    static Arc new_(T value) { return Arc(static_cast<T&&>(value)); }
    /// Builds the value in place from `args` (for types that cannot move).
    template <class... A>
    static Arc emplace(A&&... args) {
        return Arc(allocate(static_cast<A&&>(args)...), Adopt{});
    }

    Arc(const Arc&) = delete;
    Arc& operator=(const Arc&) = delete;
    Arc(Arc&& o) noexcept : ptr_(o.ptr_) { o.ptr_ = nullptr; }
    Arc& operator=(Arc&& o) noexcept(::std::is_nothrow_destructible_v<T>) {
        if (this != &o) {
            Inner* old = ptr_;
            ptr_ = o.ptr_;
            o.ptr_ = nullptr;
            release(old);
        }
        return *this;
    }
    ~Arc() noexcept(::std::is_nothrow_destructible_v<T>) { release(ptr_); }

    /// One more owner of the same value.
    Arc clone(const Location& loc = Location::caller()) const {
        usize old = inner("called `Arc::clone()` on a moved-from Arc", loc).strong.fetch_add(1, Ordering::Relaxed);
        if (old > detail::MAX_REFCOUNT) [[unlikely]]
            detail::refcount_overflow();
        return Arc(ptr_, Adopt{});
    }

    /// The value; panics "called `*` on a moved-from Arc" at the caller's
    /// line when this Arc owns nothing (`a->` panics the same way at this
    /// header's line, having no parameter for the caller's location).
    friend const T& operator*(core::detail::DerefAt<Arc> d) {
        return d.o->inner("called `*` on a moved-from Arc", d.loc).data;
    }
    friend const T& operator*(core::detail::DerefConstAt<Arc> d) {
        return d.o->inner("called `*` on a moved-from Arc", d.loc).data;
    }
    const T* operator->() const { return &inner("called `->` on a moved-from Arc", Location::caller()).data; }
    const T& as_ref(const Location& loc = Location::caller()) const {
        return inner("called `Arc::as_ref()` on a moved-from Arc", loc).data;
    }
    /// The value's address without a check: null for a moved-from Arc.
    const T* as_ptr() const { return ptr_ ? &ptr_->data : nullptr; }

    /// The number of Arcs sharing this value (a snapshot).
    static usize strong_count(const Arc& a, const Location& loc = Location::caller()) {
        return a.inner("called `Arc::strong_count()` on a moved-from Arc", loc).strong.load(Ordering::Acquire);
    }
    /// The number of Weaks referring to it (a snapshot).
    static usize weak_count(const Arc& a, const Location& loc = Location::caller()) {
        const Inner& in = a.inner("called `Arc::weak_count()` on a moved-from Arc", loc);
        usize w = in.weak.load(Ordering::Acquire);
        usize s = in.strong.load(Ordering::Acquire);
        // The Arcs' shared weak reference is not a Weak.
        return s == 0 ? 0 : w - 1;
    }
    /// True when both share one block.
    static bool ptr_eq(const Arc& a, const Arc& b) { return a.ptr_ == b.ptr_; }

    /// A Weak reference to the value.
    static Weak<T> downgrade(const Arc& a, const Location& loc = Location::caller());

    /// The value for writing when this is its only owner (and no Weak can
    /// upgrade); otherwise None.
    static Option<T&> get_mut(Arc& a, const Location& loc = Location::caller()) {
        (void)a.inner("called `Arc::get_mut()` on a moved-from Arc", loc);
        if (a.is_unique()) return Option<T&>(a.ptr_->data);
        return {};
    }
    /// The value moved out when this is its only owner; otherwise the Arc
    /// back unchanged.
    static Result<T, Arc> try_unwrap(Arc a, const Location& loc = Location::caller()) {
        usize one = 1;
        if (!a.inner("called `Arc::try_unwrap()` on a moved-from Arc", loc)
                 .strong.compare_exchange(one, 0, Ordering::Relaxed, Ordering::Relaxed)
                 .ok)
            return Err(static_cast<Arc&&>(a));
        core::sync::atomic::fence(Ordering::Acquire);
        Inner* p = a.ptr_;
        a.ptr_ = nullptr;
        T out(static_cast<T&&>(p->data));
        p->data.~T();
        release_weak(p);
        return Ok(static_cast<T&&>(out));
    }

    /// Gives up ownership as a pointer to the value; from_raw takes it back.
    static const T* into_raw(Arc a, const Location& loc = Location::caller()) {
        const T* p = &a.inner("called `Arc::into_raw()` on a moved-from Arc", loc).data;
        a.ptr_ = nullptr;
        return p;
    }
    static Arc from_raw(const T* data) {
        auto* base = reinterpret_cast<const char*>(data) - offsetof_data();
        return Arc(reinterpret_cast<Inner*>(const_cast<char*>(base)), Adopt{});
    }

   private:
    friend class Weak<T>;
    struct Adopt {};
    Arc(Inner* p, Adopt) : ptr_(p) {}

    template <class... A>
    static Inner* allocate(A&&... args) {
        void* mem = alloc::exchange_malloc(sizeof(Inner), alignof(Inner));
        if constexpr (::std::is_nothrow_constructible_v<T, A&&...>) {
            return ::new (mem) Inner(static_cast<A&&>(args)...);
        } else {
            // A constructor that panics must not leak the block.
            struct Guard {
                void* p;
                ~Guard() {
                    if (p) __quor_dealloc(static_cast<u8*>(p), sizeof(Inner), alignof(Inner));
                }
            } guard{mem};
            Inner* inner = ::new (mem) Inner(static_cast<A&&>(args)...);
            guard.p = nullptr;
            return inner;
        }
    }
    static constexpr usize offsetof_data() { return __builtin_offsetof(Inner, data); }

    Inner& inner(core::panicking::StaticStr message, const Location& loc) const {
        if (ptr_ == nullptr) [[unlikely]]
            core::detail::access_failed(message, loc);
        return *ptr_;
    }

    bool is_unique() const {
        // Lock out upgrades by taking the weak count from 1 to "locked"
        // (usize max) while we look at the strong count.
        usize one = 1;
        if (!ptr_->weak.compare_exchange(one, usize(-1), Ordering::Acquire, Ordering::Relaxed).ok) return false;
        bool unique = ptr_->strong.load(Ordering::Acquire) == 1;
        ptr_->weak.store(1, Ordering::Release);
        return unique;
    }

    static void release(Inner* p) noexcept(::std::is_nothrow_destructible_v<T>) {
        if (p == nullptr) return;
        if (p->strong.fetch_sub(1, Ordering::Release) != 1) return;
        core::sync::atomic::fence(Ordering::Acquire);
        // The block goes even when the value's destructor panics.
        struct Guard {
            Inner* p;
            ~Guard() { release_weak(p); }
        } guard{p};
        p->data.~T();
    }
    static void release_weak(Inner* p) noexcept {
        if (p->weak.fetch_sub(1, Ordering::Release) != 1) return;
        core::sync::atomic::fence(Ordering::Acquire);
        __quor_dealloc(reinterpret_cast<u8*>(p), sizeof(Inner), alignof(Inner));
    }

    Inner* ptr_;
};

/// A reference that does not keep the value alive (it keeps the block).
template <class T>
class Weak {
    using Inner = detail::ArcInner<T>;

   public:
    Weak(const Weak&) = delete;
    Weak& operator=(const Weak&) = delete;
    Weak(Weak&& o) noexcept : ptr_(o.ptr_) { o.ptr_ = nullptr; }
    Weak& operator=(Weak&& o) noexcept {
        if (this != &o) {
            Inner* old = ptr_;
            ptr_ = o.ptr_;
            o.ptr_ = nullptr;
            if (old) Arc<T>::release_weak(old);
        }
        return *this;
    }
    ~Weak() {
        if (ptr_) Arc<T>::release_weak(ptr_);
    }

    Weak clone() const {
        if (ptr_ == nullptr) return Weak(nullptr);
        // Spin past a get_mut that holds the count locked.
        usize cur = ptr_->weak.load(Ordering::Relaxed);
        for (;;) {
            if (cur == usize(-1)) {
                core::sync::atomic::spin_loop();
                cur = ptr_->weak.load(Ordering::Relaxed);
                continue;
            }
            if (cur > detail::MAX_REFCOUNT) [[unlikely]]
                detail::refcount_overflow();
            auto r = ptr_->weak.compare_exchange_weak(cur, cur + 1, Ordering::Acquire, Ordering::Relaxed);
            if (r.ok) return Weak(ptr_);
            cur = r.value;
        }
    }

    /// An owner of the value if it is still alive.
    Option<Arc<T>> upgrade() const {
        if (ptr_ == nullptr) return {};
        usize n = ptr_->strong.load(Ordering::Relaxed);
        for (;;) {
            if (n == 0) return {};
            if (n > detail::MAX_REFCOUNT) [[unlikely]]
                detail::refcount_overflow();
            auto r = ptr_->strong.compare_exchange_weak(n, n + 1, Ordering::Acquire, Ordering::Relaxed);
            if (r.ok) return Option<Arc<T>>(Arc<T>(ptr_, typename Arc<T>::Adopt{}));
            n = r.value;
        }
    }
    /// The number of Arcs still sharing the value.
    usize strong_count() const { return ptr_ ? ptr_->strong.load(Ordering::Acquire) : 0; }

   private:
    friend class Arc<T>;
    explicit Weak(Inner* p) : ptr_(p) {}
    Inner* ptr_;
};

template <class T>
Weak<T> Arc<T>::downgrade(const Arc& a, const Location& loc) {
    usize cur = a.inner("called `Arc::downgrade()` on a moved-from Arc", loc).weak.load(Ordering::Relaxed);
    for (;;) {
        if (cur == usize(-1)) {
            core::sync::atomic::spin_loop();
            cur = a.ptr_->weak.load(Ordering::Relaxed);
            continue;
        }
        if (cur > detail::MAX_REFCOUNT) [[unlikely]]
            detail::refcount_overflow();
        auto r = a.ptr_->weak.compare_exchange_weak(cur, cur + 1, Ordering::Acquire, Ordering::Relaxed);
        if (r.ok) return Weak<T>(a.ptr_);
        cur = r.value;
    }
}

}  // namespace quor::alloc::sync

namespace quor {
using alloc::sync::Arc;
using alloc::sync::Weak;
}  // namespace quor

namespace quor::core::fmt {
/// An Arc shows its value with the value's own forms.
template <class T>
    requires requires(const T& v, Formatter& f) { Display<T>::fmt(v, f); }
struct Display<::quor::alloc::sync::Arc<T>> {
    static Result fmt(const ::quor::alloc::sync::Arc<T>& a, Formatter& f) { return Display<T>::fmt(*a, f); }
};
template <class T>
    requires requires(const T& v, Formatter& f) { Debug<T>::fmt(v, f); }
struct Debug<::quor::alloc::sync::Arc<T>> {
    static Result fmt(const ::quor::alloc::sync::Arc<T>& a, Formatter& f) { return Debug<T>::fmt(*a, f); }
};
}  // namespace quor::core::fmt

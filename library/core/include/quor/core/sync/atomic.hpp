// Atomic integers, booleans and pointers: a thin layer over the compiler's
// `__atomic` builtins, so that no file needs the C++ <atomic> header.
//
//   constinit core::sync::atomic::AtomicUsize COUNT{0};
//   COUNT.fetch_add(1, Ordering::Relaxed);
//
// Every operation names its ordering; the orderings are the C++ memory
// model's. Values are plain words: an atomic is constant-initialisable,
// has no destructor to run and can sit in a union or a static.
#pragma once

#include <type_traits>

#include <quor/core/primitives.hpp>

namespace quor::core::sync::atomic {

/// The memory ordering of one atomic operation.
enum class Ordering : int {
    Relaxed = __ATOMIC_RELAXED,
    Release = __ATOMIC_RELEASE,
    Acquire = __ATOMIC_ACQUIRE,
    AcqRel = __ATOMIC_ACQ_REL,
    SeqCst = __ATOMIC_SEQ_CST,
};

namespace detail {
constexpr int order(Ordering o) { return static_cast<int>(o); }
/// The ordering a failed compare-exchange may use: no release part.
constexpr int failure_order(Ordering o) {
    switch (o) {
        case Ordering::Release: return __ATOMIC_RELAXED;
        case Ordering::AcqRel: return __ATOMIC_ACQUIRE;
        default: return static_cast<int>(o);
    }
}
}  // namespace detail

/// The common part: load, store, swap and compare-exchange over a word
/// type `T` that the builtins take directly (integers, bool, pointers).
template <class T>
class AtomicBase {
   public:
    constexpr AtomicBase() : v_() {}
    constexpr explicit AtomicBase(T v) : v_(v) {}
    AtomicBase(const AtomicBase&) = delete;
    AtomicBase& operator=(const AtomicBase&) = delete;

    T load(Ordering o) const { return __atomic_load_n(&v_, detail::order(o)); }
    void store(T v, Ordering o) { __atomic_store_n(&v_, v, detail::order(o)); }
    T swap(T v, Ordering o) { return __atomic_exchange_n(&v_, v, detail::order(o)); }
    /// The outcome of a compare-exchange: whether it stored, and the value
    /// it found (equal to the expected one on success).
    struct Exchange {
        bool ok;
        T value;
    };
    /// Stores `desired` if the value is `expected`.
    Exchange compare_exchange(T expected, T desired, Ordering success, Ordering failure) {
        bool ok = __atomic_compare_exchange_n(&v_, &expected, desired, false, detail::order(success),
                                              detail::order(failure));
        return {ok, expected};
    }
    /// May fail spuriously; for loops that retry anyway.
    Exchange compare_exchange_weak(T expected, T desired, Ordering success, Ordering failure) {
        bool ok = __atomic_compare_exchange_n(&v_, &expected, desired, true, detail::order(success),
                                              detail::order(failure));
        return {ok, expected};
    }
    /// Plain access for an owner that has the only reference.
    T& get_mut() { return v_; }
    T into_inner() const { return v_; }
    /// The word itself, for futex calls.
    T* as_ptr() { return &v_; }
    const T* as_ptr() const { return &v_; }

   protected:
    T v_;
};

/// An atomic integer of type `T`.
template <class T>
    requires ::std::is_integral_v<T>
class AtomicInt : public AtomicBase<T> {
   public:
    using AtomicBase<T>::AtomicBase;
    T fetch_add(T v, Ordering o) { return __atomic_fetch_add(&this->v_, v, detail::order(o)); }
    T fetch_sub(T v, Ordering o) { return __atomic_fetch_sub(&this->v_, v, detail::order(o)); }
    T fetch_and(T v, Ordering o) { return __atomic_fetch_and(&this->v_, v, detail::order(o)); }
    T fetch_or(T v, Ordering o) { return __atomic_fetch_or(&this->v_, v, detail::order(o)); }
    T fetch_xor(T v, Ordering o) { return __atomic_fetch_xor(&this->v_, v, detail::order(o)); }
};

using AtomicU8 = AtomicInt<u8>;
using AtomicU32 = AtomicInt<u32>;
using AtomicI32 = AtomicInt<i32>;
using AtomicU64 = AtomicInt<u64>;
using AtomicI64 = AtomicInt<i64>;
using AtomicUsize = AtomicInt<usize>;
using AtomicIsize = AtomicInt<isize>;

/// An atomic boolean, kept as a byte (0 or 1) so that the bitwise
/// read-modify-write builtins apply.
class AtomicBool {
   public:
    constexpr AtomicBool() : v_(0) {}
    constexpr explicit AtomicBool(bool v) : v_(v ? 1 : 0) {}
    AtomicBool(const AtomicBool&) = delete;
    AtomicBool& operator=(const AtomicBool&) = delete;

    bool load(Ordering o) const { return __atomic_load_n(&v_, detail::order(o)) != 0; }
    void store(bool v, Ordering o) { __atomic_store_n(&v_, u8(v), detail::order(o)); }
    bool swap(bool v, Ordering o) { return __atomic_exchange_n(&v_, u8(v), detail::order(o)) != 0; }
    bool fetch_or(bool v, Ordering o) { return __atomic_fetch_or(&v_, u8(v), detail::order(o)) != 0; }
    bool fetch_and(bool v, Ordering o) { return __atomic_fetch_and(&v_, u8(v), detail::order(o)) != 0; }
    /// Stores `desired` if the value is `expected`; true when it stored.
    bool compare_exchange(bool expected, bool desired, Ordering success, Ordering failure) {
        u8 e = u8(expected);
        return __atomic_compare_exchange_n(&v_, &e, u8(desired), false, detail::order(success), detail::order(failure));
    }

   private:
    u8 v_;
};

/// An atomic pointer to `T`.
template <class T>
class AtomicPtr : public AtomicBase<T*> {
   public:
    constexpr AtomicPtr() : AtomicBase<T*>(nullptr) {}
    constexpr explicit AtomicPtr(T* p) : AtomicBase<T*>(p) {}
};

/// A memory fence of the given ordering.
inline void fence(Ordering o) { __atomic_thread_fence(detail::order(o)); }
/// A hint to the processor that this is a spin-wait loop (`pause`).
inline void spin_loop() { __builtin_ia32_pause(); }

}  // namespace quor::core::sync::atomic

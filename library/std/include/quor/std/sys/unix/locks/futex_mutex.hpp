// The three-state futex mutex under every library lock: 0 unlocked,
// 1 locked, 2 locked with possible sleepers. Constant-initialised, no
// destruction, no allocation; the uncontended paths are one atomic
// instruction and never enter the kernel.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::std::sys::unix::locks::futex_mutex {

inline constexpr u32 UNLOCKED = 0;
inline constexpr u32 LOCKED = 1;
inline constexpr u32 CONTENDED = 2;

class Mutex {
   public:
    constexpr Mutex() = default;
    static constexpr Mutex new_() { return Mutex(); }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    /// Takes the lock if it is free; never blocks.
    [[nodiscard]] bool try_lock() {
        u32 expected = UNLOCKED;
        return __atomic_compare_exchange_n(&futex, &expected, LOCKED, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
    }
    /// Takes the lock, sleeping while another thread holds it.
    void lock() {
        u32 expected = UNLOCKED;
        if (!__atomic_compare_exchange_n(&futex, &expected, LOCKED, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            lock_contended();
    }
    /// Releases the lock; wakes one sleeper only when the state says there
    /// may be one.
    void unlock() {
        if (__atomic_exchange_n(&futex, UNLOCKED, __ATOMIC_RELEASE) == CONTENDED) wake();
    }

    /// The slow path of lock(): spin, then mark contention and sleep.
    QUOR_API void lock_contended();
    /// Wakes one thread sleeping in lock_contended().
    QUOR_API void wake();

    u32 futex = UNLOCKED;

   private:
    u32 spin();
};

}  // namespace quor::std::sys::unix::locks::futex_mutex

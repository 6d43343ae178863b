// The contended paths of the futex mutex.
#include <quor/std/sys/unix/locks/futex_mutex.hpp>

#include <quor/std/sys/unix/futex.hpp>
#include "spin.hpp"

namespace quor::std::sys::unix::locks::futex_mutex {

using futex::futex_wait;
using futex::futex_wake;

// Spins while another thread holds the lock uncontended: a short critical
// section often ends within the spin, and sleeping costs two system calls.
// Stops at once when the lock is free or when sleepers exist (then spinning
// would only delay joining them).
u32 Mutex::spin() {
    return spin_until(&futex, [](u32 state) { return state != LOCKED; });
}

void Mutex::lock_contended() {
    u32 state = spin();
    // Free now: take it without claiming contention.
    if (state == UNLOCKED) {
        if (__atomic_compare_exchange_n(&futex, &state, LOCKED, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
    }
    for (;;) {
        // Claim the lock as contended: we cannot know whether others sleep,
        // so the unlock that follows must wake. Skip the write when the
        // word already says so.
        if (state != CONTENDED && __atomic_exchange_n(&futex, CONTENDED, __ATOMIC_ACQUIRE) == UNLOCKED) return;
        futex_wait(&futex, CONTENDED, {});
        state = spin();
    }
}

void Mutex::wake() { (void)futex_wake(&futex); }

}  // namespace quor::std::sys::unix::locks::futex_mutex

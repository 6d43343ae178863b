// The futex parker.
#include <quor/std/sys_common/thread_parking/futex.hpp>

#include <quor/std/sys/unix/futex.hpp>

namespace quor::std::sys_common::thread_parking::futex {

using sys::unix::futex::futex_wait;
using sys::unix::futex::futex_wake;

void Parker::park() {
    // NOTIFIED -> EMPTY consumes the token; EMPTY -> PARKED announces the sleep.
    if (__atomic_fetch_sub(&state, 1, __ATOMIC_ACQUIRE) == NOTIFIED) return;
    for (;;) {
        futex_wait(&state, PARKED, {});
        u32 expected = NOTIFIED;
        if (__atomic_compare_exchange_n(&state, &expected, EMPTY, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
        // Spurious wake-up: still PARKED.
    }
}

void Parker::park_timeout(Duration timeout) {
    if (__atomic_fetch_sub(&state, 1, __ATOMIC_ACQUIRE) == NOTIFIED) return;
    futex_wait(&state, PARKED, Option<Duration>(timeout));
    // Token, time-out or spurious: clear the state either way.
    (void)__atomic_exchange_n(&state, EMPTY, __ATOMIC_ACQUIRE);
}

void Parker::unpark() {
    if (__atomic_exchange_n(&state, NOTIFIED, __ATOMIC_RELEASE) == PARKED) (void)futex_wake(&state);
}

}  // namespace quor::std::sys_common::thread_parking::futex

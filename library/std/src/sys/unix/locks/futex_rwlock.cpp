// The contended paths and wake-up rules of the futex reader-writer lock.
#include <quor/std/sys/unix/locks/futex_rwlock.hpp>

#include <quor/core/panicking.hpp>
#include <quor/core/str.hpp>
#include <quor/std/sys/unix/futex.hpp>
#include "spin.hpp"

namespace quor::std::sys::unix::locks::futex_rwlock {

using futex::futex_wait;
using futex::futex_wake;
using futex::futex_wake_all;

namespace {
bool cas(u32* word, u32& expected, u32 desired) {
    return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

[[noreturn]] QUOR_COLD void too_many_readers() {
    static constexpr Location here = Location::internal_constructor(
        "library/std/src/sys/unix/locks/futex_rwlock", sizeof("library/std/src/sys/unix/locks/futex_rwlock") - 1, 123,
        17);
    core::panicking::panic(Str("too many active read locks on RwLock"), here);
}
}  // namespace

bool RwLock::try_read() {
    u32 s = __atomic_load_n(&state, __ATOMIC_RELAXED);
    while (is_read_lockable(s)) {
        if (cas(&state, s, s + READ_LOCKED)) return true;
    }
    return false;
}

bool RwLock::try_write() {
    u32 s = __atomic_load_n(&state, __ATOMIC_RELAXED);
    while (is_unlocked(s)) {
        if (cas(&state, s, s + WRITE_LOCKED)) return true;
    }
    return false;
}

void RwLock::read_contended() {
    u32 s = spin_read();
    for (;;) {
        if (is_read_lockable(s)) {
            if (cas(&state, s, s + READ_LOCKED)) return;
            continue;
        }
        if (has_reached_max_readers(s)) too_many_readers();
        // Announce that readers sleep before sleeping, so the unlock wakes us.
        if (!has_readers_waiting(s)) {
            if (!__atomic_compare_exchange_n(&state, &s, s | READERS_WAITING, false, __ATOMIC_RELAXED,
                                             __ATOMIC_RELAXED))
                continue;
        }
        futex_wait(&state, s | READERS_WAITING, {});
        s = spin_read();
    }
}

void RwLock::write_contended() {
    u32 s = spin_write();
    // Once this writer has slept, others may sleep too; it then keeps the
    // writers-waiting bit set when it finally takes the lock, so that its
    // unlock wakes the next one.
    u32 other_writers_waiting = 0;
    for (;;) {
        if (is_unlocked(s)) {
            if (cas(&state, s, s | WRITE_LOCKED | other_writers_waiting)) return;
            continue;
        }
        if (!has_writers_waiting(s)) {
            if (!__atomic_compare_exchange_n(&state, &s, s | WRITERS_WAITING, false, __ATOMIC_RELAXED,
                                             __ATOMIC_RELAXED))
                continue;
        }
        other_writers_waiting = WRITERS_WAITING;
        // Sample the notify counter before re-checking the state: an unlock
        // between the two bumps the counter, and the wait then returns at once.
        u32 seq = __atomic_load_n(&writer_notify, __ATOMIC_ACQUIRE);
        s = __atomic_load_n(&state, __ATOMIC_RELAXED);
        if (is_unlocked(s) || !has_writers_waiting(s)) continue;
        futex_wait(&writer_notify, seq, {});
        s = spin_write();
    }
}

void RwLock::wake_writer_or_readers(u32 s) {
    if (!is_unlocked(s)) core::panicking::panic("assertion failed: is_unlocked(state)");
    // Only writers wait: wake one.
    if (s == WRITERS_WAITING) {
        if (__atomic_compare_exchange_n(&state, &s, 0, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
            (void)wake_writer();
            return;
        }
        // Readers may have started waiting meanwhile; s holds what we saw.
    }
    // Both wait: leave the readers waiting and wake a writer.
    if (s == (READERS_WAITING | WRITERS_WAITING)) {
        if (!__atomic_compare_exchange_n(&state, &s, READERS_WAITING, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
            return;  // locked again meanwhile; its unlock takes over
        if (wake_writer()) return;
        // No writer was actually asleep: the readers must not be stranded.
        s = READERS_WAITING;
    }
    if (s == READERS_WAITING) {
        if (__atomic_compare_exchange_n(&state, &s, 0, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
            futex_wake_all(&state);
    }
}

bool RwLock::wake_writer() {
    __atomic_fetch_add(&writer_notify, 1, __ATOMIC_RELEASE);
    return futex_wake(&writer_notify);
}

u32 RwLock::spin_read() {
    // Stop as soon as the lock is read-locked or unlocked, or anyone waits.
    return spin_until(&state, [](u32 s) { return !is_write_locked(s) || has_readers_waiting(s) || has_writers_waiting(s); });
}

u32 RwLock::spin_write() {
    return spin_until(&state, [](u32 s) { return is_unlocked(s) || has_writers_waiting(s); });
}

}  // namespace quor::std::sys::unix::locks::futex_rwlock

// The futex wrappers: absolute monotonic deadlines, EINTR and ETIMEDOUT.
#include <quor/std/sys/unix/futex.hpp>

#include <errno.h>
#include <limits.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <quor/std/sys/unix/time.hpp>

namespace quor::std::sys::unix::futex {

namespace {

// Operation codes of the futex system call; the C library has no header
// for them.
constexpr int FUTEX_WAKE = 1;
constexpr int FUTEX_WAIT_BITSET = 9;
constexpr int FUTEX_PRIVATE_FLAG = 128;
constexpr u32 FUTEX_BITSET_MATCH_ANY = 0xFFFFFFFF;

constinit thread_local FutexProbe* PROBE = nullptr;

long raw_wait(const u32* futex, u32 expected, const struct timespec* deadline) {
    if (FutexProbe* p = PROBE; p != nullptr) [[unlikely]] {
        ++p->waits;
        if (p->failing_waits > 0) {
            --p->failing_waits;
            errno = p->wait_errno;
            return -1;
        }
    }
    // Without FUTEX_CLOCK_REALTIME the bitset wait measures an absolute
    // deadline on CLOCK_MONOTONIC.
    return ::syscall(SYS_futex, futex, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected, deadline, nullptr,
                     FUTEX_BITSET_MATCH_ANY);
}

long raw_wake(const u32* futex, int count) {
    if (FutexProbe* p = PROBE; p != nullptr) [[unlikely]]
        ++p->wakes;
    return ::syscall(SYS_futex, futex, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, count, nullptr, nullptr, 0);
}

}  // namespace

bool futex_wait(const u32* futex, u32 expected, Option<Duration> timeout) {
    struct timespec deadline_ts;
    const struct timespec* deadline = nullptr;
    if (timeout.is_some()) {
        // A deadline past the clock's range is no deadline at all.
        Option<time::Timespec> d = time::Timespec::now(CLOCK_MONOTONIC).checked_add_duration(*timeout);
        if (d.is_some()) {
            deadline_ts.tv_sec = d->tv_sec;
            deadline_ts.tv_nsec = long(d->tv_nsec);
            deadline = &deadline_ts;
        }
    }
    for (;;) {
        if (__atomic_load_n(futex, __ATOMIC_RELAXED) != expected) return true;
        if (raw_wait(futex, expected, deadline) >= 0) return true;
        int e = errno;
        if (e == EINTR) continue;
        return e != ETIMEDOUT;
    }
}

bool futex_wake(const u32* futex) { return raw_wake(futex, 1) > 0; }

void futex_wake_all(const u32* futex) { (void)raw_wake(futex, INT_MAX); }

FutexProbe* set_futex_probe(FutexProbe* probe) {
    FutexProbe* previous = PROBE;
    PROBE = probe;
    return previous;
}

}  // namespace quor::std::sys::unix::futex

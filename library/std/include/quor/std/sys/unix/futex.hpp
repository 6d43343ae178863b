// The futex system call on private 32-bit words: the one place where the
// library's blocking primitives (locks, Once, parking, static guards) sleep
// and wake.
//
// Every call goes through the raw `syscall` entry (musl has no wrapper).
// A per-thread test seam counts the calls and can make waits fail with
// errors; it costs one thread-local load inside the (already slow) system
// call path and nothing on the lock fast paths, which never get here.
#pragma once

#include <errno.h>

#include <quor/core/option.hpp>
#include <quor/core/primitives.hpp>
#include <quor/core/time.hpp>

namespace quor::std::sys::unix::futex {

/// Sleeps while `*futex == expected`, at most `timeout` (measured on
/// CLOCK_MONOTONIC from the call; a deadline beyond the clock's range
/// waits forever). Returns false only when the wait timed out; a true
/// result may be spurious, so callers re-check their condition. EINTR
/// re-checks the word and waits again.
QUOR_API bool futex_wait(const u32* futex, u32 expected, Option<Duration> timeout);
/// Wakes one thread sleeping on `futex`; true when one was woken.
QUOR_API bool futex_wake(const u32* futex);
/// Wakes every thread sleeping on `futex`.
QUOR_API void futex_wake_all(const u32* futex);

/// The test seam: while a thread has a `FutexProbe` installed, every futex
/// system call it makes is counted, and the next `failing_waits` waits fail
/// with `wait_errno` before reaching the kernel. Off (null) by default.
struct FutexProbe {
    u32 waits = 0;          // FUTEX_WAIT_BITSET calls issued (including injected failures)
    u32 wakes = 0;          // FUTEX_WAKE calls issued
    u32 failing_waits = 0;  // waits still to fail with wait_errno
    int wait_errno = EINTR;
};
/// Installs `probe` for the calling thread (null removes it); returns the
/// previous one.
QUOR_API FutexProbe* set_futex_probe(FutexProbe* probe);

}  // namespace quor::std::sys::unix::futex

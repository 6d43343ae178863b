// The futex condition variable.
#include <quor/std/sys/unix/locks/futex_condvar.hpp>

#include <quor/std/sys/unix/futex.hpp>

namespace quor::std::sys::unix::locks::futex_condvar {

using futex::futex_wait;

void Condvar::notify_one() {
    __atomic_fetch_add(&futex, 1, __ATOMIC_RELAXED);
    (void)futex::futex_wake(&futex);
}

void Condvar::notify_all() {
    __atomic_fetch_add(&futex, 1, __ATOMIC_RELAXED);
    futex::futex_wake_all(&futex);
}

void Condvar::wait(futex_mutex::Mutex& mutex) { (void)wait_optional_timeout(mutex, {}); }

bool Condvar::wait_timeout(futex_mutex::Mutex& mutex, Duration timeout) {
    return wait_optional_timeout(mutex, Option<Duration>(timeout));
}

bool Condvar::wait_optional_timeout(futex_mutex::Mutex& mutex, Option<Duration> timeout) {
    // Sampled while the mutex is still held: a notifier must take the mutex
    // (or at least follow our unlock) to change what we wait for, and its
    // increment then makes the futex wait return at once.
    u32 seen = __atomic_load_n(&futex, __ATOMIC_RELAXED);
    mutex.unlock();
    bool r = futex_wait(&futex, seen, timeout);
    mutex.lock();
    return r;
}

}  // namespace quor::std::sys::unix::locks::futex_condvar

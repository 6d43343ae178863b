// The futex condition variable: one notification counter. A waiter samples
// it before unlocking its mutex and sleeps only while it is unchanged, so
// a notification between the two is never lost.
#pragma once

#include <quor/core/option.hpp>
#include <quor/core/time.hpp>
#include <quor/std/sys/unix/locks/futex_mutex.hpp>

namespace quor::std::sys::unix::locks::futex_condvar {

class Condvar {
   public:
    constexpr Condvar() = default;
    static constexpr Condvar new_() { return Condvar(); }
    Condvar(const Condvar&) = delete;
    Condvar& operator=(const Condvar&) = delete;

    QUOR_API void notify_one();
    QUOR_API void notify_all();
    /// Unlocks `mutex`, sleeps until notified (or spuriously), relocks.
    QUOR_API void wait(futex_mutex::Mutex& mutex);
    /// As wait, for at most `timeout`; false when the wait timed out.
    QUOR_API bool wait_timeout(futex_mutex::Mutex& mutex, Duration timeout);

    u32 futex = 0;

   private:
    bool wait_optional_timeout(futex_mutex::Mutex& mutex, Option<Duration> timeout);
};

}  // namespace quor::std::sys::unix::locks::futex_condvar

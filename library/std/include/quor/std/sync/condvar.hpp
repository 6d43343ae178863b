// Condvar: threads wait for a condition on data under a Mutex.
//
//   auto g = m.lock().unwrap();
//   g = cv.wait_while(static_cast<decltype(g)&&>(g), [](Queue& q) { return q.empty(); }).unwrap();
//
// The single waits (wait, wait_timeout) may return spuriously; the _while
// forms re-check their condition. Constant-initialised, never allocates.
#pragma once

#include <utility>

#include <quor/core/time.hpp>
#include <quor/std/sync/mutex.hpp>
#include <quor/std/sys/unix/locks/futex_condvar.hpp>
#include <quor/std/time.hpp>

namespace quor::std::sync {

/// Whether a timed wait ended by its time-out.
class WaitTimeoutResult {
   public:
    constexpr explicit WaitTimeoutResult(bool timed_out) : timed_out_(timed_out) {}
    constexpr bool timed_out() const { return timed_out_; }

   private:
    bool timed_out_;
};

class Condvar {
   public:
    constexpr Condvar() = default;
    static constexpr Condvar new_() { return Condvar(); }
    Condvar(const Condvar&) = delete;
    Condvar& operator=(const Condvar&) = delete;

    /// Releases the guard's mutex, sleeps until notified (or spuriously),
    /// relocks and returns the guard (inside a PoisonError when poisoned).
    template <class T>
    LockResult<MutexGuard<T>> wait(MutexGuard<T> guard) const {
        inner_.wait(guard_lock(guard));
        return relocked(static_cast<MutexGuard<T>&&>(guard));
    }
    /// Waits while condition(data) is true. A wait that finds the mutex
    /// poisoned returns at once, with the guard in the PoisonError.
    template <class T, class C>
    LockResult<MutexGuard<T>> wait_while(MutexGuard<T> guard, C&& condition) const {
        while (condition(*guard)) {
            inner_.wait(guard_lock(guard));
            if (guard_poison(guard).get()) return Err(PoisonError<MutexGuard<T>>(static_cast<MutexGuard<T>&&>(guard)));
        }
        return Ok(static_cast<MutexGuard<T>&&>(guard));
    }
    /// As wait, for at most `timeout`. A zero time-out returns at once;
    /// one whose deadline overflows the clock waits without a deadline.
    template <class T>
    LockResult<::std::pair<MutexGuard<T>, WaitTimeoutResult>> wait_timeout(MutexGuard<T> guard, Duration timeout) const {
        bool notified = inner_.wait_timeout(guard_lock(guard), timeout);
        return relocked_pair(static_cast<MutexGuard<T>&&>(guard), WaitTimeoutResult(!notified));
    }
    /// The older form: the bool is false when the time-out elapsed.
    template <class T>
    LockResult<::std::pair<MutexGuard<T>, bool>> wait_timeout_ms(MutexGuard<T> guard, u32 ms) const {
        bool notified = inner_.wait_timeout(guard_lock(guard), Duration::from_millis(ms));
        return relocked_pair(static_cast<MutexGuard<T>&&>(guard), notified);
    }
    /// Waits while condition(data) is true, at most `timeout` in total from
    /// the call (spurious wake-ups do not extend it); timed_out() is true
    /// when the time ran out with the condition still true. A wait that
    /// finds the mutex poisoned returns at once, inside a PoisonError.
    template <class T, class C>
    LockResult<::std::pair<MutexGuard<T>, WaitTimeoutResult>> wait_timeout_while(MutexGuard<T> guard, Duration timeout,
                                                                                 C&& condition) const {
        using P = ::std::pair<MutexGuard<T>, WaitTimeoutResult>;
        const time::Instant start = time::Instant::now();
        for (;;) {
            if (!condition(*guard)) return Ok(P(static_cast<MutexGuard<T>&&>(guard), WaitTimeoutResult(false)));
            Option<Duration> left = timeout.checked_sub(start.elapsed());
            if (left.is_none()) return Ok(P(static_cast<MutexGuard<T>&&>(guard), WaitTimeoutResult(true)));
            bool notified = inner_.wait_timeout(guard_lock(guard), *left);
            if (guard_poison(guard).get())
                return Err(PoisonError<P>(P(static_cast<MutexGuard<T>&&>(guard), WaitTimeoutResult(!notified))));
        }
    }

    void notify_one() const { inner_.notify_one(); }
    void notify_all() const { inner_.notify_all(); }

   private:
    template <class T>
    static LockResult<MutexGuard<T>> relocked(MutexGuard<T> guard) {
        if (guard_poison(guard).get()) return Err(PoisonError<MutexGuard<T>>(static_cast<MutexGuard<T>&&>(guard)));
        return Ok(static_cast<MutexGuard<T>&&>(guard));
    }
    template <class T, class R>
    static LockResult<::std::pair<MutexGuard<T>, R>> relocked_pair(MutexGuard<T> guard, R r) {
        using P = ::std::pair<MutexGuard<T>, R>;
        bool poisoned = guard_poison(guard).get();
        P p(static_cast<MutexGuard<T>&&>(guard), r);
        if (poisoned) return Err(PoisonError<P>(static_cast<P&&>(p)));
        return Ok(static_cast<P&&>(p));
    }

    // Waited on and notified through shared references, as Mutex is locked.
    mutable sys::unix::locks::futex_condvar::Condvar inner_;
};

}  // namespace quor::std::sync

namespace quor::core::fmt {
template <>
struct Debug<std::sync::Condvar> {
    static Result fmt(const std::sync::Condvar&, Formatter& f) { return f.debug_struct("Condvar").finish_non_exhaustive(); }
};
template <>
struct Debug<std::sync::WaitTimeoutResult> {
    static Result fmt(const std::sync::WaitTimeoutResult& r, Formatter& f) {
        return f.debug_tuple("WaitTimeoutResult").field(r.timed_out()).finish();
    }
};
}  // namespace quor::core::fmt

// Helpers of the channel engine: a cache-line-sized cell and the
// exponential spinning that precedes every block.
#pragma once

#include <quor/core/sync/atomic.hpp>
#include <quor/std/sys/unix/thread.hpp>

namespace quor::std::sync::mpmc::utils {

/// A value alone on its cache lines (128 bytes: adjacent-line prefetch
/// pairs lines), so that the head and the tail of a queue, written by
/// different threads, do not slow each other down.
template <class T>
struct alignas(128) CachePadded {
    T value;
    T& operator*() { return value; }
    const T& operator*() const { return value; }
    T* operator->() { return &value; }
    const T* operator->() const { return &value; }
};

/// Spinning with exponential back-off before a thread blocks.
class Backoff {
   public:
    /// Steps of spinning before blocking is worth it.
    static constexpr u32 SPIN_LIMIT = 6;

    /// Spins 2^step times (capped): for a compare-exchange that lost a race.
    void spin_light() {
        const u32 s = step_ < SPIN_LIMIT ? step_ : SPIN_LIMIT;
        for (u32 i = 0; i < (1u << s); ++i) core::sync::atomic::spin_loop();
        ++step_;
    }
    /// Spins, then yields the processor: for waiting on another thread's
    /// progress.
    void spin_heavy() {
        if (step_ <= SPIN_LIMIT) {
            for (u32 i = 0; i < (1u << step_); ++i) core::sync::atomic::spin_loop();
        } else {
            sys::unix::thread::Thread::yield_now();
        }
        ++step_;
    }
    /// True once spinning has gone on long enough: block instead.
    bool is_completed() const { return step_ > SPIN_LIMIT; }

   private:
    u32 step_ = 0;
};

}  // namespace quor::std::sync::mpmc::utils

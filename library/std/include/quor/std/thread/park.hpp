// Thread parking: each thread has one token. park() consumes it, sleeping
// until another thread's unpark() provides it; unparks before a park are
// remembered (at most one).
//
//   ParkHandle me = quor::std::thread::park_handle();   // hand to another thread
//   while (!ready()) quor::std::thread::park();         // there: me.unpark()
//
// park() never returns spuriously; park_timeout() may (re-check your
// condition). Nothing here allocates.
#pragma once

#include <quor/core/time.hpp>
#include <quor/std/sys_common/thread_parking/futex.hpp>

namespace quor::std::thread {

/// The calling thread's parker: the one of its Thread handle. A reference
/// to it is valid while the thread's local data lives.
QUOR_API sys_common::thread_parking::futex::Parker& current_parker();

/// Unparks one thread from any thread; copyable.
class ParkHandle {
   public:
    explicit ParkHandle(sys_common::thread_parking::futex::Parker& parker) : parker_(&parker) {}
    /// Gives the thread its token, waking it if it is parked. Costs one
    /// swap (no system call) when it is not parked.
    void unpark() const { parker_->unpark(); }

   private:
    sys_common::thread_parking::futex::Parker* parker_;
};

/// A handle that unparks the calling thread.
inline ParkHandle park_handle() { return ParkHandle(current_parker()); }

/// Blocks until the calling thread's token is available, and consumes it.
QUOR_API void park();
/// As park, for at most `timeout`; may return without a token.
QUOR_API void park_timeout(Duration timeout);
/// park_timeout for `ms` milliseconds.
QUOR_API void park_timeout_ms(u32 ms);

}  // namespace quor::std::thread

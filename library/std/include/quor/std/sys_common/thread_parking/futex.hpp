// The per-thread park token on one futex word: unpark stores the token
// (coalescing: at most one), park consumes it or sleeps until it comes.
#pragma once

#include <new>

#include <quor/core/primitives.hpp>
#include <quor/core/time.hpp>

namespace quor::std::sys_common::thread_parking::futex {

inline constexpr u32 EMPTY = 0;              // no token, nobody parked
inline constexpr u32 NOTIFIED = 1;           // a token is available
inline constexpr u32 PARKED = u32(0) - 1;    // -1: the owner sleeps or is about to

class Parker {
   public:
    constexpr Parker() = default;
    Parker(const Parker&) = delete;
    Parker& operator=(const Parker&) = delete;
    /// Builds an EMPTY parker at `p` (storage inside a thread's record).
    static void new_in_place(Parker* p) { ::new (static_cast<void*>(p)) Parker(); }

    /// Consumes the token, sleeping until an unpark when there is none.
    /// Never returns spuriously. Only the owning thread may park.
    QUOR_API void park();
    /// As park, for at most `timeout`; the caller cannot tell whether a
    /// token, the time-out or a spurious wake-up ended it. The state is
    /// EMPTY afterwards.
    QUOR_API void park_timeout(Duration timeout);
    /// Stores the token and wakes the owner if it is parked. Any thread.
    QUOR_API void unpark();

    u32 state = EMPTY;
};

}  // namespace quor::std::sys_common::thread_parking::futex

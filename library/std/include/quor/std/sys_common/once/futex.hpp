// The engine of Once: one futex word that moves INCOMPLETE -> RUNNING
// (one winner) -> QUEUED (when others wait) -> COMPLETE or POISONED.
#pragma once

#include <quor/core/panic/location.hpp>
#include <quor/core/primitives.hpp>

namespace quor::std::sys_common::once::futex {

inline constexpr u32 INCOMPLETE = 0;  // never run
inline constexpr u32 POISONED = 1;    // an initializer panicked or reported failure
inline constexpr u32 RUNNING = 2;     // an initializer runs, nobody waits
inline constexpr u32 QUEUED = 3;      // an initializer runs, threads sleep on the word
inline constexpr u32 COMPLETE = 4;    // done; never left

/// What a running initializer sees and may change.
class OnceState {
   public:
    constexpr explicit OnceState(bool poisoned) : poisoned_(poisoned) {}
    /// The Once was poisoned when this run began.
    bool is_poisoned() const { return poisoned_; }
    /// Leaves the Once poisoned (not complete) when the run returns, so a
    /// later call runs again.
    void poison() const { set_state_to_ = POISONED; }
    u32 set_state_to() const { return set_state_to_; }

   private:
    bool poisoned_;
    mutable u32 set_state_to_ = COMPLETE;
};

class Once {
   public:
    constexpr Once() = default;
    Once(const Once&) = delete;
    Once& operator=(const Once&) = delete;

    /// One acquire load: everything the initializer wrote is visible once
    /// this is true.
    bool is_completed() const { return __atomic_load_n(&state, __ATOMIC_ACQUIRE) == COMPLETE; }

    /// The slow path: runs f(context, state) unless the Once completes
    /// meanwhile, waiting while another thread runs its initializer. A
    /// poisoned Once panics with "Once instance has previously been
    /// poisoned" at `caller`, unless `ignore_poisoning`.
    QUOR_API QUOR_COLD void call(bool ignore_poisoning, void (*f)(void* context, const OnceState& state), void* context,
                                 const Location& caller);

    u32 state = INCOMPLETE;
};

}  // namespace quor::std::sys_common::once::futex

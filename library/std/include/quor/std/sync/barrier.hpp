// Barrier: n threads meet; each wait() returns once all n have arrived,
// and exactly one of them (the last to arrive) is the leader. Reusable at
// once for the next generation. Never allocates.
#pragma once

#include <quor/std/sync/condvar.hpp>
#include <quor/std/sync/mutex.hpp>

namespace quor::std::sync {

struct BarrierState {
    usize count = 0;          // arrivals in the current generation
    usize generation_id = 0;  // wrapping
};

class BarrierWaitResult {
   public:
    constexpr explicit BarrierWaitResult(bool is_leader) : is_leader_(is_leader) {}
    constexpr bool is_leader() const { return is_leader_; }

   private:
    bool is_leader_;
};

class Barrier {
   public:
    constexpr explicit Barrier(usize n) : num_threads_(n) {}
    static constexpr Barrier new_(usize n) { return Barrier(n); }
    Barrier(const Barrier&) = delete;
    Barrier& operator=(const Barrier&) = delete;

    /// Blocks until n threads have called wait() in this generation. With
    /// n of 0 or 1 every call returns at once as leader.
    QUOR_API BarrierWaitResult wait();

   private:
    Mutex<BarrierState> lock_;
    Condvar cvar_;
    usize num_threads_;
};

}  // namespace quor::std::sync

namespace quor::core::fmt {
template <>
struct Debug<std::sync::Barrier> {
    static Result fmt(const std::sync::Barrier&, Formatter& f) { return f.debug_struct("Barrier").finish_non_exhaustive(); }
};
template <>
struct Debug<std::sync::BarrierWaitResult> {
    static Result fmt(const std::sync::BarrierWaitResult& r, Formatter& f) {
        return f.debug_struct("BarrierWaitResult").field("is_leader", r.is_leader()).finish();
    }
};
}  // namespace quor::core::fmt

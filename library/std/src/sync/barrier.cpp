// The barrier's generations.
#include <quor/std/sync/barrier.hpp>

namespace quor::std::sync {

// The last of num_threads_ callers gets true and the others false. With three threads, the first
// two raise count to 1 and 2 and sleep; the third resets it and wakes them.
BarrierWaitResult Barrier::wait() {
    MutexGuard<BarrierState> g = lock_.lock().unwrap();
    const usize local_gen = g->generation_id;
    g->count += 1;
    if (g->count < num_threads_) {
        // Sleepers test the generation, not count, because count may already be rising for the
        // next round when they wake.
        g = cvar_.wait_while(static_cast<MutexGuard<BarrierState>&&>(g),
                             [&](BarrierState& s) { return s.generation_id == local_gen; })
                .unwrap();
        return BarrierWaitResult(false);
    }
    g->count = 0;
    g->generation_id += 1;  // usize wraps
    cvar_.notify_all();
    return BarrierWaitResult(true);
}

}  // namespace quor::std::sync

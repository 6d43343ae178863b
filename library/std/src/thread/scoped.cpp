// The waiting end of a scope.
#include <quor/std/thread/scoped.hpp>

#include <quor/core/fmt/builders.hpp>
#include <quor/std/thread/park.hpp>

namespace quor::std::thread::detail {

using core::sync::atomic::Ordering;

void wait_for_scope(const ScopeData& data) {
    // The last thread to end unparks us; acquire pairs with its release, so
    // everything the scoped threads did is visible once the count is 0.
    while (data.num_running_threads.load(Ordering::Acquire) != 0) park();
}

void check_scope(const ScopeData& data, const Location& loc) {
    if (data.a_thread_panicked.load(Ordering::Relaxed)) core::panicking::panic("a scoped thread panicked", loc);
}

}  // namespace quor::std::thread::detail

namespace quor::core::fmt {

Result Debug<std::thread::Scope>::fmt(const std::thread::Scope& s, Formatter& f) {
    const auto& d = s.data();
    const usize running = d.num_running_threads.load(core::sync::atomic::Ordering::Relaxed);
    const bool panicked = d.a_thread_panicked.load(core::sync::atomic::Ordering::Relaxed);
    return f.debug_struct("Scope")
        .field("num_running_threads", running)
        .field("a_thread_panicked", panicked)
        .field("main_thread", d.main_thread)
        .finish_non_exhaustive();
}

}  // namespace quor::core::fmt

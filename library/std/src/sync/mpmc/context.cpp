// Selection contexts: the per-thread cache and the waits.
#include <quor/std/sync/mpmc/context.hpp>

#include <quor/core/fmt/builders.hpp>
#include <quor/std/sync/mpmc/counter.hpp>
#include <quor/std/sync/mpmc/utils.hpp>
#include <quor/std/thread/local.hpp>
#include <quor/std/thread/park.hpp>

#include <stdlib.h>

namespace quor::std::sync::mpmc::context {

using core::sync::atomic::Ordering;

namespace {
// Pause instructions spent looking for a partner before parking (a few
// microseconds).
constexpr u32 SPIN_BEFORE_PARK = 1024;
// The thread's marker byte: its address identifies the thread.
constinit thread_local u8 THREAD_ID_MARKER = 0;
// The thread's reusable context, taken out while a wait uses it (a nested
// wait, or one in a thread-local destructor, makes its own).
QUOR_THREAD_LOCAL(Option<Context>, CONTEXT);
}  // namespace

usize current_thread_id() { return reinterpret_cast<usize>(&THREAD_ID_MARKER); }

Context Context::new_() {
    return Context(Arc<detail::Inner>::emplace(std::thread::current(), current_thread_id()));
}

Context Context::take_cached() {
    auto cached = CONTEXT.try_with([](Option<Context>& slot) { return slot.take(); });
    if (cached.is_ok() && cached.value().is_some()) {
        Context cx = static_cast<Option<Context>&&>(cached.value()).unwrap_unchecked();
        cx.reset();
        return cx;
    }
    return new_();
}

void Context::put_cached(Context cx) {
    (void)CONTEXT.try_with([&](Option<Context>& slot) {
        if (slot.is_none()) slot = Option<Context>(static_cast<Context&&>(cx));
    });
}

void* Context::wait_packet() const {
    utils::Backoff backoff;
    for (;;) {
        void* p = inner_->packet.load(Ordering::Acquire);
        if (p != nullptr) return p;
        backoff.spin_heavy();
    }
}

Selected Context::wait_until(Option<Instant> deadline) const {
    // The partner often comes within microseconds (a reply, a freed slot):
    // look for it a little before parking, since falling asleep and being
    // woken cost tens of microseconds each.
    for (u32 i = 0; i < SPIN_BEFORE_PARK; ++i) {
        const Selected sel = selected();
        if (!sel.is_waiting()) return sel;
        core::sync::atomic::spin_loop();
    }
    for (;;) {
        const Selected sel = selected();
        if (!sel.is_waiting()) return sel;
        if (deadline.is_some()) {
            const Instant now = Instant::now();
            if (now >= *deadline) {
                // Time is up, unless a partner got here first.
                auto r = try_select(Selected::Aborted());
                if (r.is_ok()) return Selected::Aborted();
                return r.error();
            }
            std::thread::park_timeout(*deadline - now);
        } else {
            std::thread::park();
        }
    }
}

}  // namespace quor::std::sync::mpmc::context

namespace quor::std::sync::mpmc::counter::detail {
void too_many_handles() { ::abort(); }
}  // namespace quor::std::sync::mpmc::counter::detail

namespace quor::core::fmt {

using core::sync::atomic::Ordering;

Result Debug<std::sync::mpmc::context::Context>::fmt(const std::sync::mpmc::context::Context& cx, Formatter& f) {
    return f.debug_struct_field1_finish("Context", "inner", cx.inner());
}

Result Debug<std::sync::mpmc::context::detail::Inner>::fmt(const std::sync::mpmc::context::detail::Inner& in,
                                                             Formatter& f) {
    const auto select = std::sync::mpmc::select::Selected::from_usize(in.select.load(Ordering::Relaxed));
    const void* packet = in.packet.load(Ordering::Relaxed);
    return f.debug_struct_field4_finish("Inner", "select", select, "packet", packet, "thread", in.thread, "thread_id",
                                        in.thread_id);
}

}  // namespace quor::core::fmt

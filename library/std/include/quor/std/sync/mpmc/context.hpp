// The selection context of a thread blocked on a channel: the word a
// partner writes the outcome into, the packet slot of rendezvous
// hand-offs, and the thread to unpark.
#pragma once

#include <quor/alloc/sync.hpp>
#include <quor/core/option.hpp>
#include <quor/core/sync/atomic.hpp>
#include <quor/std/sync/mpmc/select.hpp>
#include <quor/std/thread/mod.hpp>
#include <quor/std/time.hpp>

namespace quor::std::sync::mpmc::context {

using time::Instant;

using select::Selected;

namespace detail {
struct Inner {
    // Shared through Arc (const access): the changing parts are atomics.
    mutable core::sync::atomic::AtomicUsize select{Selected::WAITING};
    mutable core::sync::atomic::AtomicPtr<void> packet{nullptr};
    std::thread::Thread thread;
    usize thread_id;

    Inner(std::thread::Thread t, usize id) : thread(static_cast<std::thread::Thread&&>(t)), thread_id(id) {}
};
}  // namespace detail

/// An identity of the calling thread that costs no allocation: the address
/// of a per-thread byte.
QUOR_API usize current_thread_id();

class Context {
   public:
    /// A context for the calling thread (panics as thread::current() does
    /// once the thread's local data is gone).
    QUOR_API static Context new_();

    /// Runs `f(cx)` with a context for the calling thread: the one cached
    /// per thread when it is free, else a new one.
    template <class F>
    static decltype(auto) with(F&& f) {
        Context cx = take_cached();
        struct PutBack {
            Context* cx;
            ~PutBack() { put_cached(static_cast<Context&&>(*cx)); }
        } put{&cx};
        return f(static_cast<const Context&>(cx));
    }

    Context(Context&&) noexcept = default;
    Context& operator=(Context&&) noexcept = default;
    Context clone() const { return Context(inner_.clone()); }

    /// Back to Waiting with no packet, for the next wait.
    void reset() const {
        inner_->select.store(Selected::WAITING, core::sync::atomic::Ordering::Release);
        inner_->packet.store(nullptr, core::sync::atomic::Ordering::Release);
    }
    /// Completes the wait with `select` if it is still Waiting; otherwise
    /// the outcome that won.
    Result<Unit, Selected> try_select(Selected select) const {
        auto r = inner_->select.compare_exchange(Selected::WAITING, select.into_usize(),
                                                 core::sync::atomic::Ordering::AcqRel,
                                                 core::sync::atomic::Ordering::Acquire);
        if (r.ok) return Ok();
        return Err(Selected::from_usize(r.value));
    }
    Selected selected() const {
        return Selected::from_usize(inner_->select.load(core::sync::atomic::Ordering::Acquire));
    }
    /// Hands a packet to the waiting thread.
    void store_packet(void* packet) const {
        if (packet != nullptr) inner_->packet.store(packet, core::sync::atomic::Ordering::Release);
    }
    /// Waits (spinning, then yielding) until a packet was handed over.
    QUOR_API void* wait_packet() const;
    /// Parks until a partner completes the wait or `deadline` passes (then
    /// Aborted, unless a partner won the race).
    QUOR_API Selected wait_until(Option<Instant> deadline) const;
    void unpark() const { inner_->thread.unpark(); }
    usize thread_id() const { return inner_->thread_id; }
    const detail::Inner& inner() const { return *inner_; }

   private:
    explicit Context(Arc<detail::Inner> i) : inner_(static_cast<Arc<detail::Inner>&&>(i)) {}
    /// The thread's cached context (reset), or a fresh one.
    QUOR_API static Context take_cached();
    /// Caches `cx` for the thread's next wait when the slot is free.
    QUOR_API static void put_cached(Context cx);

    Arc<detail::Inner> inner_;
};

}  // namespace quor::std::sync::mpmc::context

namespace quor::core::fmt {
template <>
struct Debug<std::sync::mpmc::context::Context> {
    QUOR_API static Result fmt(const std::sync::mpmc::context::Context& cx, Formatter& f);
};
template <>
struct Debug<std::sync::mpmc::context::detail::Inner> {
    QUOR_API static Result fmt(const std::sync::mpmc::context::detail::Inner& in, Formatter& f);
};
}  // namespace quor::core::fmt

// The shared block of a channel: the flavor's state with the counts of
// senders and receivers. The last handle of one side disconnects it; the
// last handle of both sides frees it.
#pragma once

#include <new>

#include <quor/alloc/alloc.hpp>
#include <quor/core/sync/atomic.hpp>

namespace quor::std::sync::mpmc::counter {

using core::sync::atomic::Ordering;

namespace detail {
/// Ends the process: more handles than a count can hold (leaked clones).
[[noreturn]] QUOR_API QUOR_COLD void too_many_handles();
}  // namespace detail

template <class C>
struct Counter {
    core::sync::atomic::AtomicUsize senders{1};
    core::sync::atomic::AtomicUsize receivers{1};
    // Set by the side that disconnects last-but-one; the other frees.
    core::sync::atomic::AtomicBool destroy{false};
    C chan;

    template <class... A>
    explicit Counter(A&&... args) : chan(static_cast<A&&>(args)...) {}

    template <class... A>
    static Counter* new_(A&&... args) {
        void* p = ::quor::alloc::alloc::exchange_malloc(sizeof(Counter), alignof(Counter));
        return ::new (p) Counter(static_cast<A&&>(args)...);
    }
    void free() {
        this->~Counter();
        __quor_dealloc(reinterpret_cast<u8*>(this), sizeof(Counter), alignof(Counter));
    }
};

/// One side's reference to the counter (which side is the caller's choice
/// of count).
template <class C>
class Ref {
   public:
    explicit Ref(Counter<C>* c) : c_(c) {}
    C& chan() const { return c_->chan; }
    Counter<C>* counter() const { return c_; }

    /// Another handle of the side counted by `count`.
    static Ref acquire(Counter<C>* c, core::sync::atomic::AtomicUsize Counter<C>::*count) {
        const usize old = (c->*count).fetch_add(1, Ordering::Relaxed);
        if (old > usize(INT64_MAX)) [[unlikely]]
            detail::too_many_handles();
        return Ref(c);
    }
    /// Gives up one handle; the last of its side calls `disconnect(chan)`,
    /// and whichever side comes second frees the channel.
    template <class D>
    static void release(Counter<C>* c, core::sync::atomic::AtomicUsize Counter<C>::*count, D&& disconnect) {
        if ((c->*count).fetch_sub(1, Ordering::AcqRel) == 1) {
            disconnect(c->chan);
            if (c->destroy.swap(true, Ordering::AcqRel)) c->free();
        }
    }

   private:
    Counter<C>* c_;
};

}  // namespace quor::std::sync::mpmc::counter

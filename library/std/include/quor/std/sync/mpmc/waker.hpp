// The lists of threads blocked on one side of a channel.
#pragma once

#include <quor/alloc/vec.hpp>
#include <quor/std/sync/mpmc/context.hpp>
#include <quor/std/sync/mutex.hpp>

namespace quor::std::sync::mpmc::waker {

using context::Context;
using select::Operation;

/// A blocked operation: its identity, its packet (Zero flavor) and its
/// thread's context.
struct Entry {
    Operation oper;
    void* packet;
    Context cx;
};

/// The blocked operations of one side (not synchronised: see SyncWaker).
class Waker {
   public:
    Waker() = default;
    Waker(Waker&&) = default;

    void register_(Operation oper, const Context& cx) { register_with_packet(oper, nullptr, cx); }
    void register_with_packet(Operation oper, void* packet, const Context& cx) {
        selectors_.push(Entry{oper, packet, cx.clone()});
    }
    /// Removes the entry of `oper`, if it is still there.
    QUOR_API Option<Entry> unregister(Operation oper);
    /// Completes one waiting operation of another thread, if any, and
    /// returns its entry.
    QUOR_API Option<Entry> try_select();
    /// Completes every waiting operation as Disconnected.
    QUOR_API void disconnect();
    bool is_empty() const { return selectors_.is_empty(); }

   private:
    ::quor::alloc::vec::Vec<Entry> selectors_;
};

/// A Waker under a lock, with a flag that lets the fast path skip the lock
/// when nobody waits.
class SyncWaker {
   public:
    SyncWaker() = default;

    QUOR_API void register_(Operation oper, const Context& cx);
    QUOR_API Option<Entry> unregister(Operation oper);
    /// Wakes one waiting operation (if any waits).
    void notify() {
        if (!is_empty_.load(core::sync::atomic::Ordering::SeqCst)) notify_slow();
    }
    QUOR_API void disconnect();

   private:
    QUOR_API void notify_slow();
    Mutex<Waker> inner_{Waker()};
    core::sync::atomic::AtomicBool is_empty_{true};
};

}  // namespace quor::std::sync::mpmc::waker

// The rendezvous flavor (capacity 0): a send waits for a receive and the
// value passes directly between the two threads, through a packet on the
// stack of whichever of them waited.
#pragma once

#include <quor/core/result.hpp>
#include <quor/core/sync/atomic.hpp>
#include <quor/std/sync/mpmc/context.hpp>
#include <quor/std/sync/mpmc/error.hpp>
#include <quor/std/sync/mpmc/utils.hpp>
#include <quor/std/sync/mpmc/waker.hpp>
#include <quor/std/sync/mutex.hpp>

namespace quor::std::sync::mpmc::zero {

using time::Instant;

using core::sync::atomic::Ordering;
using mpsc::RecvTimeoutError;
using mpsc::SendTimeoutError;
using mpsc::TryRecvError;
using mpsc::TrySendError;
using select::Operation;
using select::Selected;
using select::Token;

/// The hand-off cell of one waiting operation, on its thread's stack.
template <class T>
struct Packet {
    core::sync::atomic::AtomicBool ready{false};
    Option<T> msg;

    /// Waits until the partner has finished with the packet.
    void wait_ready() const {
        utils::Backoff backoff;
        while (!ready.load(Ordering::Acquire)) backoff.spin_heavy();
    }
};

struct Inner {
    waker::Waker senders;
    waker::Waker receivers;
    bool is_disconnected = false;
};

template <class T>
class Channel {
   public:
    Channel() = default;
    Channel(Channel&&) = delete;

    Result<Unit, TrySendError<T>> try_send(T msg) {
        auto inner = lock();
        if (auto op = inner->receivers.try_select(); op.is_some()) {
            Packet<T>* packet = static_cast<Packet<T>*>(op->packet);
            { auto unlocked = static_cast<decltype(inner)&&>(inner); }
            hand_over(packet, msg);
            return Ok();
        }
        if (inner->is_disconnected) return Err(TrySendError<T>::Disconnected(static_cast<T&&>(msg)));
        return Err(TrySendError<T>::Full(static_cast<T&&>(msg)));
    }

    Result<Unit, SendTimeoutError<T>> send(T msg, Option<Instant> deadline) {
        Token token;
        auto inner = lock();
        // A receiver is waiting: give it the value.
        if (auto op = inner->receivers.try_select(); op.is_some()) {
            Packet<T>* packet = static_cast<Packet<T>*>(op->packet);
            { auto unlocked = static_cast<decltype(inner)&&>(inner); }
            hand_over(packet, msg);
            return Ok();
        }
        if (inner->is_disconnected) return Err(SendTimeoutError<T>::Disconnected(static_cast<T&&>(msg)));

        // Wait for one, with the value in a packet it will take it from.
        return context::Context::with([&](const context::Context& cx) -> Result<Unit, SendTimeoutError<T>> {
            const Operation oper = Operation::hook(token);
            Packet<T> packet;
            packet.msg = Option<T>(static_cast<T&&>(msg));
            inner->senders.register_with_packet(oper, &packet, cx);
            { auto unlocked = static_cast<decltype(inner)&&>(inner); }
            const Selected sel = cx.wait_until(deadline);
            if (sel.is_aborted() || sel.is_disconnected()) {
                (void)lock()->senders.unregister(oper);
                T back = static_cast<Option<T>&&>(packet.msg).unwrap_unchecked();
                if (sel.is_aborted()) return Err(SendTimeoutError<T>::Timeout(static_cast<T&&>(back)));
                return Err(SendTimeoutError<T>::Disconnected(static_cast<T&&>(back)));
            }
            // A receiver chose us and is taking the value: wait until it is
            // done with our packet.
            packet.wait_ready();
            return Ok();
        });
    }

    Result<T, TryRecvError> try_recv() {
        auto inner = lock();
        if (auto op = inner->senders.try_select(); op.is_some()) {
            Packet<T>* packet = static_cast<Packet<T>*>(op->packet);
            { auto unlocked = static_cast<decltype(inner)&&>(inner); }
            return Ok(take_over(packet));
        }
        if (inner->is_disconnected) return Err(TryRecvError::Disconnected);
        return Err(TryRecvError::Empty);
    }

    Result<T, RecvTimeoutError> recv(Option<Instant> deadline) {
        Token token;
        auto inner = lock();
        if (auto op = inner->senders.try_select(); op.is_some()) {
            Packet<T>* packet = static_cast<Packet<T>*>(op->packet);
            { auto unlocked = static_cast<decltype(inner)&&>(inner); }
            return Ok(take_over(packet));
        }
        if (inner->is_disconnected) return Err(RecvTimeoutError::Disconnected);

        return context::Context::with([&](const context::Context& cx) -> Result<T, RecvTimeoutError> {
            const Operation oper = Operation::hook(token);
            Packet<T> packet;
            inner->receivers.register_with_packet(oper, &packet, cx);
            { auto unlocked = static_cast<decltype(inner)&&>(inner); }
            const Selected sel = cx.wait_until(deadline);
            if (sel.is_aborted() || sel.is_disconnected()) {
                (void)lock()->receivers.unregister(oper);
                if (sel.is_aborted()) return Err(RecvTimeoutError::Timeout);
                return Err(RecvTimeoutError::Disconnected);
            }
            // A sender chose us and is writing the value into our packet.
            packet.wait_ready();
            return Ok(static_cast<Option<T>&&>(packet.msg).unwrap_unchecked());
        });
    }

    /// Either side is gone: wake everyone. True if this disconnected.
    bool disconnect() {
        auto inner = lock();
        if (inner->is_disconnected) return false;
        inner->is_disconnected = true;
        inner->senders.disconnect();
        inner->receivers.disconnect();
        return true;
    }

   private:
    MutexGuard<Inner> lock() {
        // The lock guards only this flavor's lists; a poisoned one (a
        // panic while held cannot happen here) is used as it is.
        auto r = inner_.lock();
        if (r.is_ok()) return static_cast<decltype(r)&&>(r).unwrap_unchecked();
        return static_cast<decltype(r)&&>(r).unwrap_err_unchecked().into_inner();
    }
    /// Puts `msg` into a waiting receiver's packet and lets it go on.
    static void hand_over(Packet<T>* packet, T& msg) {
        packet->msg = Option<T>(static_cast<T&&>(msg));
        packet->ready.store(true, Ordering::Release);
    }
    /// Takes the value out of a waiting sender's packet and lets it go on.
    static T take_over(Packet<T>* packet) {
        T v = static_cast<Option<T>&&>(packet->msg).unwrap_unchecked();
        packet->ready.store(true, Ordering::Release);
        return v;
    }

    Mutex<Inner> inner_{Inner{}};
};

}  // namespace quor::std::sync::mpmc::zero

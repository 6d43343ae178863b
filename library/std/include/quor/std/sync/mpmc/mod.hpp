// The channel engine: a multi-producer multi-consumer channel in one of
// three flavors, chosen at creation: Array (bounded), List (unbounded) or
// Zero (rendezvous). std::sync::mpsc is its public face.
#pragma once

#include <quor/std/sync/mpmc/array.hpp>
#include <quor/std/sync/mpmc/counter.hpp>
#include <quor/std/sync/mpmc/list.hpp>
#include <quor/std/sync/mpmc/zero.hpp>

namespace quor::std::sync::mpmc {

using time::Instant;

using mpsc::RecvError;
using mpsc::RecvTimeoutError;
using mpsc::SendError;
using mpsc::SendTimeoutError;
using mpsc::TryRecvError;
using mpsc::TrySendError;

// Kept beside an untyped counter pointer in each handle and the only record of the pointer's real
// type. It must name the channel type that the counter was created with, or the casts in dispatch
// and in Sender are undefined behavior.
enum class Flavor : u8 { Array, List, Zero };

namespace detail {
/// Calls `f(channel)` with the flavor's channel type restored.
template <class T, class F>
decltype(auto) dispatch(Flavor flavor, void* counter, F&& f) {
    // `f` is instantiated for all three channel types and the return type is deduced, so its
    // result must have the same type for each of them. Zero leaves the switch for the final
    // return, so every path returns.
    switch (flavor) {
        case Flavor::Array: return f(static_cast<counter::Counter<array::Channel<T>>*>(counter));
        case Flavor::List: return f(static_cast<counter::Counter<list::Channel<T>>*>(counter));
        case Flavor::Zero: break;
    }
    return f(static_cast<counter::Counter<zero::Channel<T>>*>(counter));
}
template <class C>
bool disconnect_senders(C& chan) {
    // Chosen at compile time: a flavor with separate work per side, such as the list, offers
    // disconnect_senders(); one without it has a single disconnect() for both sides.
    if constexpr (requires { chan.disconnect_senders(); }) return chan.disconnect_senders();
    else return chan.disconnect();
}
template <class C>
bool disconnect_receivers(C& chan) {
    // For the list the side matters: the receivers' version also destroys the messages still
    // queued, while the senders' version leaves them to be received.
    if constexpr (requires { chan.disconnect_receivers(); }) return chan.disconnect_receivers();
    else return chan.disconnect();
}
}  // namespace detail

/// The sending side; clone for more senders.
template <class T>
class Sender {
   public:
    // Takes over a handle that is already counted and does not raise the count itself. The caller
    // must have created the counter, which starts at one per side, or called acquire first.
    Sender(Flavor f, void* c) : flavor_(f), counter_(c) {}
    // The handle changes owner, so the count stays as it is. Nulling the source makes its
    // destructor's release() do nothing; otherwise one handle would be given up twice.
    Sender(Sender&& o) noexcept : flavor_(o.flavor_), counter_(o.counter_) { o.counter_ = nullptr; }
    Sender& operator=(Sender&& o) noexcept {
        // On self-assignment release() would give up this very handle and null the pointer,
        // leaving the sender empty and perhaps the channel disconnected.
        if (this != &o) {
            release();
            flavor_ = o.flavor_;
            counter_ = o.counter_;
            o.counter_ = nullptr;
        }
        return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { release(); }

    Sender clone() const {
        // Raises the sender count before the second handle exists, so the count never falls below
        // the number of live senders. The returned Ref can be dropped, as it has no destructor
        // that would lower the count again.
        detail::dispatch<T>(flavor_, live(), [](auto* c) {
            using C = ::std::remove_pointer_t<decltype(c)>;
            (void)counter::Ref<decltype(c->chan)>::acquire(c, &C::senders);
        });
        return Sender(flavor_, counter_);
    }

    Result<Unit, TrySendError<T>> try_send(T msg) const {
        switch (flavor_) {
            case Flavor::Array: return array()->chan.try_send(static_cast<T&&>(msg));
            case Flavor::List: {
                // The list send never waits and ignores its deadline, so None is fine here. Its
                // only failure is disconnection, which is why the error is rewrapped as
                // Disconnected without a look at its kind.
                auto r = list()->chan.send(static_cast<T&&>(msg), None);
                if (r.is_ok()) return Ok();
                return Err(TrySendError<T>::Disconnected(static_cast<decltype(r)&&>(r).unwrap_err_unchecked().into_inner()));
            }
            case Flavor::Zero: break;
        }
        return zero()->chan.try_send(static_cast<T&&>(msg));
    }
    /// Sends, blocking while a bounded channel is full (or until a
    /// rendezvous partner takes the value).
    Result<Unit, SendError<T>> send(T msg) const {
        auto r = send_deadline(static_cast<T&&>(msg), None);
        if (r.is_ok()) return Ok();
        // Without a deadline the only failure is disconnection.
        return Err(SendError<T>{static_cast<decltype(r)&&>(r).unwrap_err_unchecked().into_inner()});
    }
    Result<Unit, SendTimeoutError<T>> send_timeout(T msg, Duration timeout) const {
        // A sum past the clock's range yields no deadline, so the send then waits without a limit.
        auto deadline = Instant::now().checked_add(timeout);
        return send_deadline(static_cast<T&&>(msg), deadline);
    }
    // The common path of send and send_timeout; None means no time limit. The list flavor accepts
    // the deadline but has no use for it, since it never blocks.
    Result<Unit, SendTimeoutError<T>> send_deadline(T msg, Option<Instant> deadline) const {
        switch (flavor_) {
            case Flavor::Array: return array()->chan.send(static_cast<T&&>(msg), deadline);
            case Flavor::List: return list()->chan.send(static_cast<T&&>(msg), deadline);
            case Flavor::Zero: break;
        }
        return zero()->chan.send(static_cast<T&&>(msg), deadline);
    }
    Flavor flavor() const { return flavor_; }

   private:
    // A moved-from Sender holds no channel: every operation on it panics.
    void* live() const {
        // Checked before the pointer is cast or dereferenced, so a moved-from sender ends in a
        // panic instead of a null access.
        if (counter_ == nullptr) [[unlikely]]
            core::panicking::panic("called a method of a moved-from Sender");
        return counter_;
    }
    // These three casts do not check the flavor; call each one only after flavor_ has been tested,
    // as the switches above do.
    counter::Counter<array::Channel<T>>* array() const { return static_cast<counter::Counter<array::Channel<T>>*>(live()); }
    counter::Counter<list::Channel<T>>* list() const { return static_cast<counter::Counter<list::Channel<T>>*>(live()); }
    counter::Counter<zero::Channel<T>>* zero() const { return static_cast<counter::Counter<zero::Channel<T>>*>(live()); }
    void release() {
        if (counter_ == nullptr) return;
        detail::dispatch<T>(flavor_, counter_, [](auto* c) {
            using C = ::std::remove_pointer_t<decltype(c)>;
            // With two senders the first release reads 2 from the count and stops; the second
            // reads 1, disconnects the channel and sets the `destroy` flag. If the receivers had
            // already set it, the counter is freed here, so `c` must not be used afterwards.
            counter::Ref<decltype(c->chan)>::release(c, &C::senders, [](auto& chan) { (void)detail::disconnect_senders(chan); });
        });
        // Makes a further release() harmless, and the pointer may be dangling by now.
        counter_ = nullptr;
    }

    Flavor flavor_;
    void* counter_;
};

/// The receiving side.
template <class T>
class Receiver {
   public:
    Receiver(Flavor f, void* c) : flavor_(f), counter_(c) {}
    Receiver(Receiver&& o) noexcept : flavor_(o.flavor_), counter_(o.counter_) { o.counter_ = nullptr; }
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            // Gives up the old channel first; if this was its last receiver, that channel is
            // disconnected before the new one is taken over.
            release();
            flavor_ = o.flavor_;
            counter_ = o.counter_;
            o.counter_ = nullptr;
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    /// Another receiver of the same channel (the engine allows several;
    /// each value goes to one of them).
    Receiver clone() const {
        // Same scheme as Sender::clone, but on the receiver count: the two sides are counted
        // apart, so more receivers do not keep the sending side connected.
        detail::dispatch<T>(flavor_, live(), [](auto* c) {
            using C = ::std::remove_pointer_t<decltype(c)>;
            (void)counter::Ref<decltype(c->chan)>::acquire(c, &C::receivers);
        });
        return Receiver(flavor_, counter_);
    }

    Result<T, TryRecvError> try_recv() const {
        return detail::dispatch<T>(flavor_, live(), [](auto* c) { return c->chan.try_recv(); });
    }
    Result<T, RecvError> recv() const {
        // Without a deadline there is no time-out to report, so the error's kind is dropped and
        // each failure becomes RecvError.
        auto r = recv_deadline(None);
        if (r.is_ok()) return Ok(static_cast<decltype(r)&&>(r).unwrap_unchecked());
        return Err(RecvError{});
    }
    Result<T, RecvTimeoutError> recv_timeout(Duration timeout) const {
        // A time-out past the clock's range waits without one.
        return recv_deadline(Instant::now().checked_add(timeout));
    }
    Result<T, RecvTimeoutError> recv_deadline(Option<Instant> deadline) const {
        return detail::dispatch<T>(flavor_, live(), [&](auto* c) { return c->chan.recv(deadline); });
    }
    Flavor flavor() const { return flavor_; }

   private:
    // A moved-from Receiver holds no channel: every operation on it panics.
    void* live() const {
        if (counter_ == nullptr) [[unlikely]]
            core::panicking::panic("called a method of a moved-from Receiver");
        return counter_;
    }
    void release() {
        if (counter_ == nullptr) return;
        detail::dispatch<T>(flavor_, counter_, [](auto* c) {
            using C = ::std::remove_pointer_t<decltype(c)>;
            // The last receiver disconnects even while senders are alive. On a list, queued
            // messages are destroyed at this point, and later sends find the mark in the tail and
            // hand their value back.
            counter::Ref<decltype(c->chan)>::release(c, &C::receivers, [](auto& chan) { (void)detail::disconnect_receivers(chan); });
        });
        counter_ = nullptr;
    }

    Flavor flavor_;
    void* counter_;
};

/// An unbounded channel.
template <class T>
::std::pair<Sender<T>, Receiver<T>> channel() {
    // The new counter starts with one sender and one receiver, which matches the two handles
    // returned here, so no acquire is needed.
    void* c = counter::Counter<list::Channel<T>>::new_();
    return {Sender<T>(Flavor::List, c), Receiver<T>(Flavor::List, c)};
}

/// A channel of `cap` values (Array), or a rendezvous channel when 0 (Zero).
template <class T>
::std::pair<Sender<T>, Receiver<T>> sync_channel(usize cap) {
    // A capacity of 0 has no slot to store a value in, so it gets the rendezvous flavor;
    // sync_channel(1) is already an Array channel with room for one value.
    if (cap == 0) {
        void* c = counter::Counter<zero::Channel<T>>::new_();
        return {Sender<T>(Flavor::Zero, c), Receiver<T>(Flavor::Zero, c)};
    }
    void* c = counter::Counter<array::Channel<T>>::new_(cap);
    return {Sender<T>(Flavor::Array, c), Receiver<T>(Flavor::Array, c)};
}

}  // namespace quor::std::sync::mpmc

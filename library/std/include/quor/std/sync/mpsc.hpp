// Channels: values of one type travel from any number of senders to one
// receiver, in send order.
//
//   auto [tx, rx] = mpsc::channel<String>();        // unbounded
//   auto tx2 = tx.clone();
//   thread::spawn([tx = std::move(tx)]() mutable { (void)tx.send(String::from("hi")); });
//   for (String& s : rx.iter()) ...                 // ends when every sender is gone
//
//   auto [stx, srx] = mpsc::sync_channel<int>(8);   // at most 8 queued; 0: rendezvous
//
// A send fails (returning the value) only once the receiver is gone; a
// receive fails only when the channel is empty and every sender is gone,
// so queued values are still delivered after the senders leave. Dropping
// the receiver drops the queued values at once; values sent later come
// back to their senders. Blocking threads sleep by parking and are woken
// by their partner or by the other side's departure.
#pragma once

#include <utility>

#include <quor/core/detail/next_cursor.hpp>
#include <quor/std/sync/mpmc/mod.hpp>

namespace quor::std::sync::mpsc {

template <class T>
class Receiver;

/// The sending half of `channel`: never blocks.
template <class T>
class Sender {
   public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    Sender clone() const { return Sender(inner_.clone()); }

    /// Queues `t`; SendError(t) when the receiver is gone.
    Result<Unit, SendError<T>> send(T t) const { return inner_.send(static_cast<T&&>(t)); }

   private:
    template <class U>
    friend ::std::pair<Sender<U>, Receiver<U>> channel();
    explicit Sender(mpmc::Sender<T> i) : inner_(static_cast<mpmc::Sender<T>&&>(i)) {}
    mpmc::Sender<T> inner_;
};

/// The sending half of `sync_channel`: blocks while the channel is full.
template <class T>
class SyncSender {
   public:
    SyncSender(SyncSender&&) noexcept = default;
    SyncSender& operator=(SyncSender&&) noexcept = default;
    SyncSender clone() const { return SyncSender(inner_.clone()); }

    /// Queues `t`, waiting for room (on a rendezvous channel: until a
    /// receiver takes it); SendError(t) when the receiver is gone.
    Result<Unit, SendError<T>> send(T t) const { return inner_.send(static_cast<T&&>(t)); }
    /// Queues `t` only if there is room now (a receiver waiting, for a
    /// rendezvous channel): Full(t) or Disconnected(t) otherwise.
    Result<Unit, TrySendError<T>> try_send(T t) const { return inner_.try_send(static_cast<T&&>(t)); }

   private:
    template <class U>
    friend ::std::pair<SyncSender<U>, Receiver<U>> sync_channel(usize bound);
    explicit SyncSender(mpmc::Sender<T> i) : inner_(static_cast<mpmc::Sender<T>&&>(i)) {}
    mpmc::Sender<T> inner_;
};

namespace detail {
/// Range-for over an iterator whose next() gives Option<T>: each value is
/// handed out by reference and may be moved from.
template <class I, class T>
class Cursor {
   public:
    explicit Cursor(I* it) : it_(it), cur_(it->next()) {}
    T& operator*() { return *cur_; }
    Cursor& operator++() {
        cur_ = it_->next();
        return *this;
    }
    bool operator==(core::detail::NextEnd) const { return cur_.is_none(); }

   private:
    I* it_;
    Option<T> cur_;
};
}  // namespace detail

/// The values of a receiver until every sender is gone (blocking).
template <class T>
class Iter {
   public:
    explicit Iter(const Receiver<T>& rx) : rx_(&rx) {}
    Option<T> next() { return rx_->recv().ok(); }
    detail::Cursor<Iter, T> begin() { return detail::Cursor<Iter, T>(this); }
    core::detail::NextEnd end() { return {}; }

   private:
    const Receiver<T>* rx_;
};

/// The values queued now (never blocks).
template <class T>
class TryIter {
   public:
    explicit TryIter(const Receiver<T>& rx) : rx_(&rx) {}
    Option<T> next() { return rx_->try_recv().ok(); }
    detail::Cursor<TryIter, T> begin() { return detail::Cursor<TryIter, T>(this); }
    core::detail::NextEnd end() { return {}; }

   private:
    const Receiver<T>* rx_;
};

/// The values of a receiver it owns, until every sender is gone.
template <class T>
class IntoIter {
   public:
    explicit IntoIter(Receiver<T> rx) : rx_(static_cast<Receiver<T>&&>(rx)) {}
    Option<T> next() { return rx_.recv().ok(); }
    detail::Cursor<IntoIter, T> begin() { return detail::Cursor<IntoIter, T>(this); }
    core::detail::NextEnd end() { return {}; }

   private:
    Receiver<T> rx_;
};

/// The receiving half of a channel (one receiver; not clonable).
template <class T>
class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;

    /// A value if one is queued now: Empty or Disconnected otherwise.
    Result<T, TryRecvError> try_recv() const { return inner_.try_recv(); }
    /// The next value, waiting for it; RecvError once the channel is empty
    /// and every sender is gone.
    Result<T, RecvError> recv() const { return inner_.recv(); }
    /// As recv, waiting at most `timeout` (monotonic clock).
    Result<T, RecvTimeoutError> recv_timeout(Duration timeout) const { return inner_.recv_timeout(timeout); }
    /// As recv, waiting until `deadline` at most.
    Result<T, RecvTimeoutError> recv_deadline(time::Instant deadline) const {
        return inner_.recv_deadline(Option<time::Instant>(deadline));
    }

    Iter<T> iter() const { return Iter<T>(*this); }
    TryIter<T> try_iter() const { return TryIter<T>(*this); }
    IntoIter<T> into_iter() && { return IntoIter<T>(static_cast<Receiver&&>(*this)); }

   private:
    template <class U>
    friend ::std::pair<Sender<U>, Receiver<U>> channel();
    template <class U>
    friend ::std::pair<SyncSender<U>, Receiver<U>> sync_channel(usize bound);
    explicit Receiver(mpmc::Receiver<T> i) : inner_(static_cast<mpmc::Receiver<T>&&>(i)) {}
    mpmc::Receiver<T> inner_;
};

/// An unbounded channel: sends never block.
template <class T>
::std::pair<Sender<T>, Receiver<T>> channel() {
    auto [tx, rx] = mpmc::channel<T>();
    return {Sender<T>(static_cast<mpmc::Sender<T>&&>(tx)), Receiver<T>(static_cast<mpmc::Receiver<T>&&>(rx))};
}

/// A channel holding at most `bound` values; with `bound` 0 every send
/// waits for a receive that takes its value (rendezvous).
template <class T>
::std::pair<SyncSender<T>, Receiver<T>> sync_channel(usize bound) {
    auto [tx, rx] = mpmc::sync_channel<T>(bound);
    return {SyncSender<T>(static_cast<mpmc::Sender<T>&&>(tx)), Receiver<T>(static_cast<mpmc::Receiver<T>&&>(rx))};
}

}  // namespace quor::std::sync::mpsc

namespace quor::core::fmt {
template <class T>
struct Debug<std::sync::mpsc::Sender<T>> {
    static Result fmt(const std::sync::mpsc::Sender<T>&, Formatter& f) { return f.write_str("Sender { .. }"); }
};
template <class T>
struct Debug<std::sync::mpsc::SyncSender<T>> {
    static Result fmt(const std::sync::mpsc::SyncSender<T>&, Formatter& f) { return f.write_str("SyncSender { .. }"); }
};
template <class T>
struct Debug<std::sync::mpsc::Receiver<T>> {
    static Result fmt(const std::sync::mpsc::Receiver<T>&, Formatter& f) { return f.write_str("Receiver { .. }"); }
};
}  // namespace quor::core::fmt

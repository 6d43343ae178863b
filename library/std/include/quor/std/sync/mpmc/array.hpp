// The bounded flavor: a ring of `cap` slots, each with a stamp that says
// whose turn it is.
//
// `head` and `tail` are positions: the low bits (below `mark_bit`) index
// the ring, the bits above count laps (`one_lap` is one lap), and
// `mark_bit` in `tail` means "disconnected". A slot whose stamp equals the
// tail position is free for that send; one whose stamp is the head
// position + 1 holds the message for that receive. A sender claims a slot
// by advancing `tail`, writes, then publishes with the stamp; a receiver
// claims by advancing `head`, reads, then frees the slot for the next lap.
// No lock is taken unless a thread must block.
#pragma once

#include <new>

#include <quor/core/result.hpp>
#include <quor/core/sync/atomic.hpp>
#include <quor/std/sync/mpmc/context.hpp>
#include <quor/std/sync/mpmc/error.hpp>
#include <quor/std/sync/mpmc/receive.hpp>
#include <quor/std/sync/mpmc/utils.hpp>
#include <quor/std/sync/mpmc/waker.hpp>

namespace quor::std::sync::mpmc::array {

using time::Instant;

using core::sync::atomic::AtomicUsize;
using core::sync::atomic::Ordering;
using mpsc::RecvTimeoutError;
using mpsc::SendTimeoutError;
using mpsc::TryRecvError;
using mpsc::TrySendError;
using select::Operation;
using select::Selected;
using select::Token;

template <class T>
struct Slot {
    AtomicUsize stamp;
    alignas(T) unsigned char msg[sizeof(T)];
    T* value() { return ::std::launder(reinterpret_cast<T*>(msg)); }
};

template <class T>
class Channel {
   public:
    /// A ring of `cap` ≥ 1 slots.
    explicit Channel(usize cap) : cap_(cap) {
        // Positions need two bits above the index; the ring must fit memory.
        if (cap == 0 || cap > (usize(1) << 48) / sizeof(Slot<T>)) [[unlikely]]
            core::panicking::panic("capacity overflow");
        // The smallest power of two above every index, and twice it.
        mark_bit_ = usize(1) << (64 - __builtin_clzll(u64(cap)));
        one_lap_ = mark_bit_ * 2;
        head_->store(0, Ordering::Relaxed);
        tail_->store(0, Ordering::Relaxed);
        buffer_ = static_cast<Slot<T>*>(static_cast<void*>(::quor::alloc::alloc::exchange_malloc(sizeof(Slot<T>) * cap, alignof(Slot<T>))));
        // Slot i first waits for the send at position i.
        for (usize i = 0; i < cap; ++i) ::new (&buffer_[i].stamp) AtomicUsize(i);
    }
    Channel(Channel&&) = delete;
    ~Channel() {
        // What is still queued when both sides are gone.
        const usize head = head_->load(Ordering::Relaxed);
        const usize tail = tail_->load(Ordering::Relaxed);
        const usize hix = head & (mark_bit_ - 1);
        const usize tix = tail & (mark_bit_ - 1);
        usize len;
        if (hix < tix) len = tix - hix;
        else if (hix > tix) len = cap_ - hix + tix;
        else if ((tail & ~mark_bit_) == head) len = 0;
        else len = cap_;
        for (usize i = 0; i < len; ++i) {
            const usize index = hix + i < cap_ ? hix + i : hix + i - cap_;
            buffer_[index].value()->~T();
        }
        __quor_dealloc(reinterpret_cast<u8*>(buffer_), sizeof(Slot<T>) * cap_, alignof(Slot<T>));
    }

    /// Claims a slot for sending: true with the slot in the token (or no
    /// slot when disconnected), false when full.
    bool start_send(Token& token) {
        utils::Backoff backoff;
        usize tail = tail_->load(Ordering::Relaxed);
        for (;;) {
            if (tail & mark_bit_) {
                token.array.slot = nullptr;
                token.array.stamp = 0;
                return true;
            }
            const usize index = tail & (mark_bit_ - 1);
            const usize lap = tail & ~(one_lap_ - 1);
            Slot<T>& slot = buffer_[index];
            const usize stamp = slot.stamp.load(Ordering::Acquire);
            if (tail == stamp) {
                // The slot is free for this position: claim it.
                const usize new_tail = index + 1 < cap_ ? tail + 1 : lap + one_lap_;
                auto r = tail_->compare_exchange_weak(tail, new_tail, Ordering::SeqCst, Ordering::Relaxed);
                if (r.ok) {
                    token.array.slot = reinterpret_cast<const u8*>(&slot);
                    token.array.stamp = tail + 1;
                    return true;
                }
                tail = r.value;
                backoff.spin_light();
            } else if (stamp + one_lap_ == tail + 1) {
                // The slot still holds last lap's message: full, unless a
                // receiver has just moved on.
                core::sync::atomic::fence(Ordering::SeqCst);
                const usize head = head_->load(Ordering::Relaxed);
                if (head + one_lap_ == tail) return false;
                backoff.spin_light();
                tail = tail_->load(Ordering::Relaxed);
            } else {
                // Another sender is between claiming and publishing.
                backoff.spin_heavy();
                tail = tail_->load(Ordering::Relaxed);
            }
        }
    }
    /// Writes into the claimed slot; the message back when disconnected.
    Result<Unit, T> write(Token& token, T& msg) {
        if (token.array.slot == nullptr) return Err(static_cast<T&&>(msg));
        Slot<T>* slot = reinterpret_cast<Slot<T>*>(const_cast<u8*>(token.array.slot));
        ::new (static_cast<void*>(slot->msg)) T(static_cast<T&&>(msg));
        slot->stamp.store(token.array.stamp, Ordering::Release);
        receivers_.notify();
        return Ok();
    }

    /// Claims a message: true with its slot in the token (or no slot when
    /// disconnected and empty), false when empty.
    bool start_recv(Token& token) {
        utils::Backoff backoff;
        usize head = head_->load(Ordering::Relaxed);
        for (;;) {
            const usize index = head & (mark_bit_ - 1);
            const usize lap = head & ~(one_lap_ - 1);
            Slot<T>& slot = buffer_[index];
            const usize stamp = slot.stamp.load(Ordering::Acquire);
            if (head + 1 == stamp) {
                const usize new_head = index + 1 < cap_ ? head + 1 : lap + one_lap_;
                auto r = head_->compare_exchange_weak(head, new_head, Ordering::SeqCst, Ordering::Relaxed);
                if (r.ok) {
                    token.array.slot = reinterpret_cast<const u8*>(&slot);
                    token.array.stamp = head + one_lap_;
                    return true;
                }
                head = r.value;
                backoff.spin_light();
            } else if (stamp == head) {
                // Nothing written here yet: empty, unless a sender is
                // between claiming and publishing.
                core::sync::atomic::fence(Ordering::SeqCst);
                const usize tail = tail_->load(Ordering::Relaxed);
                if ((tail & ~mark_bit_) == head) {
                    if (tail & mark_bit_) {
                        token.array.slot = nullptr;
                        token.array.stamp = 0;
                        return true;
                    }
                    return false;
                }
                backoff.spin_light();
                head = head_->load(Ordering::Relaxed);
            } else {
                backoff.spin_heavy();
                head = head_->load(Ordering::Relaxed);
            }
        }
    }
    /// Takes the message out of the claimed slot; Err when disconnected.
    Result<T, Unit> read(Token& token) {
        if (token.array.slot == nullptr) return Err(Unit{});
        Slot<T>* slot = reinterpret_cast<Slot<T>*>(const_cast<u8*>(token.array.slot));
        T* p = slot->value();
        Result<T, Unit> out(Ok(static_cast<T&&>(*p)));
        p->~T();
        slot->stamp.store(token.array.stamp, Ordering::Release);
        senders_.notify();
        return out;
    }

    Result<Unit, TrySendError<T>> try_send(T msg) {
        Token token;
        if (!start_send(token)) return Err(TrySendError<T>::Full(static_cast<T&&>(msg)));
        auto r = write(token, msg);
        if (r.is_err()) return Err(TrySendError<T>::Disconnected(static_cast<decltype(r)&&>(r).unwrap_err_unchecked()));
        return Ok();
    }

    Result<Unit, SendTimeoutError<T>> send(T msg, Option<Instant> deadline) {
        Token token;
        for (;;) {
            utils::Backoff backoff;
            for (;;) {
                if (start_send(token)) {
                    auto r = write(token, msg);
                    if (r.is_err())
                        return Err(SendTimeoutError<T>::Disconnected(static_cast<decltype(r)&&>(r).unwrap_err_unchecked()));
                    return Ok();
                }
                if (backoff.is_completed()) break;
                backoff.spin_light();
            }
            if (deadline.is_some() && Instant::now() >= *deadline) return Err(SendTimeoutError<T>::Timeout(static_cast<T&&>(msg)));
            context::Context::with([&](const context::Context& cx) {
                const Operation oper = Operation::hook(token);
                senders_.register_(oper, cx);
                // Room (or disconnection) may have come after our last try.
                if (!is_full() || is_disconnected()) (void)cx.try_select(Selected::Aborted());
                const Selected sel = cx.wait_until(deadline);
                if (sel.is_aborted() || sel.is_disconnected()) (void)senders_.unregister(oper);
            });
        }
    }

    Result<T, TryRecvError> try_recv() { return receive::try_recv<T>(*this); }

    Result<T, RecvTimeoutError> recv(Option<Instant> deadline) { return receive::recv<T>(*this, receivers_, deadline); }

    /// The number of queued messages (a snapshot).
    usize len() const {
        for (;;) {
            const usize tail = tail_->load(Ordering::SeqCst);
            const usize head = head_->load(Ordering::SeqCst);
            // A consistent pair: the tail did not move while we read the head.
            if (tail_->load(Ordering::SeqCst) == tail) {
                const usize hix = head & (mark_bit_ - 1);
                const usize tix = tail & (mark_bit_ - 1);
                if (hix < tix) return tix - hix;
                if (hix > tix) return cap_ - hix + tix;
                if ((tail & ~mark_bit_) == head) return 0;
                return cap_;
            }
        }
    }
    usize capacity() const { return cap_; }

    /// The last sender is gone: wake everyone. True if this disconnected.
    bool disconnect_senders() {
        const usize tail = tail_->fetch_or(mark_bit_, Ordering::SeqCst);
        if (tail & mark_bit_) return false;
        senders_.disconnect();
        receivers_.disconnect();
        return true;
    }
    /// The receiver is gone: wake the senders and drop what is queued now
    /// (later sends fail and keep their values).
    bool disconnect_receivers() {
        const usize tail = tail_->fetch_or(mark_bit_, Ordering::SeqCst);
        const bool disconnected = (tail & mark_bit_) == 0;
        if (disconnected) senders_.disconnect();
        discard_all_messages(tail);
        return disconnected;
    }

    bool is_disconnected() const { return (tail_->load(Ordering::SeqCst) & mark_bit_) != 0; }
    bool is_empty() const {
        const usize head = head_->load(Ordering::SeqCst);
        const usize tail = tail_->load(Ordering::SeqCst);
        return (tail & ~mark_bit_) == head;
    }
    bool is_full() const {
        const usize tail = tail_->load(Ordering::SeqCst);
        const usize head = head_->load(Ordering::SeqCst);
        return head + one_lap_ == (tail & ~mark_bit_);
    }

   private:
    void discard_all_messages(usize tail) {
        tail &= ~mark_bit_;
        utils::Backoff backoff;
        usize head = head_->load(Ordering::Relaxed);
        for (;;) {
            const usize index = head & (mark_bit_ - 1);
            Slot<T>& slot = buffer_[index];
            const usize stamp = slot.stamp.load(Ordering::Acquire);
            if (head + 1 == stamp) {
                head = index + 1 < cap_ ? head + 1 : (head & ~(one_lap_ - 1)) + one_lap_;
                slot.value()->~T();
            } else if (tail == head) {
                break;
            } else {
                // A sender that claimed before the disconnection is still
                // writing.
                backoff.spin_heavy();
            }
        }
        head_->store(head, Ordering::Release);
    }

    utils::CachePadded<AtomicUsize> head_{};
    utils::CachePadded<AtomicUsize> tail_{};
    Slot<T>* buffer_;
    usize cap_;
    usize one_lap_;
    usize mark_bit_;
    waker::SyncWaker senders_;
    waker::SyncWaker receivers_;
};

}  // namespace quor::std::sync::mpmc::array

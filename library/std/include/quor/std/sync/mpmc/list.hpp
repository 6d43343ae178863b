// The unbounded flavor: a linked list of blocks of BLOCK_CAP slots.
//
// `head` and `tail` are positions shifted left by SHIFT; each block holds
// positions of one LAP (BLOCK_CAP of them used, the last position of a lap
// marks "moving to the next block"). MARK_BIT in the tail means
// "disconnected"; in the head it means "this is not the last block".
// Slot states: WRITE (the message is written), READ (it was taken),
// DESTROY (the block is being freed: the reader of this slot finishes the
// job). A sender claims a position by advancing the tail, installing the
// next block when it takes a block's last slot; the receiver frees blocks
// behind itself. Sends never block.
#pragma once

#include <new>

#include <quor/core/result.hpp>
#include <quor/core/sync/atomic.hpp>
#include <quor/std/sync/mpmc/context.hpp>
#include <quor/std/sync/mpmc/error.hpp>
#include <quor/std/sync/mpmc/receive.hpp>
#include <quor/std/sync/mpmc/utils.hpp>
#include <quor/std/sync/mpmc/waker.hpp>

namespace quor::std::sync::mpmc::list {

using time::Instant;

using core::sync::atomic::AtomicPtr;
using core::sync::atomic::AtomicUsize;
using core::sync::atomic::Ordering;
using mpsc::RecvTimeoutError;
using mpsc::SendTimeoutError;
using mpsc::TryRecvError;
using select::Operation;
using select::Selected;
using select::Token;

inline constexpr usize WRITE = 1;
inline constexpr usize READ = 2;
inline constexpr usize DESTROY = 4;

/// Positions per block: 128 for small values (a block of about 2 KiB, so
/// that the allocator is called once per 127 values), 32 for large ones.
template <class T>
inline constexpr usize LAP = sizeof(T) <= 24 ? 128 : 32;
/// Slots per block; the lap's last position means "next block".
template <class T>
inline constexpr usize BLOCK_CAP = LAP<T> - 1;
inline constexpr usize SHIFT = 1;
inline constexpr usize MARK_BIT = 1;

template <class T>
struct Slot {
    alignas(T) unsigned char msg[sizeof(T)];
    AtomicUsize state;
    T* value() { return ::std::launder(reinterpret_cast<T*>(msg)); }
    /// Waits until the message is written.
    void wait_write() {
        utils::Backoff backoff;
        while ((state.load(Ordering::Acquire) & WRITE) == 0) backoff.spin_heavy();
    }
};

template <class T>
struct Block {
    AtomicPtr<Block> next;
    Slot<T> slots[BLOCK_CAP<T>];

    /// A zeroed block: no next, every slot empty.
    static Block* new_() {
        void* p = __quor_alloc_zeroed(sizeof(Block), alignof(Block));
        if (p == nullptr) [[unlikely]]
            __quor_alloc_error_handler(sizeof(Block), alignof(Block));
        return static_cast<Block*>(p);
    }
    static void free(Block* b) { __quor_dealloc(reinterpret_cast<u8*>(b), sizeof(Block), alignof(Block)); }

    Block* wait_next() {
        utils::Backoff backoff;
        for (;;) {
            Block* n = next.load(Ordering::Acquire);
            if (n != nullptr) return n;
            backoff.spin_heavy();
        }
    }
    /// Frees the block once the slots from `start` on are read; a slot
    /// still being read gets DESTROY and its reader continues from there.
    static void destroy(Block* b, usize start) {
        // The last slot's reader is the one that called with start 0.
        for (usize i = start; i < BLOCK_CAP<T> - 1; ++i) {
            Slot<T>& slot = b->slots[i];
            if ((slot.state.load(Ordering::Acquire) & READ) == 0 &&
                (slot.state.fetch_or(DESTROY, Ordering::AcqRel) & READ) == 0)
                return;
        }
        free(b);
    }
};

struct Position {
    AtomicUsize index{0};
    AtomicPtr<void> block{nullptr};
};

template <class T>
class Channel {
    using B = Block<T>;

   public:
    Channel() = default;
    Channel(Channel&&) = delete;
    ~Channel() {
        usize head = head_->index.load(Ordering::Relaxed) & ~MARK_BIT;
        usize tail = tail_->index.load(Ordering::Relaxed) & ~MARK_BIT;
        B* block = static_cast<B*>(head_->block.load(Ordering::Relaxed));
        head &= ~((usize(1) << SHIFT) - 1);
        tail &= ~((usize(1) << SHIFT) - 1);
        while (head != tail) {
            const usize offset = (head >> SHIFT) % LAP<T>;
            if (offset < BLOCK_CAP<T>) {
                block->slots[offset].value()->~T();
            } else {
                B* next = block->next.load(Ordering::Relaxed);
                B::free(block);
                block = next;
            }
            head += usize(1) << SHIFT;
        }
        if (block != nullptr) B::free(block);
    }

    /// Claims a position: always true; the token has no block when
    /// disconnected.
    bool start_send(Token& token) {
        utils::Backoff backoff;
        usize tail = tail_->index.load(Ordering::Acquire);
        B* block = static_cast<B*>(tail_->block.load(Ordering::Acquire));
        B* next_block = nullptr;
        struct FreeSpare {
            B*& b;
            ~FreeSpare() {
                if (b) B::free(b);
            }
        } spare{next_block};
        for (;;) {
            if (tail & MARK_BIT) {
                token.list.block = nullptr;
                return true;
            }
            const usize offset = (tail >> SHIFT) % LAP<T>;
            if (offset == BLOCK_CAP<T>) {
                // Another sender is installing the next block.
                backoff.spin_heavy();
                tail = tail_->index.load(Ordering::Acquire);
                block = static_cast<B*>(tail_->block.load(Ordering::Acquire));
                continue;
            }
            // Taking the block's last slot: have the next block ready, so
            // that the others wait as briefly as possible.
            if (offset + 1 == BLOCK_CAP<T> && next_block == nullptr) next_block = B::new_();
            if (block == nullptr) {
                // The first message: install the first block.
                B* fresh = B::new_();
                auto r = tail_->block.compare_exchange(nullptr, fresh, Ordering::Release, Ordering::Relaxed);
                if (r.ok) {
                    head_->block.store(fresh, Ordering::Release);
                    block = fresh;
                } else {
                    if (next_block == nullptr) next_block = fresh;
                    else B::free(fresh);
                    tail = tail_->index.load(Ordering::Acquire);
                    block = static_cast<B*>(tail_->block.load(Ordering::Acquire));
                    continue;
                }
            }
            const usize new_tail = tail + (usize(1) << SHIFT);
            auto r = tail_->index.compare_exchange_weak(tail, new_tail, Ordering::SeqCst, Ordering::Acquire);
            if (r.ok) {
                if (offset + 1 == BLOCK_CAP<T>) {
                    B* nb = next_block;
                    next_block = nullptr;
                    const usize next_index = new_tail + (usize(1) << SHIFT);
                    tail_->block.store(nb, Ordering::Release);
                    tail_->index.store(next_index, Ordering::Release);
                    block->next.store(nb, Ordering::Release);
                }
                token.list.block = reinterpret_cast<const u8*>(block);
                token.list.offset = offset;
                return true;
            }
            tail = r.value;
            block = static_cast<B*>(tail_->block.load(Ordering::Acquire));
            backoff.spin_light();
        }
    }
    Result<Unit, T> write(Token& token, T& msg) {
        if (token.list.block == nullptr) return Err(static_cast<T&&>(msg));
        B* block = reinterpret_cast<B*>(const_cast<u8*>(token.list.block));
        Slot<T>& slot = block->slots[token.list.offset];
        ::new (static_cast<void*>(slot.msg)) T(static_cast<T&&>(msg));
        slot.state.fetch_or(WRITE, Ordering::Release);
        receivers_.notify();
        return Ok();
    }

    /// Claims a message: true with its slot (or no block when disconnected
    /// and empty), false when empty.
    bool start_recv(Token& token) {
        utils::Backoff backoff;
        usize head = head_->index.load(Ordering::Acquire);
        B* block = static_cast<B*>(head_->block.load(Ordering::Acquire));
        for (;;) {
            const usize offset = (head >> SHIFT) % LAP<T>;
            if (offset == BLOCK_CAP<T>) {
                backoff.spin_heavy();
                head = head_->index.load(Ordering::Acquire);
                block = static_cast<B*>(head_->block.load(Ordering::Acquire));
                continue;
            }
            usize new_head = head + (usize(1) << SHIFT);
            if ((new_head & MARK_BIT) == 0) {
                core::sync::atomic::fence(Ordering::SeqCst);
                const usize tail = tail_->index.load(Ordering::Relaxed);
                if ((head >> SHIFT) == (tail >> SHIFT)) {
                    if (tail & MARK_BIT) {
                        token.list.block = nullptr;
                        return true;
                    }
                    return false;
                }
                // Not in the last block: say so, and skip this check until
                // the next block.
                if ((head >> SHIFT) / LAP<T> != (tail >> SHIFT) / LAP<T>) new_head |= MARK_BIT;
            }
            if (block == nullptr) {
                // The first block is being installed.
                backoff.spin_heavy();
                head = head_->index.load(Ordering::Acquire);
                block = static_cast<B*>(head_->block.load(Ordering::Acquire));
                continue;
            }
            auto r = head_->index.compare_exchange_weak(head, new_head, Ordering::SeqCst, Ordering::Acquire);
            if (r.ok) {
                if (offset + 1 == BLOCK_CAP<T>) {
                    B* next = block->wait_next();
                    usize next_index = (new_head & ~MARK_BIT) + (usize(1) << SHIFT);
                    if (next->next.load(Ordering::Relaxed) != nullptr) next_index |= MARK_BIT;
                    head_->block.store(next, Ordering::Release);
                    head_->index.store(next_index, Ordering::Release);
                }
                token.list.block = reinterpret_cast<const u8*>(block);
                token.list.offset = offset;
                return true;
            }
            head = r.value;
            block = static_cast<B*>(head_->block.load(Ordering::Acquire));
            backoff.spin_light();
        }
    }
    Result<T, Unit> read(Token& token) {
        if (token.list.block == nullptr) return Err(Unit{});
        B* block = reinterpret_cast<B*>(const_cast<u8*>(token.list.block));
        const usize offset = token.list.offset;
        Slot<T>& slot = block->slots[offset];
        slot.wait_write();
        T* p = slot.value();
        Result<T, Unit> out(Ok(static_cast<T&&>(*p)));
        p->~T();
        // The block goes once every slot was read; the reader of the last
        // slot starts that, a reader that finds DESTROY continues it.
        if (offset + 1 == BLOCK_CAP<T>) B::destroy(block, 0);
        else if (slot.state.fetch_or(READ, Ordering::AcqRel) & DESTROY) B::destroy(block, offset + 1);
        return out;
    }

    Result<Unit, SendTimeoutError<T>> send(T msg, Option<Instant>) {
        Token token;
        (void)start_send(token);
        auto r = write(token, msg);
        if (r.is_err()) return Err(SendTimeoutError<T>::Disconnected(static_cast<decltype(r)&&>(r).unwrap_err_unchecked()));
        return Ok();
    }

    Result<T, TryRecvError> try_recv() { return receive::try_recv<T>(*this); }

    Result<T, RecvTimeoutError> recv(Option<Instant> deadline) { return receive::recv<T>(*this, receivers_, deadline); }

    bool disconnect_senders() {
        const usize tail = tail_->index.fetch_or(MARK_BIT, Ordering::SeqCst);
        if (tail & MARK_BIT) return false;
        receivers_.disconnect();
        return true;
    }
    bool disconnect_receivers() {
        const usize tail = tail_->index.fetch_or(MARK_BIT, Ordering::SeqCst);
        if (tail & MARK_BIT) return false;
        // Nobody can receive any more: drop what is queued now.
        discard_all_messages();
        return true;
    }
    bool is_disconnected() const { return (tail_->index.load(Ordering::SeqCst) & MARK_BIT) != 0; }
    bool is_empty() const {
        const usize head = head_->index.load(Ordering::SeqCst);
        const usize tail = tail_->index.load(Ordering::SeqCst);
        return (head >> SHIFT) == (tail >> SHIFT);
    }

   private:
    void discard_all_messages() {
        utils::Backoff backoff;
        usize tail = tail_->index.load(Ordering::Acquire);
        // Wait out a sender that is installing the next block.
        for (;;) {
            if ((tail >> SHIFT) % LAP<T> != BLOCK_CAP<T>) break;
            backoff.spin_heavy();
            tail = tail_->index.load(Ordering::Acquire);
        }
        usize head = head_->index.load(Ordering::Acquire);
        // Take the chain out, so that the channel's destructor does not
        // free it again; a first block still being installed is waited for.
        B* block = static_cast<B*>(head_->block.swap(nullptr, Ordering::AcqRel));
        if ((head >> SHIFT) != (tail >> SHIFT)) {
            while (block == nullptr) {
                backoff.spin_heavy();
                block = static_cast<B*>(head_->block.swap(nullptr, Ordering::AcqRel));
            }
        }
        while ((head >> SHIFT) != (tail >> SHIFT)) {
            const usize offset = (head >> SHIFT) % LAP<T>;
            if (offset < BLOCK_CAP<T>) {
                Slot<T>& slot = block->slots[offset];
                slot.wait_write();
                slot.value()->~T();
            } else {
                B* next = block->wait_next();
                B::free(block);
                block = next;
            }
            head += usize(1) << SHIFT;
        }
        if (block != nullptr) B::free(block);
        head &= ~MARK_BIT;
        head_->index.store(head, Ordering::Release);
    }

    utils::CachePadded<Position> head_{};
    utils::CachePadded<Position> tail_{};
    waker::SyncWaker receivers_;
};

}  // namespace quor::std::sync::mpmc::list

// The futex reader-writer lock: one state word (a 30-bit counter and two
// waiting bits) plus a writer-notify counter that writers sleep on.
// Writers have priority: while anyone waits, no new reader gets in.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::std::sys::unix::locks::futex_rwlock {

/// Added to the counter per reader.
inline constexpr u32 READ_LOCKED = 1;
/// The counter bits of the state word.
inline constexpr u32 MASK = (u32(1) << 30) - 1;
/// Counter value of a write-locked lock.
inline constexpr u32 WRITE_LOCKED = MASK;
/// Counter value at which no more readers are admitted.
inline constexpr u32 MAX_READERS = MASK - 1;
/// Bit 30: readers sleep on the state word.
inline constexpr u32 READERS_WAITING = u32(1) << 30;
/// Bit 31: writers sleep on the writer-notify word.
inline constexpr u32 WRITERS_WAITING = u32(1) << 31;

constexpr bool is_unlocked(u32 state) { return (state & MASK) == 0; }
constexpr bool is_write_locked(u32 state) { return (state & MASK) == WRITE_LOCKED; }
constexpr bool has_readers_waiting(u32 state) { return (state & READERS_WAITING) != 0; }
constexpr bool has_writers_waiting(u32 state) { return (state & WRITERS_WAITING) != 0; }
/// A reader may take the lock: room for one more reader and nobody waits,
/// so a reader never overtakes a waiting writer nor waiting readers.
constexpr bool is_read_lockable(u32 state) {
    return (state & MASK) < MAX_READERS && !has_readers_waiting(state) && !has_writers_waiting(state);
}
constexpr bool has_reached_max_readers(u32 state) { return (state & MASK) == MAX_READERS; }

class RwLock {
   public:
    constexpr RwLock() = default;
    static constexpr RwLock new_() { return RwLock(); }
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    [[nodiscard]] QUOR_API bool try_read();
    void read() {
        u32 s = __atomic_load_n(&state, __ATOMIC_RELAXED);
        if (!is_read_lockable(s) ||
            !__atomic_compare_exchange_n(&state, &s, s + READ_LOCKED, true, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            read_contended();
    }
    void read_unlock() {
        u32 s = __atomic_sub_fetch(&state, READ_LOCKED, __ATOMIC_RELEASE);
        // A reader can only be waiting on a read-locked lock when a writer
        // waits too, so the readers-waiting bit needs no test here.
        if (is_unlocked(s) && has_writers_waiting(s)) wake_writer_or_readers(s);
    }

    [[nodiscard]] QUOR_API bool try_write();
    void write() {
        u32 expected = 0;
        if (!__atomic_compare_exchange_n(&state, &expected, WRITE_LOCKED, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            write_contended();
    }
    void write_unlock() {
        u32 s = __atomic_sub_fetch(&state, WRITE_LOCKED, __ATOMIC_RELEASE);
        if (has_readers_waiting(s) || has_writers_waiting(s)) wake_writer_or_readers(s);
    }

    QUOR_API void read_contended();
    QUOR_API void write_contended();
    /// Called by an unlock that saw waiting bits: wakes one writer, or all
    /// readers when no writer sleeps.
    QUOR_API void wake_writer_or_readers(u32 state);

    u32 state = 0;
    u32 writer_notify = 0;

   private:
    bool wake_writer();
    u32 spin_read();
    u32 spin_write();
};

}  // namespace quor::std::sys::unix::locks::futex_rwlock

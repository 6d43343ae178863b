// The futex wrappers and the raw futex locks: no system call on the
// uncontended paths, the wake-up rules, EINTR and time-outs.
#include "harness.hpp"
#include "threads.hpp"

#include <errno.h>

#include <quor/std/sys/unix/futex.hpp>
#include <quor/std/sys/unix/locks/futex_condvar.hpp>
#include <quor/std/sys/unix/locks/futex_mutex.hpp>
#include <quor/std/sys/unix/locks/futex_rwlock.hpp>
#include <quor/std/time.hpp>

using namespace quor;
using namespace quor::test;
using namespace quor::std::sys::unix::locks;
using quor::std::sys::unix::futex::futex_wait;
using quor::std::sys::unix::futex::FutexProbe;
using quor::std::sys::unix::futex::set_futex_probe;
using quor::std::time::Instant;

namespace {
// Checks the futex wrappers and the raw locks by reading their state words and by counting system
// calls. A Probe installed in a scope counts the waits and wakes made there, and can make the next
// waits fail with a chosen error. In the contended tests the main thread holds the lock, starts
// the others, and polls the state word until their waiting marks appear before it unlocks. That
// fixes the order in which threads queue up without relying on sleeps.
u32 load(const u32& w) { return __atomic_load_n(&w, __ATOMIC_SEQ_CST); }

// Counts this thread's futex calls for the life of the object.
struct Probe : FutexProbe {
    // The probe that was installed before this one. The destructor puts it back, so probes nest
    // and must end in the reverse order of their creation.
    FutexProbe* previous;
    Probe() : previous(set_futex_probe(this)) {}
    ~Probe() { set_futex_probe(previous); }
};

constinit futex_mutex::Mutex STATIC_MUTEX;
constinit futex_rwlock::RwLock STATIC_RWLOCK;
constinit futex_condvar::Condvar STATIC_CONDVAR;
}  // namespace

TEST(futex, wait_returns_at_once_when_the_word_differs) {
    Probe probe;
    u32 word = 7;
    // The word holds 7 and the caller expects 8, so there is nothing to wait for. The result is
    // true, meaning not timed out, even with the zero time-out below.
    EXPECT_TRUE(futex_wait(&word, 8, {}));
    EXPECT_TRUE(futex_wait(&word, 8, Option<Duration>(Duration::ZERO)));
    EXPECT_EQ(probe.waits, 0u);
}

TEST(futex, wait_times_out_and_retries_after_eintr) {
    Probe probe;
    u32 word = 0;
    EXPECT_FALSE(futex_wait(&word, 0, Option<Duration>(Duration::ZERO)));
    EXPECT_EQ(probe.waits, 1u);
    // The counter still holds the call made above and has to start from zero for the sum checked
    // at the end.
    probe.waits = 0;
    probe.failing_waits = 3;  // EINTR by default
    Instant start = Instant::now();
    EXPECT_FALSE(futex_wait(&word, 0, Option<Duration>(Duration::from_millis(20))));
    EXPECT_TRUE(start.elapsed() >= Duration::from_millis(20));
    // Three interrupted calls, then the one that timed out; the deadline is
    // absolute, so the retries did not extend it past the first sleep.
    EXPECT_EQ(probe.waits, 4u);
}

// ETIMEDOUT is the only failure reported as a time-out; any other error is
// a spurious wake-up that the caller's re-check absorbs.
TEST(futex, wait_failures_other_than_eintr_and_timeout_are_wake_ups) {
    Probe probe;
    u32 word = 0;
    const struct {
        int error;
        bool result;
    } cases[] = {{ETIMEDOUT, false}, {EAGAIN, true}, {EFAULT, true}, {ENOSYS, true}};
    for (auto c : cases) {
        probe.waits = 0;
        probe.failing_waits = 1;
        probe.wait_errno = c.error;
        // There is no time-out, so a retry after the injected error would sleep for good. Each
        // case must finish in the one call counted below.
        EXPECT_EQ(futex_wait(&word, 0, {}), c.result);
        EXPECT_EQ(probe.waits, 1u);
    }
}

TEST(futex, uncontended_locks_make_no_system_call) {
    Probe probe;
    for (int i = 0; i < 1000; ++i) {
        STATIC_MUTEX.lock();
        STATIC_MUTEX.unlock();
        EXPECT_TRUE(STATIC_MUTEX.try_lock());
        STATIC_MUTEX.unlock();
        STATIC_RWLOCK.read();
        STATIC_RWLOCK.read();
        STATIC_RWLOCK.read_unlock();
        STATIC_RWLOCK.read_unlock();
        STATIC_RWLOCK.write();
        STATIC_RWLOCK.write_unlock();
        EXPECT_TRUE(STATIC_RWLOCK.try_write());
        // A try that fails on a held lock must return without sleeping, so it adds no wait to the
        // count either.
        EXPECT_FALSE(STATIC_RWLOCK.try_read());
        STATIC_RWLOCK.write_unlock();
    }
    EXPECT_EQ(probe.waits, 0u);
    EXPECT_EQ(probe.wakes, 0u);
    EXPECT_EQ(load(STATIC_MUTEX.futex), 0u);
    // Every lock above was paired with an unlock, so both words must be back at zero with no
    // reader count or waiting bit left behind.
    EXPECT_EQ(load(STATIC_RWLOCK.state), 0u);
}

TEST(futex, contended_mutex_unlock_wakes_one_waiter) {
    futex_mutex::Mutex m;
    m.lock();
    int entered = 0;
    Thread waiter([&] {
        m.lock();
        __atomic_store_n(&entered, 1, __ATOMIC_SEQ_CST);
        m.unlock();
    });
    // The waiter has marked the lock contended before it sleeps.
    ASSERT_TRUE(eventually([&] { return load(m.futex) == futex_mutex::CONTENDED; }));
    {
        // Installed only around the unlock and on this thread, so the futex calls of the waiter
        // are not counted.
        Probe probe;
        m.unlock();
        EXPECT_EQ(probe.wakes, 1u);
    }
    waiter.join();
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(load(m.futex), 0u);
}

TEST(futex, waiting_writer_blocks_new_readers) {
    using namespace futex_rwlock;
    RwLock l;
    // Held as a reader, so that the writer has to wait and the later reader could share the lock
    // if no writer were queued.
    l.read();
    int order = 0, writer_at = 0, reader_at = 0;
    Thread writer([&] {
        l.write();
        writer_at = __atomic_add_fetch(&order, 1, __ATOMIC_SEQ_CST);
        l.write_unlock();
    });
    ASSERT_TRUE(eventually([&] { return has_writers_waiting(load(l.state)); }));
    // Read-locked, yet no reader gets in past the waiting writer.
    EXPECT_FALSE(l.try_read());
    Thread reader([&] {
        l.read();
        reader_at = __atomic_add_fetch(&order, 1, __ATOMIC_SEQ_CST);
        l.read_unlock();
    });
    ASSERT_TRUE(eventually([&] { return has_readers_waiting(load(l.state)); }));
    l.read_unlock();
    writer.join();
    reader.join();
    // The plain integers are read only after both joins. The writer came first although the reader
    // was also waiting at the unlock.
    EXPECT_EQ(writer_at, 1);
    EXPECT_EQ(reader_at, 2);
    EXPECT_EQ(load(l.state), 0u);
}

TEST(futex, unlock_with_both_waiting_wakes_a_writer_only) {
    using namespace futex_rwlock;
    RwLock l;
    l.write();
    int order = 0, writer_at = 0, reader_at = 0;
    // Keeps the writer inside the lock until the main thread has looked at the state. Without it
    // the writer could unlock and release the reader before the checks.
    int release_writer = 0;
    Thread writer([&] {
        l.write();
        writer_at = __atomic_add_fetch(&order, 1, __ATOMIC_SEQ_CST);
        ASSERT_TRUE(eventually([&] { return __atomic_load_n(&release_writer, __ATOMIC_SEQ_CST) == 1; }));
        l.write_unlock();
    });
    // The writer must be queued before the reader starts, and the reader before the unlock, so
    // that write_unlock finds both waiting bits set.
    ASSERT_TRUE(eventually([&] { return has_writers_waiting(load(l.state)); }));
    Thread reader([&] {
        l.read();
        reader_at = __atomic_add_fetch(&order, 1, __ATOMIC_SEQ_CST);
        l.read_unlock();
    });
    ASSERT_TRUE(eventually([&] { return has_readers_waiting(load(l.state)); }));
    l.write_unlock();
    // The writer holds the lock; the readers still wait for its unlock.
    ASSERT_TRUE(eventually([&] { return __atomic_load_n(&writer_at, __ATOMIC_SEQ_CST) == 1; }));
    EXPECT_TRUE(has_readers_waiting(load(l.state)));
    EXPECT_TRUE(is_write_locked(load(l.state)));
    __atomic_store_n(&release_writer, 1, __ATOMIC_SEQ_CST);
    writer.join();
    reader.join();
    EXPECT_EQ(reader_at, 2);
    EXPECT_EQ(load(l.state), 0u);
}

// A writers-waiting bit with no writer asleep must not strand the readers.
TEST(futex, readers_woken_when_no_writer_was_asleep) {
    using namespace futex_rwlock;
    RwLock l;
    l.write();
    int done = 0;
    Thread reader([&] {
        l.read();
        __atomic_store_n(&done, 1, __ATOMIC_SEQ_CST);
        l.read_unlock();
    });
    ASSERT_TRUE(eventually([&] { return has_readers_waiting(load(l.state)); }));
    // Sets the bit by hand to imitate a writer that announced itself but is not asleep. The unlock
    // finds no writer to wake and has to go on to the readers, or the join below would hang. The
    // final zero shows that the bit was cleared too.
    __atomic_fetch_or(&l.state, WRITERS_WAITING, __ATOMIC_SEQ_CST);
    l.write_unlock();
    reader.join();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(load(l.state), 0u);
}

TEST(futex, reader_limit_panics) {
    using namespace futex_rwlock;
    RwLock l;
    // Writes the reader count directly, one below the limit, instead of taking that many locks.
    l.state = MAX_READERS - 1;
    l.read();  // the last admitted reader
    EXPECT_EQ(load(l.state), MAX_READERS);
    EXPECT_FALSE(l.try_read());
    EXPECT_PANIC(l.read(), "panicked at 'too many active read locks on RwLock', library/std/src/sys/unix/locks/futex_rwlock:123");
    // The refused reader must leave the count as it was, or the word would run past the limit.
    EXPECT_EQ(load(l.state), MAX_READERS);
}

TEST(futex, condvar_timeouts) {
    futex_mutex::Mutex m;
    futex_condvar::Condvar cv;
    m.lock();
    // False means timed out. The mutex must be held on entry and is held again on return, which is
    // why a single unlock after both waits brings its word back to zero.
    EXPECT_FALSE(cv.wait_timeout(m, Duration::ZERO));
    Instant start = Instant::now();
    EXPECT_FALSE(cv.wait_timeout(m, Duration::from_millis(10)));
    EXPECT_TRUE(start.elapsed() >= Duration::from_millis(10));
    m.unlock();
    EXPECT_EQ(load(m.futex), 0u);
    // Nothing waits on or notifies this object, so its word still has its initial value.
    EXPECT_EQ(load(STATIC_CONDVAR.futex), 0u);
}

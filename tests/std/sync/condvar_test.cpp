// Condvar's wait forms and time-outs, producer/consumer, and the barrier.
#include "harness.hpp"
#include "threads.hpp"

#include <quor/std/sync.hpp>
#include <quor/std/time.hpp>

using namespace quor;
using namespace quor::test;
using quor::std::sync::Barrier;
using quor::std::sync::Condvar;
using quor::std::sync::LockResult;
using quor::std::sync::Mutex;
using quor::std::sync::MutexGuard;
using quor::std::time::Instant;

namespace {
// Exercises blocking waits with real threads: a bounded queue run by two condition variables,
// time-outs from zero to beyond the clock's range, poisoning by a thread that panics, and barrier
// generations. A wait takes the mutex guard by move and hands it back in its result, so each test
// threads one guard through its calls. Predicates say when to keep waiting, not when to stop.
// Where a test needs the waiter to be first, it takes the lock before it starts the other thread.
constinit Condvar STATIC_CV;
constinit Barrier STATIC_BARRIER(1);

// A ring of eight slots guarded by the mutex. The oldest item is at head and the next free slot is
// (head + len) % 8: with head 6 and len 3, slots 6, 7 and 0 are in use and the next item goes to
// slot 1.
struct Queue {
    u64 items[8];
    usize head = 0, len = 0;
    bool done = false;
};
}  // namespace

TEST(condvar, producer_consumer_loses_nothing) {
    const u64 count = under_valgrind() ? 2000 : 100000;
    Mutex<Queue> q;
    Condvar not_empty, not_full;
    u64 sum = 0, received = 0;
    {
        // Both threads must have ended by the closing brace of this block, because sum and
        // received are plain variables that are read right after it.
        Thread consumer([&] {
            auto g = q.lock().unwrap();
            for (;;) {
                g = not_empty.wait_while(static_cast<MutexGuard<Queue>&&>(g), [](Queue& s) { return s.len == 0 && !s.done; })
                        .unwrap();
                // The wait ends on an item or on done, so an empty queue here means done. Testing
                // len and not done lets the consumer drain what is still queued before it stops.
                if (g->len == 0) break;
                sum += g->items[g->head];
                g->head = (g->head + 1) % 8;
                g->len -= 1;
                received += 1;
                not_full.notify_one();
            }
        });
        Thread producer([&] {
            for (u64 i = 1; i <= count; ++i) {
                auto g = q.lock().unwrap();
                g = not_full.wait_while(static_cast<MutexGuard<Queue>&&>(g), [](Queue& s) { return s.len == 8; }).unwrap();
                g->items[(g->head + g->len) % 8] = i;
                g->len += 1;
                not_empty.notify_one();
            }
            // The guard of the last iteration is gone by now, so this lock cannot deadlock. The
            // temporary guard lasts to the end of the statement, which sets the flag under the
            // lock.
            q.lock().unwrap()->done = true;
            not_empty.notify_all();
        });
    }
    EXPECT_EQ(received, count);
    EXPECT_EQ(sum, count * (count + 1) / 2);
}

TEST(condvar, zero_timeout_returns_at_once) {
    Mutex<int> m(0);
    auto [g, r] = STATIC_CV.wait_timeout(m.lock().unwrap(), Duration::ZERO).unwrap();
    EXPECT_TRUE(r.timed_out());
    EXPECT_EQ(render("{:?}"_f, r), "WaitTimeoutResult(true)"_s);
    auto [g2, notified] = STATIC_CV.wait_timeout_ms(static_cast<MutexGuard<int>&&>(g), 0).unwrap();
    // This form returns a plain bool with the opposite sense: false means that the time ran out.
    EXPECT_FALSE(notified);
    Instant start = Instant::now();
    auto [g3, r3] = STATIC_CV.wait_timeout_while(static_cast<MutexGuard<int>&&>(g2), Duration::from_millis(15),
                                                [](int& v) { return v == 0; })
                        .unwrap();
    EXPECT_TRUE(r3.timed_out());
    // Only a lower bound is checked, since a loaded machine may wake the thread much later.
    EXPECT_TRUE(start.elapsed() >= Duration::from_millis(15));
}

// Durations whose deadline overflows the clock wait without one, and a
// notification still ends them.
TEST(condvar, huge_timeouts_wait_until_notified) {
    // The last two fit a signed 64-bit count of seconds by themselves; adding the current clock
    // reading is what takes them past it.
    const Duration huge[] = {Duration::MAX, Duration(u64(INT64_MAX), 0), Duration(u64(INT64_MAX) - 1, 999999999)};
    for (Duration d : huge) {
        Mutex<int> m(0);
        Condvar cv;
        Thread notifier([&] {
            sleep_ms(10);
            *m.lock().unwrap() = 1;
            cv.notify_all();
        });
        auto [g, r] = cv.wait_timeout_while(m.lock().unwrap(), d, [](int& v) { return v == 0; }).unwrap();
        EXPECT_FALSE(r.timed_out());
        EXPECT_EQ(*g, 1);
    }
}

TEST(condvar, wait_reports_poison_after_relocking) {
    Mutex<int> m(0);
    Condvar cv;
    // Taken before the thread starts, so the poisoner cannot enter until the wait below has
    // released the mutex.
    auto g = m.lock().unwrap();
    Thread poisoner([&] {
        auto h = m.lock().unwrap();
        *h = 1;
        cv.notify_one();
        // Unwinding destroys h, which poisons and unlocks the mutex. The waiter was notified
        // earlier but can relock only after that, so it is certain to find the poison.
        quor::panic("poisoning while the other thread waits");
    });
    auto r = cv.wait_while(static_cast<MutexGuard<int>&&>(g), [](int& v) { return v == 0; });
    // The error still holds the guard, so the value can be read through it and the mutex stays
    // locked until the error is dropped.
    EXPECT_TRUE(r.is_err());
    EXPECT_EQ(*r.error().get_ref(), 1);
    { auto drop = static_cast<decltype(r)&&>(r); }
    EXPECT_TRUE(poisoner.join());
    EXPECT_EQ(render("{:?}"_f, cv), "Condvar { .. }"_s);
}

// A waiter whose condition stays true learns of the poison at its next
// wake-up instead of waiting for a change that will never come.
TEST(condvar, wait_while_returns_at_once_on_poison) {
    Mutex<int> m(0);
    Condvar cv;
    auto g = m.lock().unwrap();
    Thread poisoner([&] {
        auto h = m.lock().unwrap();
        cv.notify_all();
        quor::panic("dies without changing the condition");
    });
    auto r = cv.wait_while(static_cast<MutexGuard<int>&&>(g), [](int& v) { return v == 0; });
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(*r.error().get_ref(), 0);
    { auto drop = static_cast<decltype(r)&&>(r); }
    EXPECT_TRUE(poisoner.join());
    // The mutex stays poisoned, so lock is known to give an error here and the unchecked access is
    // allowed. into_inner takes the usable guard out of it.
    auto g2 = static_cast<LockResult<MutexGuard<int>>&&>(m.lock()).unwrap_err_unchecked().into_inner();
    auto t = cv.wait_timeout_while(static_cast<MutexGuard<int>&&>(g2), Duration::from_millis(5), [](int& v) { return v == 0; });
    // Poisoned already: the first wait (timed out here) reports it.
    ASSERT_TRUE(t.is_err());
    EXPECT_TRUE(t.error().get_ref().second.timed_out());
}

TEST(barrier, one_leader_per_generation_and_reuse) {
    const int generations = under_valgrind() ? 20 : 200;
    Barrier b(3);
    // One slot for each generation, so the array must be at least as long as the larger generation
    // count above.
    int leaders[200] = {};
    int arrivals = 0;
    auto run = [&] {
        for (int g = 0; g < generations; ++g) {
            // Counted before the wait, so a thread that leaves generation g knows of 3 * (g + 1)
            // arrivals: at least 15 for g = 4. The count can be higher, because the others may
            // already be in the next generation.
            __atomic_fetch_add(&arrivals, 1, __ATOMIC_SEQ_CST);
            if (b.wait().is_leader()) __atomic_fetch_add(&leaders[g], 1, __ATOMIC_SEQ_CST);
            // Nobody leaves a generation before all three arrived.
            EXPECT_TRUE(__atomic_load_n(&arrivals, __ATOMIC_SEQ_CST) >= 3 * (g + 1));
        }
    };
    {
        Thread t1(run), t2(run), t3(run);
    }
    for (int g = 0; g < generations; ++g) EXPECT_EQ(leaders[g], 1);
    EXPECT_EQ(render("{:?}"_f, b), "Barrier { .. }"_s);
}

TEST(barrier, zero_or_one_thread_always_leads) {
    // A count of zero acts like a count of one: the single caller completes the generation and
    // leads it.
    Barrier zero(0);
    EXPECT_TRUE(zero.wait().is_leader());
    EXPECT_TRUE(STATIC_BARRIER.wait().is_leader());
    EXPECT_TRUE(STATIC_BARRIER.wait().is_leader());
    EXPECT_EQ(render("{:?}"_f, STATIC_BARRIER.wait()), "BarrierWaitResult { is_leader: true }"_s);
}

// Parking: the token rules, time-outs, and waking a parked thread.
#include "harness.hpp"
#include "threads.hpp"

#include <quor/std/sys/unix/futex.hpp>
#include <quor/std/thread/park.hpp>
#include <quor/std/time.hpp>

using namespace quor;
using namespace quor::test;
using quor::std::time::Instant;
namespace thread = quor::std::thread;
namespace parking = quor::std::sys_common::thread_parking::futex;

namespace {
// Each thread has its own parker, so this reports on the calling thread only.
u32 parker_state() { return __atomic_load_n(&thread::current_parker().state, __ATOMIC_SEQ_CST); }
}  // namespace

TEST(park, unpark_before_park_returns_at_once) {
    quor::std::sys::unix::futex::FutexProbe probe;
    // The probe shows that this path makes no futex call: unpark() finds nobody asleep to wake,
    // and park() takes the waiting token without sleeping.
    auto* previous = quor::std::sys::unix::futex::set_futex_probe(&probe);
    thread::park_handle().unpark();
    EXPECT_EQ(parker_state(), parking::NOTIFIED);
    thread::park();
    quor::std::sys::unix::futex::set_futex_probe(previous);
    EXPECT_EQ(parker_state(), parking::EMPTY);
    EXPECT_EQ(probe.waits + probe.wakes, 0u);
}

TEST(park, tokens_coalesce) {
    thread::park_handle().unpark();
    thread::park_handle().unpark();
    thread::park();  // the one token
    Instant start = Instant::now();
    // Two unparks leave one token, and the park above used it. Had they added up to two, this call
    // would return at once and the elapsed time would fall short of 20 ms.
    thread::park_timeout(Duration::from_millis(20));  // nothing left: times out
    EXPECT_TRUE(start.elapsed() >= Duration::from_millis(20));
    EXPECT_EQ(parker_state(), parking::EMPTY);
}

TEST(park, zero_timeout_returns_promptly_and_empty) {
    Instant start = Instant::now();
    thread::park_timeout(Duration::ZERO);
    thread::park_timeout_ms(0);
    // The one-second limit is generous, so a slow machine passes while a call that really sleeps
    // is likely to be noticed.
    EXPECT_TRUE(start.elapsed() < Duration::from_secs(1));
    EXPECT_EQ(parker_state(), parking::EMPTY);
}

TEST(park, park_timeout_ms_waits_its_time) {
    Instant start = Instant::now();
    thread::park_timeout_ms(30);
    Duration waited = start.elapsed();
    EXPECT_TRUE(waited >= Duration::from_millis(30));
    // The upper limit leaves room for scheduling delays but would catch a wrong unit, such as 30
    // taken as seconds.
    EXPECT_TRUE(waited < Duration::from_millis(1500));
}

TEST(park, unpark_wakes_a_parked_thread_and_publishes_writes) {
    const int rounds = under_valgrind() ? 50 : 2000;
    Option<thread::ParkHandle> main_handle(thread::park_handle());
    int flag = 0;       // written before each unpark, read after park
    int handed = 0;
    parking::Parker* worker_parker = nullptr;
    Thread worker([&] {
        __atomic_store_n(&worker_parker, &thread::current_parker(), __ATOMIC_SEQ_CST);
        // park() can return on a token left from an earlier round, so both sides test their
        // counter again after each return instead of trusting the wake-up.
        for (int i = 1; i <= rounds; ++i) {
            while (__atomic_load_n(&flag, __ATOMIC_RELAXED) < i) thread::park();
            handed = i;
            main_handle->unpark();
        }
    });
    // The worker's parker belongs to its own thread, so its address has to be published before a
    // handle can be built from it.
    ASSERT_TRUE(eventually([&] { return __atomic_load_n(&worker_parker, __ATOMIC_SEQ_CST) != nullptr; }));
    thread::ParkHandle worker_handle(*worker_parker);
    // The two threads move in step: main stores i and unparks the worker, then waits until handed
    // has reached i. After the last round handed equals rounds.
    for (int i = 1; i <= rounds; ++i) {
        __atomic_store_n(&flag, i, __ATOMIC_RELAXED);
        worker_handle.unpark();
        while (__atomic_load_n(&handed, __ATOMIC_RELAXED) < i) thread::park();
    }
    worker.join();
    EXPECT_EQ(handed, rounds);
}

TEST(park, parker_built_in_place_is_empty) {
    alignas(parking::Parker) unsigned char storage[sizeof(parking::Parker)];
    // The fill pattern makes sure that the EMPTY state comes from new_in_place and not from memory
    // that happened to be zero.
    __builtin_memset(storage, 0xAB, sizeof storage);
    auto* p = reinterpret_cast<parking::Parker*>(storage);
    parking::Parker::new_in_place(p);
    EXPECT_EQ(p->state, parking::EMPTY);
    // The token must come first, since no other thread knows this parker and a park() without one
    // would have nobody to wake it.
    p->unpark();
    p->park();
    EXPECT_EQ(p->state, parking::EMPTY);
}

// Once, OnceLock and LazyLock: one run under races, poisoning and retries.
#include "harness.hpp"
#include "threads.hpp"

#include <quor/alloc/string.hpp>
#include <quor/std/sync.hpp>
#include <quor/std/sys/unix/futex.hpp>

using namespace quor;
using namespace quor::test;
using quor::std::sync::LazyLock;
using quor::std::sync::Once;
using quor::std::sync::OnceLock;
using quor::std::sync::OnceState;
namespace panic = quor::std::panic;
namespace engine = quor::std::sys_common::once::futex;

namespace {
// Each of these statics serves a single test. A second test would find it already completed or
// filled, and its initializer would not run.
constinit Once RACE_ONCE;
constinit Once STATIC_ONCE = quor::std::sync::ONCE_INIT;
constinit OnceLock<u64> RACE_CELL;
int lazy_runs = 0;
// The value encodes the run number: the first run gives 10 and a second would give 20, so a
// repeated initialization shows in the value as well as in lazy_runs.
constinit LazyLock<int> LAZY([] { return ++lazy_runs * 10; });

u32 state_of(const Once& o) { return __atomic_load_n(&o.inner_.state, __ATOMIC_SEQ_CST); }

// The outer check requires the panic to pass out of call_once to the caller instead of being
// swallowed there.
void poison(Once& o) {
    EXPECT_TRUE(panic::catch_unwind([&] { o.call_once([] { quor::panic("initializer fails"); }); }).is_err());
}

// Counts the destruction of a value, not of each object it passes through. A move clears the
// source pointer, so moved-from temporaries add nothing and one value adds exactly 1 however often
// it is moved.
struct Counted {
    int* drops;
    explicit Counted(int* d) : drops(d) {}
    Counted(Counted&& o) : drops(o.drops) { o.drops = nullptr; }
    ~Counted() {
        if (drops) ++*drops;
    }
};
}  // namespace

TEST(once, racing_threads_run_the_initializer_once_and_wait_for_it) {
    int runs = 0, finished = 0, early = 0;
    auto racer = [&] {
        RACE_ONCE.call_once([&] {
            __atomic_fetch_add(&runs, 1, __ATOMIC_SEQ_CST);
            // finished is set only after this pause, so a call_once that returned without waiting
            // for the running initializer would be caught by the check below.
            sleep_ms(20);  // let the others queue
            __atomic_store_n(&finished, 1, __ATOMIC_SEQ_CST);
        });
        // Every racer tests this after its call returns, whether it ran the initializer or not.
        // early thus counts the callers that were let through too soon.
        if (!__atomic_load_n(&finished, __ATOMIC_SEQ_CST)) __atomic_fetch_add(&early, 1, __ATOMIC_SEQ_CST);
    };
    {
        Thread a(racer), b(racer), c(racer), d(racer), e(racer), f(racer);
    }
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(early, 0);
    EXPECT_TRUE(RACE_ONCE.is_completed());
    EXPECT_EQ(state_of(RACE_ONCE), engine::COMPLETE);
}

int function_runs = 0;
void count_run() { ++function_runs; }
void count_forced_run(const OnceState&) { ++function_runs; }

TEST(once, plain_functions_as_initializers) {
    Once o, f;
    o.call_once(count_run);
    o.call_once(count_run);
    f.call_once_force(count_forced_run);
    // The second call on o is skipped, so o adds 1 and f adds 1.
    EXPECT_EQ(function_runs, 2);
}

TEST(once, completed_once_makes_no_system_call) {
    // This completes the Once before the probe is installed, so futex calls made by the first run
    // are not counted.
    STATIC_ONCE.call_once([] {});
    quor::std::sys::unix::futex::FutexProbe probe;
    // The probe lives on this stack frame, so the previous one must be put back before the
    // function returns.
    auto* previous = quor::std::sys::unix::futex::set_futex_probe(&probe);
    int runs = 0;
    for (int i = 0; i < 100; ++i) STATIC_ONCE.call_once([&] { ++runs; });
    quor::std::sys::unix::futex::set_futex_probe(previous);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(probe.waits + probe.wakes, 0u);
}

TEST(once, panicking_initializer_poisons) {
    Once o;
    poison(o);
    EXPECT_FALSE(o.is_completed());
    EXPECT_EQ(state_of(o), engine::POISONED);
    // A plain call_once refuses a poisoned Once even though its own initializer would succeed.
    EXPECT_PANIC(o.call_once([] {}), "panicked at 'Once instance has previously been poisoned', ");
    bool saw_poison = false;
    // The forced call runs in spite of the poison and can see it through the state argument.
    // Because it returns normally, the Once ends up completed.
    o.call_once_force([&](const OnceState& s) {
        saw_poison = s.is_poisoned();
        EXPECT_EQ(render("{:?}"_f, s), "OnceState { poisoned: true }"_s);
    });
    EXPECT_TRUE(saw_poison);
    EXPECT_TRUE(o.is_completed());
    // This initializer would panic if called, so a quiet return proves it was skipped.
    o.call_once([] { quor::panic("must not run"); });
    EXPECT_EQ(render("{:?}"_f, o), "Once { .. }"_s);
}

// Waiters are woken when the runner panics and may then take over.
TEST(once, waiters_take_over_after_a_panic) {
    Once o;
    int started = 0, forced = 0;
    Thread runner([&] {
        o.call_once([&] {
            __atomic_store_n(&started, 1, __ATOMIC_SEQ_CST);
            sleep_ms(20);
            quor::panic("runner fails");
        });
    });
    // Waiting for started ensures the runner is inside its initializer, so the forced call below
    // cannot get in first and find a fresh Once.
    ASSERT_TRUE(eventually([&] { return __atomic_load_n(&started, __ATOMIC_SEQ_CST) == 1; }));
    // The result is 2 if the closure saw the poison, 1 if it ran without it, and stays 0 if it
    // never ran.
    o.call_once_force([&](const OnceState& s) { forced = s.is_poisoned() ? 2 : 1; });
    // Nothing in the runner's closure catches its panic, and join() is expected to return true for
    // a thread that ended that way.
    EXPECT_TRUE(runner.join());
    EXPECT_EQ(forced, 2);
    EXPECT_TRUE(o.is_completed());
}

TEST(once, invalid_state_is_unreachable) {
    Once o;
    // Nothing else can reach this local Once yet, so a plain write is enough to plant a state that
    // the engine never sets.
    o.inner_.state = 7;
    EXPECT_PANIC(o.call_once([] {}), "internal error: entered unreachable code: state is never set to invalid values");
}

TEST(once_lock, set_get_and_take) {
    OnceLock<int> c;
    EXPECT_TRUE(c.get().is_none());
    EXPECT_EQ(render("{:?}"_f, c), "Once(Uninit)"_s);
    EXPECT_TRUE(c.set(3).is_ok());
    auto again = c.set(4);
    ASSERT_TRUE(again.is_err());
    EXPECT_EQ(again.error(), 4);  // the offered value comes back
    // The cell already holds 3, so the initializer must not be called. The unreachable return only
    // gives the lambda its int return type.
    EXPECT_EQ(c.get_or_init([] {
        quor::panic("not called on a full cell");
        return 0;
    }),
              3);
    EXPECT_EQ(render("{:?}"_f, c), "Once(3)"_s);
    c.get_mut().unwrap() = 5;
    // Taking the value also resets the cell, so the next get_or_init runs its initializer again
    // and stores 6.
    EXPECT_EQ(c.take(), Option<int>(5));
    EXPECT_TRUE(c.get().is_none());
    EXPECT_EQ(c.get_or_init([] { return 6; }), 6);  // reusable after take
    EXPECT_EQ(static_cast<OnceLock<int>&&>(c).into_inner(), Option<int>(6));
}

TEST(once_lock, failing_initializer_leaves_it_empty) {
    OnceLock<String> c;
    int calls = 0;
    // An Err goes back to the caller and stores nothing. The cell is not poisoned, so the second
    // attempt runs its own initializer and calls reaches 2.
    auto r = c.get_or_try_init([&]() -> Result<String, int> {
        ++calls;
        return Err(42);
    });
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.error(), 42);
    EXPECT_TRUE(c.get().is_none());
    auto ok = c.get_or_try_init([&]() -> Result<String, int> {
        ++calls;
        return Ok(String::from("made"));
    });
    ASSERT_TRUE(ok.is_ok());
    EXPECT_EQ(ok.value()->as_str(), "made"_s);
    EXPECT_EQ(calls, 2);
    // A panicking initializer leaves it empty too.
    OnceLock<int> p;
    // Unlike a bare Once, the cell can be initialized normally after a panic. The explicit int
    // return type is needed because the body returns no value.
    EXPECT_TRUE(panic::catch_unwind([&] { (void)p.get_or_init([]() -> int { quor::panic("no value"); }); }).is_err());
    EXPECT_TRUE(p.get().is_none());
    EXPECT_EQ(p.get_or_init([] { return 1; }), 1);
}

TEST(once_lock, value_dropped_with_the_cell) {
    int drops = 0;
    {
        OnceLock<Counted> c;
        (void)c.get_or_init([&] { return Counted(&drops); });
        // The returned Counted may have been moved on its way into the cell, yet no drop is
        // counted while the cell holds the value.
        EXPECT_EQ(drops, 0);
    }
    EXPECT_EQ(drops, 1);
    {
        OnceLock<Counted> empty;
    }
    // A cell that was never filled has no value to destroy, so the count stays at 1.
    EXPECT_EQ(drops, 1);
}

TEST(once_lock, racing_get_or_init_stores_one_value) {
    int runs = 0;
    u64 seen[4] = {};
    {
        // The initializer returns the new run count, so the first run stores 1 and a second would
        // return 2. All four threads must read 1, whichever of them did the storing.
        Thread a([&] { seen[0] = RACE_CELL.get_or_init([&] { return u64(__atomic_add_fetch(&runs, 1, __ATOMIC_SEQ_CST)); }); });
        Thread b([&] { seen[1] = RACE_CELL.get_or_init([&] { return u64(__atomic_add_fetch(&runs, 1, __ATOMIC_SEQ_CST)); }); });
        Thread c([&] { seen[2] = RACE_CELL.get_or_init([&] { return u64(__atomic_add_fetch(&runs, 1, __ATOMIC_SEQ_CST)); }); });
        Thread d([&] { seen[3] = RACE_CELL.get_or_init([&] { return u64(__atomic_add_fetch(&runs, 1, __ATOMIC_SEQ_CST)); }); });
    }
    EXPECT_EQ(runs, 1);
    for (u64 v : seen) EXPECT_EQ(v, u64(1));
}

TEST(lazy_lock, forces_once) {
    EXPECT_EQ(*LAZY, 10);
    EXPECT_EQ(LazyLock<int>::force(LAZY), 10);
    EXPECT_EQ(lazy_runs, 1);
}

TEST(lazy_lock, panicking_initializer_poisons_every_later_access) {
    // The first access panics with the initializer's message and is caught. The second must fail
    // with the poison message, which shows that the initializer is not tried again.
    EXPECT_PANIC(({
                     LazyLock<int> l([]() -> int { quor::panic("first try fails"); });
                     (void)panic::catch_unwind([&] { (void)*l; });
                     (void)*l;
                 }),
                 "panicked at 'Lazy instance has previously been poisoned'");
}

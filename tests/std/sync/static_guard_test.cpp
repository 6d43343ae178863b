// Function-local statics: the compiler's guard calls sleep on the futex
// seam while another thread constructs, and a constructor that panics lets
// the next caller try again.
#include "harness.hpp"
#include "threads.hpp"

#include <quor/std/sys/unix/futex.hpp>

using namespace quor;
using namespace quor::test;
namespace panic = quor::std::panic;

namespace {

int g_constructions = 0;

struct Slow {
    int value;
    Slow() : value(0) {
        __atomic_fetch_add(&g_constructions, 1, __ATOMIC_SEQ_CST);
        sleep_ms(20);  // the other threads arrive and wait
        value = 42;
    }
};

[[gnu::noinline]] const Slow& slow_instance() {
    static Slow s;
    return s;
}

int g_attempts = 0;

struct FailsFirst {
    int attempt;
    FailsFirst() : attempt(++g_attempts) {
        if (attempt == 1) quor::panic("first construction fails");
    }
};

[[gnu::noinline]] int fails_first_attempt() {
    static FailsFirst f;
    return f.attempt;
}

}  // namespace

TEST(static_guard, racing_threads_construct_once_and_wait) {
    int seen[6] = {};
    u32 sleeps = 0;
    // Each thread counts its own futex waits.
    auto get = [&](int i) {
        quor::std::sys::unix::futex::FutexProbe probe;
        auto* previous = quor::std::sys::unix::futex::set_futex_probe(&probe);
        seen[i] = slow_instance().value;
        quor::std::sys::unix::futex::set_futex_probe(previous);
        __atomic_fetch_add(&sleeps, probe.waits, __ATOMIC_SEQ_CST);
    };
    {
        Thread a([&] { get(0); });
        Thread b([&] { get(1); });
        Thread c([&] { get(2); });
        Thread d([&] { get(3); });
        Thread e([&] { get(4); });
        Thread f([&] { get(5); });
    }
    EXPECT_EQ(g_constructions, 1);
    for (int v : seen) EXPECT_EQ(v, 42);
    EXPECT_TRUE(sleeps > 0);  // the latecomers slept rather than spun
}

TEST(static_guard, panicking_constructor_leaves_it_unconstructed) {
    EXPECT_TRUE(panic::catch_unwind([] { (void)fails_first_attempt(); }).is_err());
    EXPECT_EQ(fails_first_attempt(), 2);
    EXPECT_EQ(fails_first_attempt(), 2);
}

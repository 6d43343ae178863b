// RwLock<T>: poisoning by writers only, readers against writers under load.
#include "harness.hpp"
#include "threads.hpp"

#include <quor/std/sync.hpp>

using namespace quor;
using namespace quor::test;
using quor::std::sync::RwLock;
namespace panic = quor::std::panic;

namespace {
// A writer raises the two fields in separate steps, so a reader let in between them would see a
// one ahead of b.
struct Pair {
    u64 a = 0, b = 0;  // always equal outside a write
};
constinit RwLock<Pair> PAIR;
}  // namespace

TEST(rwlock, readers_see_the_writers_invariant) {
    const int writes = under_valgrind() ? 500 : 20000;
    int broken = 0;
    int stop = 0;
    {
        auto reader = [&] {
            // The read guard is dropped at the end of every pass, which gives the writers a chance
            // to get in.
            while (!__atomic_load_n(&stop, __ATOMIC_ACQUIRE)) {
                auto g = PAIR.read().unwrap();
                if (g->a != g->b) __atomic_fetch_add(&broken, 1, __ATOMIC_RELAXED);
            }
        };
        auto writer = [&] {
            for (int i = 0; i < writes; ++i) {
                auto g = PAIR.write().unwrap();
                g->a += 1;
                g->b += 1;
            }
        };
        // The readers start first so that they overlap with the writers. The inner block must end,
        // joining the writers, before stop is set, and stop must be set before the outer block
        // joins the readers, or they would loop forever.
        Thread r1(reader), r2(reader), r3(reader);
        {
            Thread w1(writer), w2(writer);
        }
        __atomic_store_n(&stop, 1, __ATOMIC_RELEASE);
    }
    EXPECT_EQ(broken, 0);
    // Two writers with 20000 writes each give 40000, or 1000 under valgrind. A lower value would
    // mean lost updates.
    EXPECT_EQ(PAIR.read().unwrap()->a, u64(2 * writes));
}

TEST(rwlock, write_guard_poisons_read_guard_does_not) {
    RwLock<int> l(1);
    EXPECT_TRUE(panic::catch_unwind([&] {
                    // The guard stays in a named local so that it is still held when the panic
                    // unwinds, as in the writer case below. Only the exclusive guard marks the
                    // lock, since a reader cannot leave the value half written.
                    auto g = l.read();
                    quor::panic("reader panics");
                }).is_err());
    EXPECT_FALSE(l.is_poisoned());
    EXPECT_TRUE(panic::catch_unwind([&] {
                    auto g = l.write();
                    quor::panic("writer panics");
                }).is_err());
    EXPECT_TRUE(l.is_poisoned());
    // Each error is a temporary that ends with its statement, so whatever lock it holds is free
    // again before the next attempt.
    EXPECT_TRUE(l.read().is_err());
    EXPECT_TRUE(l.write().is_err());
    EXPECT_TRUE(l.try_read().error().is_poisoned());
    EXPECT_EQ(render("{:?}"_f, l), "RwLock { data: 1, poisoned: true, .. }"_s);
    EXPECT_TRUE(l.get_mut().is_err());
    // Only the flag is reset. The value is still 1, and all the access forms succeed again.
    l.clear_poison();
    EXPECT_EQ(*l.read().unwrap(), 1);
    *l.get_mut().unwrap() = 2;
    EXPECT_EQ(static_cast<RwLock<int>&&>(l).into_inner().unwrap(), 2);
}

TEST(rwlock, try_forms_and_debug) {
    RwLock<int> l(4);
    {
        auto r1 = l.read().unwrap();
        auto r2 = l.try_read();
        EXPECT_TRUE(r2.is_ok());
        EXPECT_TRUE(l.try_write().error().is_would_block());
        // Readers are no obstacle to formatting, so the value is printed here. Under the write
        // guard below, a placeholder takes its place.
        EXPECT_EQ(render("{:?}"_f, l), "RwLock { data: 4, poisoned: false, .. }"_s);
    }
    {
        // Both read guards ended with the block above. If either were still alive, this attempt
        // would report that it would block.
        auto w = l.try_write();
        ASSERT_TRUE(w.is_ok());
        EXPECT_TRUE(l.try_read().error().is_would_block());
        EXPECT_EQ(render("{:?}"_f, l), "RwLock { data: <locked>, poisoned: false, .. }"_s);
    }
}

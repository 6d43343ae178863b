// Mutex<T>, poisoning, the reentrant mutex, their text forms, and the
// guards' checked access after a move.
#include "harness.hpp"
#include "threads.hpp"

#include <quor/alloc/fmt.hpp>
#include <quor/alloc/sync.hpp>
#include <quor/core/panicking.hpp>
#include <quor/std/sync.hpp>

using namespace quor;
using namespace quor::test;
using quor::std::sync::Mutex;
using quor::std::sync::MutexGuard;
using quor::std::sync::ReentrantMutex;
namespace panic = quor::std::panic;

namespace {
// Both objects are constant-initialised statics shared by tests in this program.
// many_threads_count_exactly compares COUNTER with an absolute total, so it needs the count to
// start at 0 and nothing else to add to it. REMUTEX keeps the value 5 throughout, which the
// nesting test reads back.
constinit Mutex<u64> COUNTER(0);
constinit ReentrantMutex<int> REMUTEX(5);

// Panics while holding the mutex, inside a boundary.
template <class T>
void poison(Mutex<T>& m) {
    // The result of lock() is kept in a named local, so the guard is still alive when the panic
    // starts and its destructor runs during the unwind. That is what marks the mutex poisoned. An
    // unnamed temporary would release the lock at the end of its own statement, before the panic.
    auto r = panic::catch_unwind([&] {
        auto g = m.lock();
        quor::panic("poisoning on purpose");
    });
    EXPECT_TRUE(r.is_err());
}
}  // namespace

TEST(mutex, many_threads_count_exactly) {
    // The expected total is 4 * 50000 = 200000, or 4 * 2000 = 8000 under valgrind, where each step
    // is far slower.
    const int threads = 4, rounds = under_valgrind() ? 2000 : 50000;
    {
        // The guard is a temporary that lives to the end of the full expression, so the read, the
        // add and the store all happen under one lock. Splitting them over two lock() calls would
        // lose increments.
        auto run = [&] {
            for (int i = 0; i < rounds; ++i) *COUNTER.lock().unwrap() += 1;
        };
        // The total is read right after this block, so the check relies on the Thread destructors
        // joining all four threads at the closing brace.
        Thread a(run), b(run), c(run), d(run);
    }
    EXPECT_EQ(*COUNTER.lock().unwrap(), u64(threads * rounds));
}

// Regression: an Arc hands out only const references, so locking, waiting
// and notifying must work through one (they did not compile).
TEST(mutex, locks_shared_through_arc_work_through_const_references) {
    // count is the guarded value the main thread waits on, changed signals each increment, and
    // seen counts the threads that have finished their loop.
    struct Shared {
        Mutex<u64> count{0};
        quor::std::sync::Condvar changed;
        quor::std::sync::RwLock<u64> seen{0};
    };
    auto shared = alloc::sync::Arc<Shared>::emplace();
    const int rounds = under_valgrind() ? 200 : 5000;
    {
        auto run = [rounds](const Shared& s) {
            for (int i = 0; i < rounds; ++i) {
                *s.count.lock().unwrap() += 1;
                // The temporary guard is already gone here, so a woken waiter need not queue
                // behind the notifier. No wake-up is lost, because count changes only under the
                // mutex that the waiter holds while it tests its condition.
                s.changed.notify_all();
            }
            *s.seen.write().unwrap() += 1;
        };
        // Each closure owns its own clone of the Arc but borrows run. run is therefore declared
        // before the threads, so that it is destroyed after them.
        Thread a([&run, mine = shared.clone()] { run(*mine); });
        Thread b([&run, mine = shared.clone()] { run(*mine); });
        auto g = shared->count.lock().unwrap();
        // wait_while takes the guard over, gives the mutex up while it sleeps and returns a guard
        // once the predicate is false. The predicate says when to keep waiting: with 5000 rounds
        // it holds up to 9999 and ends at 10000. The count cannot pass that, since each thread
        // adds exactly its rounds.
        g = shared->changed.wait_while(static_cast<MutexGuard<u64>&&>(g), [&](u64& n) { return n < u64(2 * rounds); }).unwrap();
        EXPECT_EQ(*g, u64(2 * rounds));
        EXPECT_TRUE(shared->count.try_lock().is_err());
    }
    EXPECT_EQ(*shared->seen.read().unwrap(), 2u);
}

TEST(mutex, try_lock_on_held_mutex_would_block) {
    Mutex<int> m(1);
    auto g = m.lock().unwrap();
    // The same thread already holds the lock, so this must use the form that returns an error
    // instead of waiting.
    auto r = m.try_lock();
    ASSERT_TRUE(r.is_err());
    EXPECT_TRUE(r.error().is_would_block());
    EXPECT_EQ(render("{}"_f, r.error()), "try_lock failed because the operation would block"_s);
    EXPECT_EQ(render("{:?}"_f, r.error()), "WouldBlock"_s);
    // Formatting must not wait for the lock either, so a held mutex prints a placeholder instead
    // of its value.
    EXPECT_EQ(render("{:?}"_f, m), "Mutex { data: <locked>, poisoned: false, .. }"_s);
}

TEST(mutex, panic_while_locked_poisons_until_cleared) {
    Mutex<int> m(7);
    poison(m);
    EXPECT_TRUE(m.is_poisoned());
    // The error carries the guard, so the mutex stays locked for as long as r owns it. The block
    // below moves the guard out and drops it at its end. Without that, the later try_lock would
    // find the mutex held and could not report the poisoning.
    auto r = m.lock();
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(render("{}"_f, r.error()), "poisoned lock: another task failed inside"_s);
    EXPECT_EQ(render("{:?}"_f, r.error()), "PoisonError { .. }"_s);
    {
        // The error still holds a working guard.
        MutexGuard<int> g = static_cast<decltype(r)&&>(r).unwrap_err_unchecked().into_inner();
        *g = 8;
        EXPECT_TRUE(m.try_lock().is_err());
    }
    // The lock is free now, so the only reason left to fail is the poison flag. This error also
    // owns a guard, which has to be dropped before the mutex is formatted.
    auto t = m.try_lock();
    ASSERT_TRUE(t.is_err());
    EXPECT_TRUE(t.error().is_poisoned());
    EXPECT_EQ(render("{:?}"_f, t.error()), "Poisoned(..)"_s);
    EXPECT_EQ(render("{}"_f, t.error()), "poisoned lock: another task failed inside"_s);
    { auto drop = static_cast<decltype(t)&&>(t); }
    // Dropping t released the lock, so the value written through the recovered guard is printed
    // instead of the placeholder.
    EXPECT_EQ(render("{:?}"_f, m), "Mutex { data: 8, poisoned: true, .. }"_s);
    EXPECT_TRUE(m.get_mut().is_err());
    // Clearing resets only the flag. The 8 written while the mutex was poisoned stays, as the next
    // reads show.
    m.clear_poison();
    EXPECT_FALSE(m.is_poisoned());
    EXPECT_EQ(*m.lock().unwrap(), 8);
    EXPECT_EQ(*m.get_mut().unwrap(), 8);
    EXPECT_EQ(render("{:?}"_f, m), "Mutex { data: 8, poisoned: false, .. }"_s);
}

TEST(mutex, into_inner_and_get_mut_of_poisoned_mutex) {
    Mutex<int> m(3);
    poison(m);
    // Exclusive access takes no lock but still reports the poisoning. Its error gives access to
    // the value, and the 4 written through it comes back from into_inner below.
    auto p = m.get_mut();
    ASSERT_TRUE(p.is_err());
    *static_cast<decltype(p)&&>(p).unwrap_err_unchecked().into_inner() = 4;
    auto v = static_cast<Mutex<int>&&>(m).into_inner();
    ASSERT_TRUE(v.is_err());
    EXPECT_EQ(static_cast<decltype(v)&&>(v).unwrap_err_unchecked().into_inner(), 4);
    Mutex<int> clean(9);
    EXPECT_EQ(static_cast<Mutex<int>&&>(clean).into_inner().unwrap(), 9);
}

// A guard taken by a thread that is already panicking (here: in a
// destructor run by the unwind) does not poison.
TEST(mutex, guard_taken_while_panicking_does_not_poison) {
    // The mutex is static because a member function of a local struct cannot use the automatic
    // variables of the enclosing function.
    static Mutex<int> m(0);
    struct TouchOnUnwind {
        ~TouchOnUnwind() { *m.lock().unwrap() += 1; }
    };
    auto r = panic::catch_unwind([] {
        TouchOnUnwind t;
        quor::panic("unwinding through a lock user");
    });
    EXPECT_TRUE(r.is_err());
    EXPECT_FALSE(m.is_poisoned());
    // The 1 proves that the destructor really ran during the unwind. Without it, the check for no
    // poisoning could pass with the lock never taken.
    EXPECT_EQ(*m.lock().unwrap(), 1);
}

TEST(mutex, unwrap_of_poisoned_lock_names_the_error) {
    // The statement expression passes several statements as one macro argument. poison() catches
    // its own panic, so the one that gets out is raised by unwrap().
    EXPECT_PANIC(({
                     Mutex<int> m(0);
                     poison(m);
                     (void)m.lock().unwrap();
                 }),
                 "called `Result::unwrap()` on an `Err` value: PoisonError { .. }");
}

TEST(remutex, nests_and_releases_with_the_outermost_guard) {
    // The -1 keeps "the thread never stored a result" apart from 0 for refused and 1 for acquired.
    int other_got = -1;
    {
        auto outer = REMUTEX.lock();
        auto inner = REMUTEX.lock();
        // Taking the lock again on the owning thread succeeds and makes three guards. Dropping
        // third and inner leaves one, so the mutex must still be held.
        auto third = REMUTEX.try_lock();
        ASSERT_TRUE(third.is_some());
        EXPECT_EQ(**third, 5);
        { auto drop = static_cast<decltype(third)&&>(third); }
        { auto drop = static_cast<decltype(inner)&&>(inner); }
        // The attempt has to come from another thread, since this one would simply nest once more.
        // A guard obtained here is a temporary and is released within the same statement.
        Thread t([&] { other_got = REMUTEX.try_lock().is_some() ? 1 : 0; });
        t.join();
        EXPECT_EQ(other_got, 0);  // still held by the outer guard
    }
    Thread t([&] { other_got = REMUTEX.try_lock().is_some() ? 1 : 0; });
    t.join();
    EXPECT_EQ(other_got, 1);
}

TEST(remutex, thread_identities_differ) {
    usize mine = quor::std::sync::remutex::current_thread_unique_ptr();
    usize theirs = 0;
    // The main thread stays alive while t runs, so the two identities exist at the same time and
    // must differ. Neither may be 0, and asking again on one thread must give the same answer.
    Thread t([&] { theirs = quor::std::sync::remutex::current_thread_unique_ptr(); });
    t.join();
    EXPECT_NE(mine, usize(0));
    EXPECT_NE(theirs, usize(0));
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(mine, quor::std::sync::remutex::current_thread_unique_ptr());
}

TEST(remutex, blocks_other_threads_until_released) {
    ReentrantMutex<int> m(0);
    int seen = 0;
    auto g = m.lock();
    Thread t([&] {
        auto h = m.lock();
        seen = 1;
    });
    // The pause gives t time to reach its lock() call. If t is slow to start, seen is still 0, so
    // a delay cannot make this check fail.
    sleep_ms(20);
    EXPECT_EQ(__atomic_load_n(&seen, __ATOMIC_SEQ_CST), 0);
    { auto drop = static_cast<decltype(g)&&>(g); }
    t.join();
    EXPECT_EQ(seen, 1);
}

TEST(mutex, moved_from_guards_panic_at_the_callers_line) {
    // Each guard is moved from, then used; a guard that holds nothing must
    // not reach the value without the lock.
    struct Case {
        // Only a lambda without captures converts to a plain function pointer, which is why the
        // locks used by the cases are statics.
        void (*use)();
        Str message;
        // __LINE__ must give the line of the faulty access, so each case with a line number has to
        // stay on one source line.
        u32 line;  // where the access is written; 0 when a library line is named
    };
    static constinit Mutex<int> m(1);
    static constinit quor::std::sync::RwLock<int> rw(2);
    static constinit quor::std::sync::Condvar cv;
    const Case cases[] = {
        {[] { auto g = m.lock().unwrap(); auto h = ::std::move(g); (void)*g; }, "called `*` on a moved-from MutexGuard", __LINE__},
        {[] { auto g = m.lock().unwrap(); auto h = ::std::move(g); (void)g.operator->(); }, "called `->` on a moved-from MutexGuard", 0},
        {[] { auto g = m.lock().unwrap(); auto h = ::std::move(g); (void)cv.wait(::std::move(g)); }, "called `Condvar::wait()` with a moved-from MutexGuard", 0},
        {[] { auto g = rw.read().unwrap(); auto h = ::std::move(g); (void)*g; }, "called `*` on a moved-from RwLockReadGuard", __LINE__},
        {[] { auto g = rw.write().unwrap(); auto h = ::std::move(g); (void)*g; }, "called `*` on a moved-from RwLockWriteGuard", __LINE__},
        {[] { auto g = REMUTEX.lock(); auto h = ::std::move(g); (void)*g; }, "called `*` on a moved-from ReentrantMutexGuard", __LINE__},
    };
    for (const Case& c : cases) {
        // Nothing catches the panic in a case, so each one runs in a child and is judged by its
        // exit code and its stderr text.
        ChildResult child = run_in_child([&] { c.use(); });
        EXPECT_TRUE(child.exit_code != 0);
        // With a line number the expected text is the quoted message followed by file, line and a
        // colon. With 0 only the quoted message is looked for.
        String want = c.line != 0 ? format("'{}', {}:{}:"_f, c.message, Str(__FILE__), c.line) : format("'{}'"_f, c.message);
        if (!contains(child.stderr_text, want.as_str()))
            report_failure(__FILE__, c.line, core::fmt::format_args("expected {}\n  stderr: {}"_f, want, child.stderr_text).get());
    }
    // The guard that took over works, and releases the lock.
    {
        auto g = m.lock().unwrap();
        auto h = ::std::move(g);
        *h += 1;
    }
    // m starts at 1 and the block above adds 1. The unwrap() also shows that the panics in the
    // children left this mutex unpoisoned.
    EXPECT_EQ(*m.lock().unwrap(), 2);
}

// Custom panic hooks: replacing, taking back, the panicking-thread rule,
// and the hook lock.
#include "harness.hpp"
#include "sync/threads.hpp"

#include <signal.h>
#include <unistd.h>

#include <quor/alloc/string.hpp>
#include <quor/std/panic.hpp>

using namespace quor;
using namespace quor::test;
namespace panic = quor::std::panic;
using quor::core::panic::PanicInfo;

namespace {

// The panic hook is shared by the whole process, so every test changes it in a child and the
// parent judges by exit code, signal and standard error. Inside the child, g_seen or direct writes
// show which hook ran, and the default hook shows itself by its "thread 'main' panicked" line. A
// failed check in a child reaches the parent only where the child turns it into an exit code.
Str payload_text(const PanicInfo& info) {
    if (const Str* s = info.payload().downcast_ref<Str>()) return *s;
    if (const String* s = info.payload().downcast_ref<String>()) return s->as_str();
    return "?";
}

// Writes straight to descriptor 2, without buffering. The odd negation keeps the compiler quiet
// about the ignored result.
void write_err(Str s) { (void)!::write(2, s.as_ptr(), s.len()); }

struct Seen {
    int calls = 0;
    char message[64] = {};
    u32 line = 0;
};
Seen g_seen;

void record(const PanicInfo& info) {
    g_seen.calls += 1;
    Str m = payload_text(info);
    // Copies at most 63 of the 64 bytes, so the last one stays zero and strlen finds an end. A
    // message of 100 bytes keeps its first 63.
    __builtin_memcpy(g_seen.message, m.as_ptr(), m.len() < 63 ? m.len() : 63);
    g_seen.line = info.location().unwrap().line();
}

}  // namespace

TEST(panic_hook, custom_hook_replaces_the_default_and_is_taken_back) {
    auto child = run_in_child([] {
        // The hook records only if its captured value is intact, which shows that a closure with
        // state survives being stored.
        int captured = 7;
        panic::set_hook([captured](const PanicInfo& info) {
            if (captured == 7) record(info);
        });
        // The panic must stay on the very next line, as the recorded line number is compared with
        // this one.
        const u32 line = __LINE__ + 1;
        EXPECT_TRUE(panic::catch_unwind([] { quor::panic("{}-{}"_f, "formatted", 1); }).is_err());
        EXPECT_EQ(g_seen.calls, 1);
        EXPECT_EQ(Str::from_utf8_unchecked(g_seen.message, __builtin_strlen(g_seen.message)), "formatted-1"_s);
        EXPECT_EQ(g_seen.line, line);
        // The hook taken back still works, and the default is in place again.
        panic::PanicHook taken = panic::take_hook();
        EXPECT_FALSE(taken.is_default());
        // The first take left nothing installed, so a second one yields the default.
        EXPECT_TRUE(panic::take_hook().is_default());
        EXPECT_TRUE(panic::catch_unwind([] { quor::panic("default again"); }).is_err());
        // The count has not moved, so the panic just caught went to the default hook.
        EXPECT_EQ(g_seen.calls, 1);
        panic::set_hook(static_cast<panic::PanicHook&&>(taken));
        EXPECT_TRUE(panic::catch_unwind([] { quor::panic("custom again"); }).is_err());
        EXPECT_EQ(g_seen.calls, 2);
        // Failed checks are known only inside the child, and the exit code carries them to the
        // parent.
        if (current_failed()) _exit(1);
    });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_TRUE(contains(child.stderr_text, "thread 'main' panicked at 'default again'"_s));
    // The default hook would have printed this text, so its absence shows that a custom hook
    // replaces the default and does not run beside it.
    EXPECT_FALSE(contains(child.stderr_text, "formatted-1"_s));
    EXPECT_FALSE(contains(child.stderr_text, "custom again"_s));
}

TEST(panic_hook, default_hook_is_a_callable) {
    auto child = run_in_child([] {
        // A function given by name is stored like any other callable, unlike the empty PanicHook
        // below, yet both must print the same kind of message.
        panic::set_hook(quor::std::panicking::default_hook);
        (void)panic::catch_unwind([] { quor::panic("through the boxed default"); });
        panic::PanicHook plain;  // the default variant
        panic::set_hook(static_cast<panic::PanicHook&&>(plain));
        (void)panic::catch_unwind([] { quor::panic("through the default variant"); });
    });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_TRUE(contains(child.stderr_text, "thread 'main' panicked at 'through the boxed default'"_s));
    EXPECT_TRUE(contains(child.stderr_text, "thread 'main' panicked at 'through the default variant'"_s));
}

// A hook that changes the hook while its thread panics: that panics, and
// at this point aborts.
TEST(panic_hook, set_hook_from_a_panicking_thread_panics) {
    auto child = run_in_child([] {
        // The hook runs for "first" and its set_hook call panics. That panic enters the hook
        // again, which writes the refusal and calls set_hook once more, and this further panic
        // aborts the process.
        panic::set_hook([](const PanicInfo& info) {
            write_err(payload_text(info));
            write_err("\n");
            panic::set_hook([](const PanicInfo&) {});
        });
        (void)panic::catch_unwind([] { quor::panic("first"); });
    });
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_TRUE(contains(child.stderr_text, "first\ncannot modify the panic hook from a panicking thread\n"_s));
    EXPECT_TRUE(contains(child.stderr_text, "thread panicked while processing panic. aborting.\n"_s));
}

TEST(panic_hook, take_hook_while_unwinding_panics_with_the_fixed_location) {
    auto child = run_in_child([] {
        struct TakesOnUnwind {
            ~TakesOnUnwind() { (void)panic::take_hook(); }
        };
        (void)panic::catch_unwind([] {
            // Must exist before the panic, so that unwinding runs its destructor while the thread
            // still counts as panicking.
            TakesOnUnwind t;
            quor::panic("unwinding");
        });
    });
    EXPECT_EQ(child.signal, SIGABRT);
    // The place named is a fixed one in the library, not the line of the destructor above.
    EXPECT_TRUE(contains(child.stderr_text,
                         "panicked at 'cannot modify the panic hook from a panicking thread', library/std/src/panicking:134:"_s));
    EXPECT_TRUE(contains(child.stderr_text, "thread panicked while panicking. aborting.\n"_s));
}

// The previous hook is dropped after the lock is released: its destructor
// may use the hook functions itself.
TEST(panic_hook, old_hook_dropped_outside_the_lock) {
    auto child = run_in_child([] {
        struct ReinstallsOnDrop {
            bool armed = true;
            ReinstallsOnDrop() = default;
            // Moving disarms the source, so of all the temporaries made on the way only the stored
            // hook acts when it is dropped.
            ReinstallsOnDrop(ReinstallsOnDrop&& o) : armed(o.armed) { o.armed = false; }
            ~ReinstallsOnDrop() {
                // By now the second hook is installed; it is taken and put back. Were the lock
                // still held, these calls would wait for their own thread.
                if (armed) panic::set_hook(panic::take_hook());
            }
            void operator()(const PanicInfo&) const {}
        };
        panic::set_hook(ReinstallsOnDrop{});
        panic::set_hook([](const PanicInfo&) { write_err("second hook\n"); });
        (void)panic::catch_unwind([] { quor::panic("x"); });
    });
    EXPECT_EQ(child.exit_code, 0);
    // The exact match shows that the second hook is still in place and that the default never
    // printed.
    EXPECT_EQ(child.stderr_text, "second hook\n"_s);
}

// Hooks run under the read lock in several threads at once; set_hook waits
// for them.
TEST(panic_hook, hooks_run_concurrently_and_set_hook_waits) {
    auto child = run_in_child([] {
        // Static, so that the lambdas below can use them without capturing.
        static int inside = 0, most = 0, release = 0;
        panic::set_hook([](const PanicInfo&) {
            int now = __atomic_add_fetch(&inside, 1, __ATOMIC_SEQ_CST);
            int seen = __atomic_load_n(&most, __ATOMIC_SEQ_CST);
            // Raises the maximum without losing an update: a failed exchange reloads seen, and the
            // loop ends once another thread has stored as much or more. A thread with now 1 that
            // finds 2 leaves it alone.
            while (now > seen && !__atomic_compare_exchange_n(&most, &seen, now, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
            }
            eventually([] { return __atomic_load_n(&release, __ATOMIC_SEQ_CST) == 1; });
            __atomic_sub_fetch(&inside, 1, __ATOMIC_SEQ_CST);
        });
        auto body = [] { quor::panic("in a thread"); };
        Thread a(body), b(body);
        // Both hooks must be inside before the setter starts, or a late thread could meet the
        // empty replacement hook.
        eventually([] { return __atomic_load_n(&inside, __ATOMIC_SEQ_CST) == 2; });
        int replaced = 0;
        Thread setter([&] {
            panic::set_hook([](const PanicInfo&) {});
            __atomic_store_n(&replaced, 1, __ATOMIC_SEQ_CST);
        });
        // Gives the setter time to reach the lock, so that the check below means something.
        sleep_ms(20);
        EXPECT_EQ(__atomic_load_n(&replaced, __ATOMIC_SEQ_CST), 0);  // waits for the running hooks
        // Has to come before the joins: both threads stay in the hook until this is set, and the
        // setter waits for them.
        __atomic_store_n(&release, 1, __ATOMIC_SEQ_CST);
        EXPECT_TRUE(a.join());
        EXPECT_TRUE(b.join());
        setter.join();
        EXPECT_EQ(replaced, 1);
        // Two at once proves that running hooks do not shut each other out.
        EXPECT_EQ(most, 2);
        if (current_failed()) _exit(1);
    });
    EXPECT_EQ(child.exit_code, 0);
}

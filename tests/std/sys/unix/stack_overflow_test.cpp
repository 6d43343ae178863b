// The stack-overflow guard: an overflow into a thread's guard page is
// reported by name and aborts; every other fault still dies of its signal.
#include "harness.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <quor/std/rt/lang_start.hpp>
#include <quor/std/sys/unix/stack_overflow.hpp>

using namespace quor;
using namespace quor::test;
namespace so = quor::std::sys::unix::stack_overflow;
namespace guard = quor::std::sys::unix::thread::guard;

namespace {

// Recurses until the stack runs out; the addition after the call keeps it
// from becoming a loop, and the frame stays well under a page so that the
// overflow lands in the guard page rather than beyond it.
[[gnu::noinline]] usize recurse(usize n) {
    if (n == ~usize(0)) return 0;
    volatile u8 frame[64];
    frame[0] = static_cast<u8>(n);
    return recurse(n + 1) + frame[0];
}

// The pointer is hidden from the optimizer, which may otherwise drop a
// write it can prove undefined, and from the sanitizer build, which would
// report it instead of letting it fault.
[[gnu::noinline, gnu::no_sanitize_undefined]] void write_through_null() {
    volatile int* p = nullptr;
    asm volatile("" : "+r"(p));
    *p = 1;
}

void no_core_files() {
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

// Runs `body` in a new pthread as the library will run a spawned thread:
// an alternate stack for the thread's life, its guard range and name
// recorded.
void in_thread(void (*body)(), const char* name) {
    struct Start {
        void (*body)();
        const char* name;
    } start{body, name};
    pthread_t t;
    pthread_create(
        &t, nullptr,
        [](void* raw) -> void* {
            Start* s = static_cast<Start*>(raw);
            so::Handler handler = so::Handler::new_();
            so::record_current_thread(guard::current(), Str::from_utf8_unchecked(s->name, __builtin_strlen(s->name)));
            s->body();
            return nullptr;
        },
        &start);
    pthread_join(t, nullptr);
}

}  // namespace

TEST(stack_overflow, a_thread_that_overflows_is_named_and_aborts) {
    struct Case {
        const char* name;
        Str expected;
    };
    const Case cases[] = {
        {"worker", "\nthread 'worker' has overflowed its stack\nfatal runtime error: stack overflow\n"_s},
        {"", "\nthread '<unknown>' has overflowed its stack\nfatal runtime error: stack overflow\n"_s},
    };
    for (const Case& c : cases) {
        auto child = run_in_child([&] {
            no_core_files();
            so::init();
            in_thread([] { recurse(0); }, c.name);
        });
        EXPECT_EQ(child.signal, SIGABRT);
        EXPECT_EQ(child.stderr_text, c.expected);
    }
}

TEST(stack_overflow, other_faults_die_of_their_signal) {
    // A null write, in the main thread and in a thread with a guard range.
    // (Not under valgrind, which reports the write itself as the program's
    // fault.)
    if (!under_valgrind()) {
        auto main_null = run_in_child([] {
            no_core_files();
            so::init();
            write_through_null();
        });
        EXPECT_EQ(main_null.signal, SIGSEGV);
        EXPECT_EQ(main_null.stderr_text, ""_s);
        auto thread_null = run_in_child([] {
            no_core_files();
            so::init();
            in_thread(write_through_null, "worker");
        });
        EXPECT_EQ(thread_null.signal, SIGSEGV);
        EXPECT_EQ(thread_null.stderr_text, ""_s);
    }
    // A SIGSEGV or SIGBUS sent by another process is not lost either.
    for (int signum : {SIGSEGV, SIGBUS}) {
        auto sent = run_in_child([&] {
            no_core_files();
            so::init();
            kill(getpid(), signum);
            _exit(3);
        });
        EXPECT_EQ(sent.signal, signum);
    }
}

namespace {
int main_that_recurses() { return static_cast<int>(recurse(0)); }
}  // namespace

TEST(stack_overflow, the_main_thread_has_no_guard_range_and_dies_of_sigsegv) {
    // Through the runtime's start-up, with a small stack limit to keep it
    // quick: the main thread's guard position is unknown, so its overflow
    // is an ordinary SIGSEGV without the message.
    auto child = run_in_child([] {
        no_core_files();
        rlimit small{1 << 20, 1 << 20};
        setrlimit(RLIMIT_STACK, &small);
        quor::std::rt::lang_start(&main_that_recurses, 0, nullptr);
    });
    EXPECT_EQ(child.signal, SIGSEGV);
    EXPECT_EQ(child.stderr_text, ""_s);
}

TEST(stack_overflow, guard_range_lies_just_below_the_thread_stack) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setguardsize(&attr, 3 * 4096);
    pthread_t t;
    pthread_create(
        &t, &attr,
        [](void*) -> void* {
            auto g = guard::current();
            EXPECT_TRUE(g.is_some());
            if (g.is_none()) return nullptr;
            int local = 0;
            auto here = reinterpret_cast<usize>(&local);
            EXPECT_EQ(g->end - g->start, usize(3 * 4096));
            EXPECT_TRUE(g->end < here);
            EXPECT_TRUE(here - g->end < (usize(1) << 20));
            return nullptr;
        },
        nullptr);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(stack_overflow, handlers_and_alternate_stacks) {
    // Run in a child each: installing handlers is once per process.
    auto child = run_in_child([] {
        // Without init there is nothing to run on an alternate stack.
        ASSERT_TRUE(so::Handler::new_().data() == nullptr);

        // A handler the program installed first is kept; SIGBUS is still
        // taken over, and so alternate stacks are made.
        struct sigaction mine = {};
        mine.sa_handler = [](int) {};
        sigaction(SIGSEGV, &mine, nullptr);
        so::init();
        struct sigaction now = {};
        sigaction(SIGSEGV, nullptr, &now);
        EXPECT_TRUE(now.sa_handler == mine.sa_handler);
        sigaction(SIGBUS, nullptr, &now);
        EXPECT_EQ(now.sa_flags & (SA_SIGINFO | SA_ONSTACK), SA_SIGINFO | SA_ONSTACK);
        EXPECT_EQ(so::current_thread_name(), "main"_s);
        EXPECT_TRUE(so::current_stack_guard().is_none());

        // The main thread's stack, until cleanup.
        stack_t ss = {};
        sigaltstack(nullptr, &ss);
        EXPECT_EQ(ss.ss_flags & SS_DISABLE, 0);
        EXPECT_EQ(ss.ss_size, usize(SIGSTKSZ));
        // It already has one: a Handler makes none.
        EXPECT_TRUE(so::Handler::new_().data() == nullptr);
        so::cleanup();
        sigaltstack(nullptr, &ss);
        EXPECT_EQ(ss.ss_flags & SS_DISABLE, SS_DISABLE);

        // A thread's own stack, gone again when its Handler drops.
        pthread_t t;
        pthread_create(
            &t, nullptr,
            [](void*) -> void* {
                EXPECT_EQ(so::current_thread_name(), "<unknown>"_s);
                stack_t s = {};
                {
                    so::Handler h = so::Handler::new_();
                    EXPECT_TRUE(h.data() != nullptr);
                    sigaltstack(nullptr, &s);
                    EXPECT_TRUE(s.ss_sp == h.data());
                    EXPECT_EQ(s.ss_flags & SS_DISABLE, 0);
                }
                sigaltstack(nullptr, &s);
                EXPECT_EQ(s.ss_flags & SS_DISABLE, SS_DISABLE);
                return nullptr;
            },
            nullptr);
        pthread_join(t, nullptr);
        _exit(current_failed() ? 1 : 0);
    });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(child.stderr_text, ""_s);
    EXPECT_EQ(child.stdout_text, ""_s);
}

// Thread-local keys: lazy initialisation per thread, destructors at thread
// and process exit, the order and re-entrancy rules of destruction, the
// access error, and C++ thread_local objects on the same machinery.
#include "harness.hpp"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <quor/alloc/string.hpp>
#include <quor/alloc/vec.hpp>
#include <quor/core/panic.hpp>
#include <quor/std/sys_common/thread_local_dtor.hpp>
#include <quor/std/thread.hpp>
#include <quor/std/thread/local.hpp>

using namespace quor;
using namespace quor::test;
using quor::std::thread::AccessError;

namespace {

// A log of events written by destructors, shared by all threads (each
// test joins its thread before reading it).
char g_log[256];
// The log has no terminator: logged() goes by this length alone, and a reset only sets it back to
// zero.
usize g_log_len = 0;
void log(const char* s) {
    usize n = strlen(s);
    memcpy(g_log + g_log_len, s, n);
    g_log_len += n;
}
void log_reset() { g_log_len = 0; }
// A view into g_log, not a copy, so the next log() after a reset overwrites what it shows.
Str logged() { return Str::from_utf8_unchecked(g_log, g_log_len); }

// Runs `body` on a plain pthread and joins it, so the thread's destructors have finished by the
// time this returns. The function pointer itself travels as the void* argument, which is why
// callers pass lambdas without captures.
void run_thread(void (*body)()) {
    pthread_t t;
    ASSERT_EQ(pthread_create(
                  &t, nullptr, [](void* b) -> void* { reinterpret_cast<void (*)()>(b)(); return nullptr; },
                  reinterpret_cast<void*>(body)),
              0);
    ASSERT_EQ(pthread_join(t, nullptr), 0);
}

int g_inits = 0;
// The count is a plain int: the threads that run this are joined before another thread reads it.
int counted_init(int v) {
    ++g_inits;
    return v;
}

// Logs its tag when destroyed.
struct Noisy {
    const char* tag;
    explicit Noisy(const char* t = "?") : tag(t) {}
    // The source gives up its tag, so a value moved into its key logs once, not again for the
    // temporary it came from.
    Noisy(Noisy&& o) : tag(o.tag) { o.tag = nullptr; }
    // The old tag is overwritten without being logged; only destruction writes to the log.
    Noisy& operator=(Noisy&& o) {
        tag = o.tag;
        o.tag = nullptr;
        return *this;
    }
    ~Noisy() {
        if (tag) log(tag);
    }
};

}  // namespace

QUOR_THREAD_LOCAL(int, COUNTED, counted_init(7));
QUOR_THREAD_LOCAL_CONST(u64, PLAIN, 42);
QUOR_THREAD_LOCAL(String, TEXT, String::from("init"));

TEST(local, each_thread_initialises_its_own_value_once) {
    g_inits = 0;
    EXPECT_EQ(COUNTED.get(), 7);
    COUNTED.set(8);
    EXPECT_EQ(COUNTED.get(), 8);
    // Counts on this being the first use of COUNTED on this thread: one run for the first get(),
    // none for the set() or the second get().
    EXPECT_EQ(g_inits, 1);
    run_thread([] {
        EXPECT_EQ(COUNTED.get(), 7);
        COUNTED.set(100);
    });
    // The second run came from the spawned thread, whose 100 must not show up here.
    EXPECT_EQ(g_inits, 2);
    EXPECT_EQ(COUNTED.get(), 8);
    EXPECT_EQ(PLAIN.get(), u64(42));
    PLAIN.set(43);
    run_thread([] { EXPECT_EQ(PLAIN.get(), u64(42)); });
    EXPECT_EQ(PLAIN.get(), u64(43));
}

TEST(local, set_on_first_use_skips_the_initializer) {
    // A new thread, because COUNTED may already be initialised on the one that runs the tests.
    run_thread([] {
        g_inits = 0;
        COUNTED.set(3);
        EXPECT_EQ(g_inits, 0);
        EXPECT_EQ(COUNTED.get(), 3);
    });
}

TEST(local, conveniences) {
    run_thread([] {
        EXPECT_EQ(TEXT.with_borrow([](const String& s) { return s.len(); }), usize(4));
        TEXT.with_borrow_mut([](String& s) { s.push_str("ed"); });
        // replace() hands back the old text, "init" plus "ed", and leaves "x"; take() then hands
        // back "x" and leaves an empty string, hence the length 0 further down.
        EXPECT_TRUE(TEXT.replace(String::from("x")) == "inited"_s);
        EXPECT_TRUE(TEXT.take() == "x"_s);
        EXPECT_TRUE(TEXT.with([](String& s) { return s.is_empty(); }));
        auto r = TEXT.try_with([](String& s) { return s.len(); });
        EXPECT_TRUE(r.is_ok() && r.value() == 0);
        // A closure without a result still has to give a Result that can be asked is_ok().
        auto unit = TEXT.try_with([](String&) {});
        EXPECT_TRUE(unit.is_ok());
    });
}

TEST(local, access_error_texts) {
    EXPECT_EQ(render("{}"_f, AccessError{}), "already destroyed"_s);
    EXPECT_EQ(render("{:?}"_f, AccessError{}), "AccessError"_s);
    EXPECT_EQ(render("{:?}"_f, COUNTED), "LocalKey { .. }"_s);
}

namespace {
// Initializers that use their own key.
int reentrant_init();
QUOR_THREAD_LOCAL(int, REENTRANT, reentrant_init());
int g_depth = 0;
int reentrant_init() {
    // The outer call sees depth 0 and uses the key, which runs this function again at depth 1.
    // That inner call returns 2, the closure sees 2, and then the outer call returns 1.
    if (g_depth++ == 0) {
        REENTRANT.with([](int& inner) { EXPECT_EQ(inner, 2); });
        return 1;
    }
    return 2;
}
struct Pinned {
    int v;
    explicit Pinned(int x) : v(x) {}
    // Without a move the value can only be built in its final place, so a finished inner value
    // could not be replaced by the outer one.
    Pinned(Pinned&&) = delete;
};
Pinned pinned_init();
QUOR_THREAD_LOCAL(Pinned, PINNED, pinned_init());
Pinned pinned_init() {
    PINNED.with([](Pinned&) {});
    // Returning a prvalue builds the object directly in the caller's storage, so the deleted move
    // constructor is not needed.
    return Pinned(1);
}
}  // namespace

TEST(local, an_initializer_that_uses_its_own_key) {
    // A movable value: the outer initializer's value replaces the inner one.
    run_thread([] { EXPECT_EQ(REENTRANT.get(), 1); });
    // One built in place cannot be replaced: that is a panic.
    EXPECT_PANIC(run_thread([] { PINNED.with([](Pinned&) {}); }), "thread-local value initialized recursively");
}

// ---- destruction ---------------------------------------------------------

namespace {
QUOR_THREAD_LOCAL(Noisy, FIRST, "first;");
QUOR_THREAD_LOCAL(Noisy, SECOND, "second;");
}  // namespace

TEST(local, values_are_destroyed_at_thread_exit_in_registration_order) {
    log_reset();
    run_thread([] {
        // First use is what registers a destructor, so SECOND goes ahead of FIRST here although it
        // is declared after it.
        SECOND.with([](Noisy&) {});
        FIRST.with([](Noisy&) {});
        // Nothing may be destroyed while the thread's body is still running.
        EXPECT_EQ(logged(), ""_s);
    });
    EXPECT_EQ(logged(), "second;first;"_s);
    // A thread that never touched them destroys nothing.
    log_reset();
    run_thread([] {});
    EXPECT_EQ(logged(), ""_s);
}

namespace {
// Its destructor reports what it finds in OTHER and in itself.
struct Prober {
    Prober() = default;
    Prober(Prober&&) = delete;
    ~Prober();
};
QUOR_THREAD_LOCAL(Noisy, OTHER, "other;");
QUOR_THREAD_LOCAL(Prober, PROBER);
Prober::~Prober() {
    // try_with and not with: a value that is gone comes back as an error here, where with would
    // panic inside a destructor.
    auto other = OTHER.try_with([](Noisy& n) { return n.tag != nullptr; });
    log(other.is_ok() ? "other alive;" : "other gone;");
    // The key already counts as destroyed while its value's destructor runs, so the expected
    // answer is "self gone;" in both orders.
    auto self = PROBER.try_with([](Prober&) {});
    log(self.is_err() ? "self gone;" : "self alive;");
}
}  // namespace

TEST(local, a_destructor_sees_values_destroyed_before_it_as_gone) {
    log_reset();
    run_thread([] {
        OTHER.with([](Noisy&) {});   // registered first: destroyed first
        PROBER.with([](Prober&) {});
    });
    EXPECT_EQ(logged(), "other;other gone;self gone;"_s);

    log_reset();
    run_thread([] {
        PROBER.with([](Prober&) {});
        OTHER.with([](Noisy&) {});   // destroyed after the prober
    });
    EXPECT_EQ(logged(), "other alive;self gone;other;"_s);
}

namespace {
// A value first touched while the thread's destructors run.
QUOR_THREAD_LOCAL(Noisy, LATE, "late;");
struct LateRegistrar {
    LateRegistrar() = default;
    LateRegistrar(LateRegistrar&&) = delete;
    ~LateRegistrar() {
        log("registrar;");
        // Registers a new destructor while the registered ones are being run; the run has to pick
        // it up before the thread ends.
        LATE.with([](Noisy&) {});
    }
};
QUOR_THREAD_LOCAL(LateRegistrar, REGISTRAR);
}  // namespace

TEST(local, a_value_first_used_during_destruction_is_destroyed_too) {
    log_reset();
    run_thread([] { REGISTRAR.with([](LateRegistrar&) {}); });
    EXPECT_EQ(logged(), "registrar;late;"_s);
}

// The exit destructors are run by hand, so that the same thread can go on to use FIRST: try_with
// reports an error, with panics. The tag is cleared first, which keeps this destruction out of the
// log.
TEST(local, with_after_destruction_panics) {
    EXPECT_PANIC(
        {
            FIRST.with([](Noisy& n) { n.tag = nullptr; });
            quor::std::sys_common::thread_local_dtor::run_exiting_thread_dtors();
            EXPECT_TRUE(FIRST.try_with([](Noisy&) {}).is_err());
            FIRST.with([](Noisy&) {});
        },
        "cannot access a Thread Local Storage value during or after destruction: AccessError");
}

namespace {
// Destructors that panic. A C++ destructor is noexcept unless declared
// otherwise, so a panic cannot even start to unwind out of the first kind.
struct Bomb {
    int touched = 0;
    Bomb() = default;
    Bomb(Bomb&&) = delete;
    ~Bomb() { quor::panic("boom"); }
};
struct UnwindingBomb {
    int touched = 0;
    UnwindingBomb() = default;
    UnwindingBomb(UnwindingBomb&&) = delete;
    // Here the panic can leave the destructor, so it must be stopped by the code that runs the
    // destructors.
    ~UnwindingBomb() noexcept(false) { quor::panic("boom"); }
};
QUOR_THREAD_LOCAL(Bomb, BOMB);
QUOR_THREAD_LOCAL(UnwindingBomb, UNWINDING_BOMB);
}  // namespace

TEST(local, a_destructor_that_panics_is_fatal) {
    // One way to get a panicking destructor registered on the calling thread. Four of these times
    // the three exits below make twelve children.
    struct Value {
        Str what;
        void (*touch)();
    };
    static constexpr Value VALUES[] = {
        {"key", [] { BOMB.with([](Bomb& b) { b.touched = 1; }); }},
        {"key, noexcept(false)", [] { UNWINDING_BOMB.with([](UnwindingBomb& b) { b.touched = 1; }); }},
        // Local to its function: the thread_local objects at namespace scope
        // of one file are all made (and their destructors registered) on
        // the first use of any of them.
        {"c++ thread_local", [] {
             static thread_local Bomb b;
             b.touched = 1;
         }},
        {"c++ thread_local, noexcept(false)", [] {
             static thread_local UnwindingBomb b;
             b.touched = 1;
         }},
    };
    struct Exit {
        Str what;
        void (*run)(void (*touch)());
    };
    static constexpr Exit EXITS[] = {
        {"spawned thread", [](void (*touch)()) { (void)quor::std::thread::spawn(touch).join(); }},
        {"foreign thread", [](void (*touch)()) { run_thread(touch); }},
        {"main thread", [](void (*touch)()) {
             // The value belongs to the main thread of the child, and exit() destroys that
             // thread's values before the process ends.
             touch();
             exit(0);
         }},
    };
    for (const Value& v : VALUES) {
        for (const Exit& e : EXITS) {
            // Each pair needs its own process, since the expected outcome is an abort.
            auto child = run_in_child([&] { e.run(v.touch); });
            if (child.signal != SIGABRT ||
                !contains(child.stderr_text, "panicked at 'boom'"_s) ||
                !contains(child.stderr_text, "fatal runtime error: thread local panicked on drop\n"_s))
                report_failure(__FILE__, __LINE__,
                               core::fmt::format_args("{} at {} exit: signal {}, stderr {:?}"_f, v.what, e.what,
                                                      child.signal, child.stderr_text)
                                   .get());
        }
    }
}

TEST(local, many_threads_each_destroy_their_own_value) {
    static int destroyed = 0;
    struct Count {
        bool live = true;
        Count() = default;
        // Moving marks the source dead, so the value's way from the initializer into the key adds
        // nothing to the count.
        Count(Count&& o) : live(o.live) { o.live = false; }
        ~Count() {
            if (live) __atomic_fetch_add(&destroyed, 1, __ATOMIC_RELAXED);
        }
    };
    struct Keyed {
        static Count* inner(Option<Count>*) {
            // Being thread_local, this gives each of the sixteen threads its own key state and so
            // its own Count.
            static constinit thread_local quor::std::thread::local::fast::Key<Count> key;
            return key.get([] { return Count(); });
        }
    };
    pthread_t ts[16];
    for (auto& t : ts)
        ASSERT_EQ(pthread_create(
                      &t, nullptr,
                      [](void*) -> void* {
                          Keyed::inner(nullptr);
                          return nullptr;
                      },
                      nullptr),
                  0);
    for (auto& t : ts) pthread_join(t, nullptr);
    EXPECT_EQ(destroyed, 16);
}

// ---- C++ thread_local objects and process exit --------------------------

namespace {
struct CxxNoisy {
    const char* tag;
    ~CxxNoisy() { log(tag); }
};
thread_local CxxNoisy cxx_value{"cxx;"};
}  // namespace

TEST(local, cxx_thread_local_destructors_run_at_thread_exit) {
    log_reset();
    run_thread([] {
        FIRST.with([](Noisy&) {});
        cxx_value.tag = "cxx;";  // first use registers its destructor
        SECOND.with([](Noisy&) {});
    });
    // The C++ object falls between the two keys: both kinds are destroyed in one common order,
    // that of first use.
    EXPECT_EQ(logged(), "first;cxx;second;"_s);
}

TEST(local, main_thread_values_are_destroyed_at_exit) {
    // Destructors write straight to standard output, which the test reads.
    struct Out {
        const char* text;
        explicit Out(const char* t) : text(t) {}
        Out(Out&& o) : text(o.text) { o.text = nullptr; }
        ~Out() {
            // The negation uses the result of write(), since some compilers warn about an ignored
            // result even behind a cast to void.
            if (text) (void)!write(1, text, strlen(text));
        }
    };
    auto child = run_in_child([] {
        // Initialised when control passes here, ahead of the key below, so its text is expected
        // first.
        static thread_local Out cxx("cxx ");
        (void)cxx.text;
        struct Keyed {
            static Out* inner(Option<Out>*) {
                static constinit thread_local quor::std::thread::local::fast::Key<Out> key;
                return key.get([] { return Out("quor "); });
            }
        };
        Keyed::inner(nullptr);
        // Leaves through exit() so that the main thread's destructors run; their output reaches
        // the parent through standard output, as a log in the child's memory would not.
        exit(0);
    });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(child.stdout_text, "cxx quor "_s);
}

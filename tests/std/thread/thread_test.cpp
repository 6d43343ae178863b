// Spawning, identity, names, stack sizes, joining, scopes and sleeping.
#include "harness.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

#include <quor/alloc/boxed.hpp>
#include <quor/alloc/fmt.hpp>
#include <quor/std/io/stdio.hpp>
#include <quor/std/sync/mutex.hpp>
#include <quor/std/sys/unix/stack_overflow.hpp>
#include <quor/std/sys_common/thread.hpp>
#include <quor/std/sys_common/thread_info.hpp>
#include <quor/std/thread.hpp>
#include <quor/std/time.hpp>

using namespace quor;
using namespace quor::test;
namespace thread = quor::std::thread;
using quor::std::time::Instant;
using thread::Builder;
using quor::std::sync::Mutex;

namespace {

// The calling thread's stack size as the C library reports it.
usize own_stack_size() {
    // pthread_getattr_np fills this in from the running thread, so the size is the one in effect
    // and not the one asked for. The attribute object has to be destroyed afterwards.
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    void* addr;
    size_t size;
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

// The calling thread's name as the kernel has it.
String os_name() {
    // Linux keeps at most 15 bytes of a name and a terminator, so 32 is ample.
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return String::from(Str::from_utf8_unchecked(buf, __builtin_strlen(buf)));
}

// Returns an owned copy, which can leave the thread as its result. An unnamed thread gives
// "(none)", so that a missing name can be compared like any other.
String own_name() {
    auto n = thread::current().name();
    return String::from(n.is_some() ? *n : Str("(none)"));
}

}  // namespace

TEST(thread, main_thread_is_first_and_named) {
    EXPECT_EQ(thread::current().id().as_u64().get(), u64(1));
    EXPECT_TRUE(thread::current().name() == Option<Str>(Str("main")));
    EXPECT_TRUE(thread::current() == thread::current());
}

TEST(thread, ids_follow_creation_order) {
    // The records are made back to back with no thread started between them, so the ids must be
    // neighbours.
    const u64 a = thread::Thread::new_(None).id().as_u64().get();
    const u64 b = thread::Thread::new_(None).id().as_u64().get();
    EXPECT_EQ(b, a + 1);
    // A spawned thread's record is made at spawn, before it runs.
    auto h = thread::spawn([] { return thread::current().id(); });
    // Read before the join, because join() consumes the handle.
    const thread::ThreadId spawned = h.thread().id();
    EXPECT_EQ(spawned.as_u64().get(), b + 1);
    EXPECT_TRUE(static_cast<decltype(h)&&>(h).join().unwrap() == spawned);
}

TEST(thread, text_forms) {
    auto t = thread::Thread::new_(Option<alloc::ffi::CString>(alloc::ffi::CString::new_(Str("w")).unwrap()));
    // The number depends on how many records were made earlier, so the expected texts are built
    // from it.
    const u64 id = t.id().as_u64().get();
    EXPECT_EQ(render("{:?}"_f, t.id()), render("ThreadId({})"_f, id));
    // Doubled braces in the format string come out as single ones.
    EXPECT_EQ(render("{:?}"_f, t), render("Thread {{ id: ThreadId({}), name: Some(\"w\"), .. }}"_f, id));
    EXPECT_EQ(render("{:?}"_f, Builder::new_()), "Builder { name: None, stack_size: None }"_s);
    EXPECT_EQ(render("{:?}"_f, Builder::new_().name(String::from("x")).stack_size(4096)),
              "Builder { name: Some(\"x\"), stack_size: Some(4096) }"_s);
}

TEST(thread, names_reach_the_thread_and_the_kernel) {
    struct Case {
        Str name;
        // "fünf-trän-ßxyz" shows that bytes are counted, not characters: ü, ä and ß take two each,
        // so the 15th byte is the x, and y and z are lost.
        Str os;  // the first 15 bytes
    } cases[] = {
        {"worker", "worker"},
        {"a-very-long-thread-name", "a-very-long-thr"},
        {"fünf-trän-ßxyz", "fünf-trän-ßx"},  // 17 bytes, cut after the 15th
        {"日本語のスレッド名前", "日本語のス"},       // cut at a character boundary by chance: 15 bytes
    };
    for (const Case& c : cases) {
        // Both names are taken on the new thread itself and come back together as its one result.
        auto h = Builder::new_().name(String::from(c.name)).spawn([] { return Vec<String>::from({own_name(), os_name()}); });
        auto got = static_cast<decltype(h)&&>(h).unwrap().join().unwrap();
        EXPECT_EQ(got[0].as_str(), c.name);
        EXPECT_EQ(got[1].as_str(), c.os);
    }
    // Cut inside a character: the kernel keeps the bytes.
    auto h = Builder::new_().name(String::from("aaaaaaaaaaaaaaé")).spawn([] {
        // Fourteen letters and the two bytes of é make 16, so the kept 15 end in half a character.
        // That is not valid UTF-8, so only the length is returned and no String is made.
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        return __builtin_strlen(buf);
    });
    EXPECT_EQ(static_cast<decltype(h)&&>(h).unwrap().join().unwrap(), usize(15));
    // Unnamed threads have no name.
    EXPECT_EQ(thread::spawn([] { return own_name(); }).join().unwrap().as_str(), "(none)"_s);
}

TEST(thread, name_with_nul_panics) {
    // The length 3 is given explicitly because a search for the terminator would stop at the inner
    // zero. In the message, 1 is the position of that zero and the list holds the bytes of "a",
    // the zero and "b".
    EXPECT_PANIC((void)Builder::new_().name(String::from(Str::from_utf8_unchecked("a\0b", 3))).spawn([] {}),
                 "thread name may not contain interior null bytes: NulError(1, [97, 0, 98])");
}

TEST(thread, stack_sizes) {
    // Below the C library's minimum, unaligned, and large: the thread runs
    // with at least what was asked.
    const usize sizes[] = {1, 2047, 2048, 65537, 300000, 8 << 20};
    for (usize want : sizes) {
        auto h = Builder::new_().stack_size(want).spawn([] { return own_stack_size(); });
        const usize got = static_cast<decltype(h)&&>(h).unwrap().join().unwrap();
        // Requests under 2048 are held to 2048, and rounding may add less than 64 KiB. Asking for
        // 1 must give 2048 to 67583 bytes, asking for 65537 must give 65537 to 131072.
        EXPECT_TRUE(got >= (want > 2048 ? want : 2048));
        EXPECT_TRUE(got < (want > 2048 ? want : 2048) + (64 << 10));
    }
    // A stack too large to map: the C library's error, and spawn panics.
    auto r = Builder::new_().stack_size(usize(1) << 60).spawn([] {});
    ASSERT_TRUE(r.is_err());
    // The failure has to keep the system's error number, not just a text.
    EXPECT_TRUE(r.error().raw_os_error().is_some());
    EXPECT_PANIC((void)Builder::new_().stack_size(usize(1) << 60).spawn([] {}).expect("failed to spawn thread"),
                 "failed to spawn thread: Os { code: ");
}

// QUOR_MIN_STACK is read once: the size of threads spawned without one.
// Prints the size; fails when a thread's stack does not have it or a
// later change of the variable is seen.
FRESH_CASE(default_stack) {
    // This first call reads the environment and fixes the value for the rest of the process, so it
    // must come before the variable is changed.
    const usize first = quor::std::sys_common::thread::min_stack();
    const usize got = thread::spawn([] { return own_stack_size(); }).join().unwrap();
    ::setenv("QUOR_MIN_STACK", "100000", 1);  // too late: the value is cached
    // The two failures have exit codes of their own, so the parent's report tells which check
    // failed.
    if (quor::std::sys_common::thread::min_stack() != first) return 100;
    // The same 64 KiB of slack for rounding as in the stack_sizes test.
    if (got < first || got >= first + (64 << 10)) return 101;
    quor::print("{}"_f, first);
    return 0;
}

TEST(thread, min_stack_from_environment) {
    struct Case {
        const char* env;
        usize size;
    } cases[] = {
        {"QUOR_MIN_STACK", 2 << 20},  // unset
        {"QUOR_MIN_STACK=65536", 65536},
        {"QUOR_MIN_STACK=+131072", 131072},
        {"QUOR_MIN_STACK=64k", 2 << 20},
        {"QUOR_MIN_STACK=", 2 << 20},
        {"QUOR_MIN_STACK=-1", 2 << 20},
        {"QUOR_MIN_STACK= 65536", 2 << 20},
        {"QUOR_MIN_STACK=\xff", 2 << 20},
    };
    // A leading plus is accepted. A suffix, an empty value, a minus sign, a leading blank and a
    // byte that is not UTF-8 all fall back to 2 MiB, without an error.
    for (const Case& c : cases) {
        const char* env[] = {"QUOR_MIN_STACK", c.env, nullptr};
        // The value is cached per process, so each setting needs a process of its own.
        auto child = run_fresh("default_stack", env);
        EXPECT_EQ(child.exit_code, 0);
        EXPECT_EQ(child.stdout_text, render("{}"_f, c.size));
    }
}

TEST(thread, closures_and_results_move) {
    // Move-only closure, move-only result.
    Box<int> in(41);
    // The box is moved into the closure and 41 + 1 comes back in a new box; a copy anywhere on the
    // way would not compile.
    auto h = thread::spawn([b = static_cast<Box<int>&&>(in)]() mutable { return Box<int>(*b + 1); });
    EXPECT_EQ(*static_cast<decltype(h)&&>(h).join().unwrap(), 42);
    // A void function gives Unit; a function object works as well as a lambda.
    struct Add {
        int* target;
        void operator()() const { *target += 1; }
    };
    int n = 0;
    // The closure holds a pointer to the local `n`, so the join below has to come before `n` goes
    // out of scope.
    auto v = Builder::new_().spawn_unchecked(Add{&n}).unwrap();
    static_cast<decltype(v)&&>(v).join().unwrap();
    EXPECT_EQ(n, 1);
}

TEST(thread, join_returns_the_panic_payload) {
    auto child = run_in_child([] {
        // The return type is spelled out because the body only panics; it would otherwise be
        // deduced as void.
        auto h = Builder::new_().name(String::from("worker")).spawn([]() -> int { quor::panic("boom"); }).unwrap();
        auto r = static_cast<decltype(h)&&>(h).join();
        // The child reports through its exit code which step failed: 10 for a join without an
        // error, 11 for a wrong payload, 12 for the formatted case.
        if (!r.is_err()) ::_exit(10);
        BoxAny payload = static_cast<decltype(r)&&>(r).unwrap_err();
        // A plain message travels as a Str, a formatted one as a String, so a caller has to look
        // for both types.
        if (!payload.is<Str>() || *payload.downcast_ref<Str>() != Str("boom")) ::_exit(11);
        // An unnamed thread, with a formatted message (a String payload).
        auto r2 = thread::spawn([] { quor::panic("n = {}"_f, 7); }).join();
        if (!r2.is_err() || !r2.error().is<String>()) ::_exit(12);
        ::_exit(0);
    });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_TRUE(contains(child.stderr_text, "thread 'worker' panicked at 'boom', "_s));
    EXPECT_TRUE(contains(child.stderr_text, "thread '<unnamed>' panicked at 'n = 7', "_s));
}

TEST(thread, is_finished_after_the_result_is_stored) {
    Mutex<int> gate(0);
    // While this guard is held the thread cannot get past its own lock, so it cannot finish.
    auto hold = gate.lock().unwrap();
    auto h = thread::spawn([&gate] { return *gate.lock().unwrap() + 5; });
    // Only gives the thread time to reach the lock. The check after it holds however far the
    // thread got.
    thread::sleep_ms(20);
    EXPECT_FALSE(h.is_finished());
    { auto release = static_cast<decltype(hold)&&>(hold); }
    while (!h.is_finished()) thread::yield_now();
    EXPECT_EQ(static_cast<decltype(h)&&>(h).join().unwrap(), 5);
}

TEST(thread, detached_thread_drops_its_result) {
    // Static, because the destructor of a local class cannot use the function's automatic
    // variables, and the detached thread is never joined.
    static Mutex<int> drops(0);
    struct Counted {
        Counted() = default;
        // A moved-from object no longer counts, so however often the result is moved, one drop is
        // recorded.
        Counted(Counted&& o) noexcept : live(o.live) { o.live = false; }
        ~Counted() {
            if (live) *drops.lock().unwrap() += 1;
        }
        bool live = true;
    };
    { auto h = thread::spawn([] { return Counted(); }); }
    // There is no handle left to join, so this polls, for 2000 rounds of at least a millisecond
    // before giving up.
    for (int i = 0; i < 2000 && *drops.lock().unwrap() == 0; ++i) thread::sleep_ms(1);
    EXPECT_EQ(*drops.lock().unwrap(), 1);
}

namespace {
// A result whose drop panics; a C++ destructor is noexcept unless declared
// otherwise, and a panic cannot start to unwind out of one.
template <bool Unwinds>
struct BadDrop {
    BadDrop() = default;
    BadDrop(BadDrop&& o) noexcept : live(o.live) { o.live = false; }
    // With Unwinds false the destructor is noexcept and the panic cannot leave it; with true it
    // can, and whoever drops the result has to deal with it.
    ~BadDrop() noexcept(!Unwinds) {
        // Only the object that still owns the result panics, not the moved-from ones left behind
        // on its way.
        if (live) quor::panic("bad drop");
    }
    bool live = true;
};
template <bool Unwinds>
void drop_detached_bad_result() {
    { auto h = thread::spawn([] { return BadDrop<Unwinds>(); }); }
    // Leaves time for the abort to end the process. If it does not come, the exit code 0 that
    // follows makes the parent's signal check fail.
    thread::sleep_ms(2000);
    ::_exit(0);
}
}  // namespace

TEST(thread, result_that_panics_on_drop_aborts) {
    for (auto body : {drop_detached_bad_result<false>, drop_detached_bad_result<true>}) {
        auto child = run_in_child([body] { body(); });
        EXPECT_EQ(child.signal, SIGABRT);
        EXPECT_TRUE(contains(child.stderr_text, "panicked at 'bad drop'"_s));
        EXPECT_TRUE(contains(child.stderr_text, "fatal runtime error: thread result panicked on drop\n"_s));
    }
}

TEST(thread, record_set_twice_aborts) {
    auto child = run_in_child([] {
        // The calling thread has its record by now, and a second one would give it two identities.
        quor::std::sys_common::thread_info::set(None, thread::Thread::new_(None));
    });
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_TRUE(contains(child.stderr_text, "fatal runtime error: assertion failed: thread_info.is_none()\n"_s));
}

TEST(thread, foreign_threads_get_an_unnamed_record) {
    struct Out {
        u64 id1, id2;
        bool named;
    } out{};
    pthread_t t;
    pthread_create(
        &t, nullptr,
        [](void* p) -> void* {
            Out* o = static_cast<Out*>(p);
            // The first call makes the record for a thread the library did not start; the second
            // must find that same record, not make another.
            o->id1 = thread::current().id().as_u64().get();
            o->id2 = thread::current().id().as_u64().get();
            o->named = thread::current().name().is_some();
            return nullptr;
        },
        &out);
    pthread_join(t, nullptr);
    // Id 1 belongs to the main thread.
    EXPECT_TRUE(out.id1 > 1);
    EXPECT_EQ(out.id1, out.id2);
    EXPECT_FALSE(out.named);
}

TEST(thread, park_and_unpark_through_the_handle) {
    auto h = thread::spawn([] {
        thread::park();
        return 3;
    });
    // Makes it likely that the thread is already parked when unpark() comes.
    thread::sleep_ms(10);
    h.thread().unpark();
    EXPECT_EQ(static_cast<decltype(h)&&>(h).join().unwrap(), 3);
}

TEST(scope, threads_borrow_and_are_joined) {
    Vec<int> data = Vec<int>::from({1, 2, 3, 4});
    int total = 0;
    Mutex<int> side(0);
    // The closures borrow `data`, `side` and `total` by reference, which is sound because scope()
    // does not return before its threads have ended.
    int r = thread::scope([&](const thread::Scope& s) {
        auto a = s.spawn([&] { return data[0] + data[1]; });
        s.spawn([&] { *side.lock().unwrap() += data[2] + data[3]; });  // not joined: scope waits
        // The handle is joined inside the scope, so 1 + 2 is already in `total` when the closure
        // returns 9.
        total = static_cast<decltype(a)&&>(a).join().unwrap();
        return 9;
    });
    EXPECT_EQ(r, 9);
    EXPECT_EQ(total, 3);
    // 3 + 4, added by the thread that was not joined by hand.
    EXPECT_EQ(*side.lock().unwrap(), 7);
    // void scopes.
    thread::scope([&](const thread::Scope& s) { s.spawn([&] { total += 1; }); });
    EXPECT_EQ(total, 4);
    // A spawn that fails leaves the count balanced: the scope returns.
    bool failed = thread::scope([](const thread::Scope& s) {
        return Builder::new_().stack_size(usize(1) << 60).spawn_scoped(s, [] {}).is_err();
    });
    // A count raised for the failed spawn and not lowered again would leave scope() waiting for
    // good, so getting here is part of the test.
    EXPECT_TRUE(failed);
}

TEST(scope, panics) {
    // Unjoined panicking thread: the scope panics after all threads ended.
    auto unjoined = run_in_child([] {
        Mutex<int> done(0);
        auto r = quor::std::panic::catch_unwind([&] {
            thread::scope([&](const thread::Scope& s) {
                s.spawn([] { quor::panic("inner"); });
                s.spawn([&] {
                    // Keeps this thread running well after the other one has panicked, so finding
                    // 1 in `done` shows that the scope waited for both.
                    thread::sleep_ms(50);
                    *done.lock().unwrap() = 1;
                });
            });
        });
        ::_exit(r.is_err() && *done.lock().unwrap() == 1 ? 0 : 1);
    });
    EXPECT_EQ(unjoined.exit_code, 0);
    EXPECT_TRUE(contains(unjoined.stderr_text, "panicked at 'a scoped thread panicked', "_s));
    // Joined: the payload goes to the joiner and the scope returns normally.
    auto joined = run_in_child([] {
        bool got = thread::scope([](const thread::Scope& s) {
            // Joining by hand delivers the panic to this caller, so the scope must not report it a
            // second time.
            auto h = s.spawn([] { quor::panic("inner"); });
            return static_cast<decltype(h)&&>(h).join().is_err();
        });
        ::_exit(got ? 0 : 1);
    });
    EXPECT_EQ(joined.exit_code, 0);
    EXPECT_FALSE(contains(joined.stderr_text, "a scoped thread panicked"_s));
    // The scope's own panic is resumed once its threads ended.
    auto own = run_in_child([] {
        Mutex<int> done(0);
        auto r = quor::std::panic::catch_unwind([&] {
            thread::scope([&](const thread::Scope& s) {
                s.spawn([&] {
                    thread::sleep_ms(50);
                    *done.lock().unwrap() = 1;
                });
                // Panics while the thread is still asleep. The scope has to hold this panic back
                // until the thread is done, and then pass on its Str payload and not a message of
                // its own.
                quor::panic("outer");
            });
        });
        ::_exit(r.is_err() && r.error().is<Str>() && *done.lock().unwrap() == 1 ? 0 : 1);
    });
    EXPECT_EQ(own.exit_code, 0);
    EXPECT_FALSE(contains(own.stderr_text, "a scoped thread panicked"_s));
}

TEST(scope, text_form) {
    thread::scope([](const thread::Scope& s) {
        // No thread has been spawned, hence 0 and false. The main_thread field shows the thread
        // that called scope(), here the one with id 1.
        EXPECT_TRUE(contains(render("{:?}"_f, s),
                             "Scope { num_running_threads: 0, a_thread_panicked: false, main_thread: Thread { id: ThreadId(1), name: Some(\"main\"), .. }, .. }"_s));
    });
}

namespace {
// This is the type that a signal handler may write while the interrupted code reads it.
volatile sig_atomic_t g_alarms = 0;
}

TEST(thread, sleep_lasts_across_signals) {
    const Instant t0 = Instant::now();
    thread::sleep(Duration::ZERO);
    thread::sleep_ms(0);
    // Zero durations must return at once; 50 ms is a generous limit for a busy machine.
    EXPECT_TRUE(t0.elapsed() < Duration::from_millis(50));

    struct sigaction sa = {};
    // Written out in full because ++ on a volatile object is deprecated in C++20.
    sa.sa_handler = [](int) { g_alarms = g_alarms + 1; };
    sigaction(SIGALRM, &sa, nullptr);  // no SA_RESTART: nanosleep returns EINTR
    // First alarm after 5000 microseconds and then one every 5000, so a sleep of 60 ms is
    // interrupted about twelve times.
    struct itimerval every = {{0, 5000}, {0, 5000}};
    setitimer(ITIMER_REAL, &every, nullptr);
    const Instant t1 = Instant::now();
    thread::sleep(Duration::from_millis(60));
    // Taken before the clean-up calls, so that their time does not count as sleep.
    const Duration slept = t1.elapsed();
    struct itimerval off = {};
    // An all-zero setting stops the timer. This has to come before the default handler is put
    // back, since the default action of SIGALRM ends the process.
    setitimer(ITIMER_REAL, &off, nullptr);
    signal(SIGALRM, SIG_DFL);
    // Shows that the sleep really was interrupted. The limit is far below twelve because a loaded
    // machine can merge alarms.
    EXPECT_TRUE(g_alarms >= 2);
    EXPECT_TRUE(slept >= Duration::from_millis(60));
}

TEST(thread, available_parallelism_follows_the_mask) {
    auto n = thread::available_parallelism();
    ASSERT_TRUE(n.is_ok());
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    // An upper limit and not an equality, since a control-group quota can push the answer below
    // the number of processors in the mask.
    EXPECT_TRUE(n.value().get() <= usize(CPU_COUNT(&set)));
    EXPECT_TRUE(n.value().get() >= 1);
    // Restricted to one processor, in a child.
    auto child = run_in_child([] {
        cpu_set_t one;
        CPU_ZERO(&one);
        cpu_set_t all;
        sched_getaffinity(0, sizeof all, &all);
        // Takes the first processor that the process is allowed to use; processor 0 need not be
        // among them, and asking for a forbidden one would fail.
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &all)) {
                CPU_SET(i, &one);
                break;
            }
        // Done in the child, so the narrow mask does not stay with the tests that follow. The
        // count comes back as the exit code.
        sched_setaffinity(0, sizeof one, &one);
        ::_exit(int(thread::available_parallelism().unwrap().get()));
    });
    EXPECT_EQ(child.exit_code, 1);
}

// Many short threads, in batches: no descriptors or memory are left behind.
TEST(thread, churn_leaves_nothing_behind) {
    // Asks for the flags of each number below 1024; the call fails for those that are not open.
    auto fds = [] {
        int n = 0;
        for (int fd = 0; fd < 1024; ++fd)
            if (fcntl(fd, F_GETFD) != -1) ++n;
        return n;
    };
    // The first two numbers in statm are the total and the resident size, in pages. For "1234 56
    // 7" the first loop reads 1234 and stops at the blank, and the second reads 56, which is
    // returned.
    auto rss_pages = [] {
        char buf[128] = {};
        int fd = open("/proc/self/statm", O_RDONLY);
        ssize_t n = read(fd, buf, sizeof buf - 1);
        close(fd);
        usize size = 0, rss = 0;
        usize i = 0;
        while (i < usize(n) && buf[i] != ' ') size = size * 10 + usize(buf[i++] - '0');
        // Steps over the blank; without this the second loop would stop at once and report 0.
        ++i;
        while (i < usize(n) && buf[i] >= '0' && buf[i] <= '9') rss = rss * 10 + usize(buf[i++] - '0');
        return rss;
    };
    // Batches of 50, so this is 200 rounds, or 8 under valgrind, where each thread costs far more.
    const int total = under_valgrind() ? 400 : 10000;
    constexpr int BATCH = 50;
    Mutex<u64> sum(0);
    auto batch = [&] {
        // All 50 handles are kept until the batch is spawned, so up to 50 threads with their
        // stacks exist at once.
        Vec<thread::JoinHandle<u64>> hs;
        for (int i = 0; i < BATCH; ++i)
            hs.push(Builder::new_().stack_size(64 << 10).spawn([i] { return u64(i); }).unwrap());
        // Each thread returns its index, so one batch adds 0 + 1 + ... + 49 = 1225.
        for (auto& h : hs) *sum.lock().unwrap() += static_cast<thread::JoinHandle<u64>&&>(h).join().unwrap();
    };
    // Warm up, so that the allocator's and the C library's caches are made.
    for (int i = 0; i < 4; ++i) batch();
    // Both baselines are taken after the warm-up; earlier ones would count the filling of caches
    // as a leak.
    const int fds0 = fds();
    const usize rss0 = rss_pages();
    for (int i = 0; i < total / BATCH; ++i) batch();
    EXPECT_EQ(fds(), fds0);
    // Nothing per thread stays: the resident size moves by at most 1 MiB
    // (valgrind's own bookkeeping grows; it checks the heap itself).
    if (!under_valgrind()) EXPECT_TRUE(rss_pages() < rss0 + 256);
    // The 4 warm-up batches count too: 204 * 1225 = 249900, or 12 * 1225 = 14700 under valgrind. A
    // lost or repeated result would change the sum.
    EXPECT_EQ(*sum.lock().unwrap(), u64(total / BATCH + 4) * (BATCH * (BATCH - 1) / 2));
}

namespace {
// Uses up the stack for the overflow test. The volatile frame has to exist in memory and is read
// after the inner call returns, so the recursion cannot be turned into a loop.
[[gnu::noinline]] usize recurse(usize n) {
    // The end is out of reach for a 64 KiB stack; it is there so that the recursion is not plainly
    // endless.
    if (n == ~usize(0)) return 0;
    volatile u8 frame[64];
    frame[0] = static_cast<u8>(n);
    return recurse(n + 1) + frame[0];
}
}  // namespace

TEST(thread, stack_overflow_names_the_thread) {
    struct Case {
        Option<Str> name;
        Str expected;
    } cases[] = {
        {Option<Str>(Str("deep")), "\nthread 'deep' has overflowed its stack\nfatal runtime error: stack overflow\n"},
        {None, "\nthread '<unknown>' has overflowed its stack\nfatal runtime error: stack overflow\n"},
    };
    for (const Case& c : cases) {
        auto child = run_in_child([&] {
            // Sets up the overflow report within the child, before the thread that needs it is
            // spawned.
            quor::std::sys::unix::stack_overflow::init();
            Builder b = Builder::new_().stack_size(64 << 10);
            // name() consumes the builder and returns it, so the result is assigned back.
            if (c.name.is_some()) b = static_cast<Builder&&>(b).name(String::from(*c.name));
            auto h = static_cast<Builder&&>(b).spawn([] { return recurse(0); }).unwrap();
            (void)static_cast<decltype(h)&&>(h).join();
            ::_exit(0);
        });
        // An abort, not a plain segmentation fault: the fault has been recognised as an overflow
        // and reported first.
        EXPECT_EQ(child.signal, SIGABRT);
        // The whole of stderr is compared, so an extra line of output fails the test as well.
        EXPECT_EQ(child.stderr_text, c.expected);
    }
}

namespace {
// A value whose destructor asks for the thread's handle: at thread exit it
// runs after the thread record (registered first, at the thread's start)
// is gone.
struct AsksForCurrent {
    // Set only on the value in the key, so temporaries made on the way there do not ask for the
    // handle when they are destroyed.
    bool armed = false;
    AsksForCurrent() = default;
    AsksForCurrent(AsksForCurrent&& o) noexcept : armed(o.armed) { o.armed = false; }
    // Lets the panic leave the destructor.
    ~AsksForCurrent() noexcept(false) {
        if (armed) (void)thread::current();
    }
};
QUOR_THREAD_LOCAL(AsksForCurrent, ASKS_FOR_CURRENT);
}  // namespace

TEST(thread, current_after_the_record_is_gone_panics) {
    auto child = run_in_child([] {
        auto h = thread::spawn([] { ASKS_FOR_CURRENT.with([](AsksForCurrent& a) { a.armed = true; }); });
        (void)static_cast<decltype(h)&&>(h).join();
        ::_exit(0);
    });
    // Only the message is checked, not how the child ended.
    EXPECT_TRUE(contains(child.stderr_text,
                         "panicked at 'use of std::thread::current() is not possible after the thread's local data has been destroyed', library/std/src/thread/mod"_s));
}

TEST(thread, pthread_handle) {
    auto h = thread::spawn([] { return 1; });
    EXPECT_TRUE(pthread_equal(h.as_pthread_t(), h.as_pthread_t()));
    // Given up without detaching: the caller joins it.
    pthread_t raw = static_cast<decltype(h)&&>(h).into_pthread_t();
    // The call has to succeed, which shows that the handle gave the thread up still joinable.
    EXPECT_EQ(pthread_join(raw, nullptr), 0);
}

namespace {

// A handle moved from and one joined, each beside the handle it went to.
struct SpentHandles {
    // Members are initialised in the order of declaration, so `moved` has its thread before
    // `moved_to` takes it over.
    thread::JoinHandle<int> moved = thread::spawn([] { return 1; });
    thread::JoinHandle<int> moved_to = static_cast<thread::JoinHandle<int>&&>(moved);
    thread::JoinHandle<int> joined = thread::spawn([] { return 2; });
    SpentHandles() { (void)static_cast<thread::JoinHandle<int>&&>(joined).join(); }
};

// Joins a scoped thread, then joins the spent handle again.
constexpr u32 join_twice_line = __LINE__ + 3;
void join_twice(thread::ScopedJoinHandle<int> h) {
    (void)static_cast<thread::ScopedJoinHandle<int>&&>(h).join();
    (void)static_cast<thread::ScopedJoinHandle<int>&&>(h).join();
}

struct SpentCase {
    void (*use)(SpentHandles&);
    Str message;
    // The line the panic must name. For the scoped case join_twice_line counts three lines down to
    // the second join, so nothing may be inserted between that constant and the join.
    u32 line;
};

}  // namespace

// A moved-from or joined handle owns no thread: joining it again would
// join another handle's thread, or one that is gone.
TEST(thread, spent_join_handle_panics_at_the_callers_line) {
    using H = thread::JoinHandle<int>;
    // Each direct case keeps its call and __LINE__ on the same source line; splitting one would
    // make the expected line wrong.
    const SpentCase cases[] = {
        {[](SpentHandles& s) { (void)static_cast<H&&>(s.moved).join(); }, "called `JoinHandle::join()` on a moved-from JoinHandle", __LINE__},
        {[](SpentHandles& s) { (void)static_cast<H&&>(s.joined).join(); }, "called `JoinHandle::join()` on a moved-from JoinHandle", __LINE__},
        {[](SpentHandles& s) { (void)s.moved.thread(); }, "called `JoinHandle::thread()` on a moved-from JoinHandle", __LINE__},
        {[](SpentHandles& s) { (void)s.joined.is_finished(); }, "called `JoinHandle::is_finished()` on a moved-from JoinHandle", __LINE__},
        {[](SpentHandles& s) { (void)s.moved.as_pthread_t(); }, "called `JoinHandle::as_pthread_t()` on a moved-from JoinHandle", __LINE__},
        {[](SpentHandles& s) { (void)static_cast<H&&>(s.moved).into_pthread_t(); }, "called `JoinHandle::into_pthread_t()` on a moved-from JoinHandle", __LINE__},
        {[](SpentHandles&) { thread::scope([](const thread::Scope& sc) { join_twice(sc.spawn([] { return 3; })); }); },
         "called `ScopedJoinHandle::join()` on a moved-from ScopedJoinHandle", join_twice_line},
    };
    for (const SpentCase& c : cases) {
        ChildResult child = run_in_child([&] {
            // The handles are made in the child, since threads of the parent would not exist
            // there.
            SpentHandles s;
            c.use(s);
        });
        EXPECT_TRUE(child.exit_code != 0);
        // Matches the quoted message together with file and line, so a panic reported from inside
        // the library does not pass.
        String want = format("'{}', {}:{}:"_f, c.message, Str(__FILE__), c.line);
        if (!contains(child.stderr_text, want.as_str()))
            report_failure(__FILE__, c.line, core::fmt::format_args("expected {}\n  stderr: {}"_f, want, child.stderr_text).get());
    }

    // The handle it went to is whole: it joins its own thread.
    SpentHandles s;
    // Taking the thread out of `moved` must leave the new owner fully usable: its result is still
    // 1.
    EXPECT_EQ(static_cast<thread::JoinHandle<int>&&>(s.moved_to).join().unwrap(), 1);
}

// Program start-up and shutdown, each in a fresh process: standard
// descriptors closed at start, the SIGPIPE modes, main's result, the exit
// paths and the saved arguments.
#include "harness.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <quor/std/io/error.hpp>
#include <quor/std/io/stdio.hpp>
#include <quor/std/process.hpp>
#include <quor/std/rt/lang_start.hpp>
#include <quor/std/sys/unix/args.hpp>
#include <quor/std/sys/unix/init.hpp>

using namespace quor;
using namespace quor::test;
namespace process = quor::std::process;
namespace sigpipe = quor::std::sys::unix::sigpipe;
namespace args = quor::std::sys::unix::args;

namespace {

// The null entry ends the array as C's argv does. It isn't counted, so the argument count passed
// with this array is 2.
const u8* const g_argv[] = {reinterpret_cast<const u8*>("prog"), reinterpret_cast<const u8*>("one"), nullptr};

// Runs `main` through the real start-up code with the fixed two-entry argument list. A fresh case
// returns the result as its process status.
template <class F>
int start(F main, u8 mode = sigpipe::DEFAULT) {
    return int(quor::std::rt::lang_start(main, 2, g_argv, mode));
}

// Runs the fresh case `name` after `prepare` has arranged the descriptors
// and signals that the new process image inherits.
ChildResult run_fresh_after(const char* name, void (*prepare)()) {
    struct Exec {
        const char* name;
        void (*prepare)();
    } e{name, prepare};
    // Path and argument are built before `prepare` runs, so closed descriptors or a lowered limit
    // can't disturb them.
    return run_in_child([&e] {
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        // readlink adds no terminator, hence the spare byte in the size above. If it fails with -1
        // the path becomes empty, execv fails and the child ends with 127.
        self[n > 0 ? n : 0] = 0;
        char arg[256] = "--fresh-case=";
        strncat(arg, e.name, sizeof arg - strlen(arg) - 1);
        // Must come right before execv: open descriptors, the descriptor limit and ignored or
        // default signal dispositions all survive into the new image.
        e.prepare();
        char* argv[] = {self, arg, nullptr};
        execv(self, argv);
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    });
}

// Reads the link instead of opening anything, so it works even when no descriptor is free. A
// closed `fd` makes readlink return -1 and counts as false. The length test is needed because the
// target isn't terminated.
bool is_dev_null(int fd) {
    char link[64], target[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    return n == 9 && memcmp(target, "/dev/null", 9) == 0;
}

// Descriptor 0 on a pipe, so that only a reopened one reads as /dev/null.
void stdin_on_pipe() {
    int p[2];
    if (pipe(p) != 0) _exit(120);
    dup2(p[0], 0);
}

// Exit status: bit fd set for each standard descriptor on /dev/null; 64
// when a later open lands below 3.
int report_standard_fds() {
    // open takes the lowest free number, so a result below 3 means a standard descriptor was still
    // closed, or that open failed with -1. The 64 lies outside the masks 0 to 7.
    int fd = open("/dev/null", O_RDONLY);
    if (fd < 3) return 64;
    close(fd);
    quor::println("printing works {}"_f, 1);
    return (is_dev_null(0) ? 1 : 0) | (is_dev_null(1) ? 2 : 0) | (is_dev_null(2) ? 4 : 0);
}

}  // namespace

FRESH_CASE(standard_fds) { return start(&report_standard_fds); }
// Leaves out the open probe. Under a limit of 2, with 0 and 1 in use, open would fail and
// report_standard_fds would return 64.
FRESH_CASE(standard_fds_without_poll) {
    return start([] { return (is_dev_null(0) ? 1 : 0) | (is_dev_null(1) ? 2 : 0) | (is_dev_null(2) ? 4 : 0); });
}

TEST(rt_start, closed_standard_descriptors_are_reopened_on_dev_null) {
    struct Case {
        void (*prepare)();
        // Sum of 1, 2 and 4 for descriptors 0, 1 and 2. Closing only 1 gives 2; closing all three
        // gives 7.
        int mask;
    };
    const Case cases[] = {
        {[] { stdin_on_pipe(); }, 0},
        {[] { close(0); }, 1},
        {[] { stdin_on_pipe(); close(1); }, 2},
        {[] { stdin_on_pipe(); close(2); }, 4},
        {[] { close(0); close(1); close(2); }, 7},
    };
    for (const Case& c : cases) {
        auto child = run_fresh_after("standard_fds", c.prepare);
        EXPECT_EQ(child.exit_code, c.mask);
        // With bit 2 set, standard output is /dev/null and the printed line is lost, so there is
        // no text to compare.
        if (!(c.mask & 2)) EXPECT_EQ(child.stdout_text, "printing works 1\n"_s);
    }
    // With fewer descriptors allowed than poll is asked about, poll fails
    // with EINVAL and each descriptor is checked on its own.
    auto low_limit = run_fresh_after("standard_fds_without_poll", [] {
        stdin_on_pipe();
        close(1);
        rlimit limit;
        getrlimit(RLIMIT_NOFILE, &limit);
        // Descriptor 1 is the one closed because it is still below the limit and can be opened
        // again. Descriptor 2 is already open and stays usable.
        limit.rlim_cur = 2;
        setrlimit(RLIMIT_NOFILE, &limit);
    });
    EXPECT_EQ(low_limit.exit_code, 2);
}

namespace {
// Prints into a pipe whose reader has gone; reports on standard error
// whether the mode counted as chosen.
int print_to_vanished_reader() {
    // Printed before standard output is replaced, because the later print may kill the process.
    quor::eprint("specified={}\n"_f, quor::std::sys::unix::unix_sigpipe_attr_specified());
    int p[2];
    if (pipe(p) != 0) return 120;
    // With the only read end closed, a write to the pipe raises SIGPIPE, or fails with EPIPE when
    // the signal is ignored.
    close(p[0]);
    dup2(p[1], 1);
    quor::println("nobody reads this"_f);
    return 0;
}
}  // namespace

FRESH_CASE(sigpipe_default) { return start(&print_to_vanished_reader, sigpipe::DEFAULT); }
FRESH_CASE(sigpipe_inherit) { return start(&print_to_vanished_reader, sigpipe::INHERIT); }
FRESH_CASE(sigpipe_ignore) { return start(&print_to_vanished_reader, sigpipe::SIG_IGN_); }
FRESH_CASE(sigpipe_default_action) { return start(&print_to_vanished_reader, sigpipe::SIG_DFL_); }
// 4 stands for a mode that start-up must reject before main runs.
FRESH_CASE(sigpipe_bad_mode) { return start(&print_to_vanished_reader, 4); }

TEST(rt_start, sigpipe_modes_with_a_vanished_reader) {
    const Str broken = "panicked at 'failed printing to stdout: Broken pipe (os error 32)'"_s;
    struct Case {
        const char* name;
        void (*prepare)();  // the disposition the program inherits
        int signal;         // death by this signal, or 0: the print panics
        Str specified;
    };
    // For the modes that set a disposition, the inherited one is the opposite of the expected
    // outcome, so a pass can't come from inheritance. `sigpipe_inherit` runs with both, and its
    // outcome must follow them.
    auto inherit_default = [] { signal(SIGPIPE, SIG_DFL); };
    auto inherit_ignored = [] { signal(SIGPIPE, SIG_IGN); };
    const Case cases[] = {
        {"sigpipe_default", inherit_default, 0, "specified=false\n"_s},
        {"sigpipe_ignore", inherit_default, 0, "specified=true\n"_s},
        {"sigpipe_default_action", inherit_ignored, SIGPIPE, "specified=true\n"_s},
        {"sigpipe_inherit", inherit_default, SIGPIPE, "specified=true\n"_s},
        {"sigpipe_inherit", inherit_ignored, 0, "specified=true\n"_s},
    };
    for (const Case& c : cases) {
        auto child = run_fresh_after(c.name, c.prepare);
        EXPECT_EQ(child.signal, c.signal);
        EXPECT_TRUE(contains(child.stderr_text, c.specified));
        // A child killed by the signal has neither an exit code nor a panic message to check.
        if (c.signal == 0) {
            EXPECT_EQ(child.exit_code, 101);
            EXPECT_TRUE(contains(child.stderr_text, broken));
        }
    }
    auto bad = run_fresh_after("sigpipe_bad_mode", [] {});
    EXPECT_EQ(bad.signal, SIGABRT);
    EXPECT_TRUE(contains(bad.stderr_text, "panicked at 'internal error: entered unreachable code'"_s));
    EXPECT_TRUE(contains(bad.stderr_text, "fatal runtime error: initialization or cleanup bug\n"_s));
    // main prints this text first, so its absence shows that main never ran.
    EXPECT_FALSE(contains(bad.stderr_text, "specified="_s));
}

namespace {
// Only the low eight bits of a status reach the parent, so -1 arrives as 255.
int returns_minus_one() { return -1; }
int returns_three() { return 3; }
void returns_nothing() {}
process::ExitCode returns_exit_code() { return process::ExitCode(7); }
quor::std::io::Result<Unit> returns_os_error() { return Err(quor::std::io::Error::from_raw_os_error(2)); }
quor::std::io::Result<Unit> returns_ok() { return Ok(); }
Result<process::ExitCode, int> returns_ok_code() { return Ok(process::ExitCode(4)); }
// The error value goes to standard error and doesn't become the status: Err(5) ends with 1, not 5.
Result<process::ExitCode, int> returns_int_error() { return Err(5); }
}  // namespace

FRESH_CASE(main_minus_one) { return start(&returns_minus_one); }
FRESH_CASE(main_three) { return start(&returns_three); }
FRESH_CASE(main_nothing) { return start(&returns_nothing); }
FRESH_CASE(main_exit_code) { return start(&returns_exit_code); }
FRESH_CASE(main_os_error) { return start(&returns_os_error); }
FRESH_CASE(main_ok) { return start(&returns_ok); }
FRESH_CASE(main_ok_code) { return start(&returns_ok_code); }
FRESH_CASE(main_int_error) { return start(&returns_int_error); }

TEST(rt_start, what_main_returns_becomes_the_status) {
    struct Case {
        const char* name;
        int status;
        Str stderr_text;
    };
    const Case cases[] = {
        {"main_minus_one", 255, ""_s},
        {"main_three", 3, ""_s},
        {"main_nothing", 0, ""_s},
        {"main_exit_code", 7, ""_s},
        {"main_os_error", 1,
         "Error: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }\n"_s},
        {"main_ok", 0, ""_s},
        {"main_ok_code", 4, ""_s},
        {"main_int_error", 1, "Error: 5\n"_s},
    };
    for (const Case& c : cases) {
        auto child = run_fresh(c.name);
        EXPECT_EQ(child.exit_code, c.status);
        // Compared in full, so an empty string demands that nothing was printed.
        EXPECT_EQ(child.stderr_text, c.stderr_text);
    }
}

// The comparison with -1 happens inside the child, since the parent would see only 255. The child
// reports the answer as 0 or 1.
TEST(rt_start, lang_start_internal_returns_main_status_unchanged) {
    // lang_start here runs in this process: its start-up is repeatable,
    // and the status is passed through sign-extended.
    auto child = run_in_child([] { _exit(start(&returns_minus_one) == -1 ? 0 : 1); });
    EXPECT_EQ(child.exit_code, 0);
}

namespace {
int check_arguments() {
    auto a = args::args();
    // Also guards the dereferences below, which need both arguments present. Status 1 means a
    // wrong count, 2 wrong bytes.
    if (a.len() != 2) return 1;
    auto first = a.next();
    auto second = a.next();
    return first->as_bytes() == "prog"_s.as_bytes() && second->as_bytes() == "one"_s.as_bytes() ? 0 : 2;
}
}  // namespace

FRESH_CASE(arguments_kept) { return start(&check_arguments); }

TEST(rt_start, arguments_are_kept_as_given) { EXPECT_EQ(run_fresh("arguments_kept").exit_code, 0); }

namespace {
pthread_barrier_t g_barrier;

void* exit_zero(void*) {
    // Holds each thread until all three have arrived, so that the two exit calls start as close
    // together as possible.
    pthread_barrier_wait(&g_barrier);
    process::exit(0);
}

int exit_from_two_threads() {
    // Has no newline and is printed before the race, so the test can tell a lost flush or a
    // doubled one from the exact output.
    quor::print("flushed once"_f);
    // Three parties: the two exiting threads and the main thread. It must be initialised before
    // either thread can wait on it.
    pthread_barrier_init(&g_barrier, nullptr, 3);
    pthread_t a, b;
    pthread_create(&a, nullptr, exit_zero, nullptr);
    pthread_create(&b, nullptr, exit_zero, nullptr);
    pthread_barrier_wait(&g_barrier);
    // Returning would add a third way out to the race. pause returns after a handled signal, hence
    // the loop.
    for (;;) pause();
}
}  // namespace

FRESH_CASE(exit_race) { return start(&exit_from_two_threads); }

TEST(rt_start, process_exit_racing_from_two_threads) {
    // The interleaving differs from run to run, so several fresh processes give the race more
    // chances to show.
    for (int i = 0; i < 5; ++i) {
        auto child = run_fresh("exit_race");
        EXPECT_EQ(child.exit_code, 0);
        EXPECT_EQ(child.stdout_text, "flushed once"_s);
    }
}

TEST(process, exit_code_values_and_debug) {
    EXPECT_EQ(process::ExitCode::SUCCESS.to_i32(), 0);
    EXPECT_EQ(process::ExitCode::FAILURE.to_i32(), 1);
    // 255 must widen as an unsigned value and not turn into -1.
    EXPECT_EQ(process::ExitCode(255).to_i32(), 255);
    EXPECT_EQ(render("{:?}"_f, process::ExitCode(3)), "ExitCode(unix_exit_status(3))"_s);
    EXPECT_EQ(render("{:#?}"_f, process::ExitCode(3)), "ExitCode(\n    unix_exit_status(\n        3,\n    ),\n)"_s);
    // Needs a child because exit_process ends the process that calls it.
    auto child = run_in_child([] { process::ExitCode(42).exit_process(); });
    EXPECT_EQ(child.exit_code, 42);
}

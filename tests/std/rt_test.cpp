// Fatal runtime errors: the one line on standard error, then SIGABRT.
#include "harness.hpp"

#include <signal.h>
#include <unistd.h>

#include <quor/core/result.hpp>
#include <quor/std/io/stdio.hpp>
#include <quor/std/rt.hpp>

using namespace quor;
using namespace quor::test;

// Runs the fatal error and printing paths of the runtime in child processes, because most of them
// end the process. A lambda provokes the failure, run_in_child collects the signal, exit code and
// captured streams, and the parent compares them. A lambda that should survive its call ends in
// _exit with a number of its own, so that number proves the call returned.
TEST(rt, rtabort_writes_one_line_and_aborts) {
    auto child = run_in_child([] { quor::std::rt::rtabort("stack overflow"_f); });
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_EQ(child.stderr_text, "fatal runtime error: stack overflow\n"_s);
    auto formatted = run_in_child([] { quor::std::rt::rtabort("failed to initiate panic, error {}"_f, 5); });
    EXPECT_EQ(formatted.stderr_text, "fatal runtime error: failed to initiate panic, error 5\n"_s);
}

TEST(rt, rtabort_with_standard_error_closed_still_aborts) {
    auto child = run_in_child([] {
        close(2);
        quor::std::rt::rtabort("nobody hears this"_f);
    });
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_EQ(child.stderr_text, ""_s);
}

TEST(rt, process_abort_ends_by_sigabrt_silently) {
    auto child = run_in_child([] { quor::std::process::abort(); });
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_EQ(child.stderr_text, ""_s);
}

TEST(rt, rtassert_and_rtunwrap_texts) {
    auto failed_assert = run_in_child([] {
        int x = 1;
        // The message quotes the condition as written, so it reads x == 2 and not 1 == 2.
        QUOR_RTASSERT(x == 2);
    });
    EXPECT_EQ(failed_assert.signal, SIGABRT);
    EXPECT_EQ(failed_assert.stderr_text, "fatal runtime error: assertion failed: x == 2\n"_s);

    auto failed_unwrap = run_in_child([] {
        auto make = [] { return Result<int, int>(Err(7)); };
        // The text joins the source of the expression, make(), with the error value 7.
        int v = QUOR_RTUNWRAP(make());
        (void)v;
    });
    EXPECT_EQ(failed_unwrap.signal, SIGABRT);
    EXPECT_EQ(failed_unwrap.stderr_text, "fatal runtime error: unwrap failed: make() = 7\n"_s);

    auto make_ok = [] { return Result<int, int>(Ok(3)); };
    // The success path yields the value and does not abort, so it can run in the test process
    // itself.
    EXPECT_EQ(QUOR_RTUNWRAP(make_ok()), 3);
}

TEST(rt, rtprintpanic_ignores_errors) {
    auto child = run_in_child([] {
        close(2);
        quor::std::rt::rtprintpanic("lost {}\n"_f, 1);
        // Reached only if rtprintpanic returned despite the closed descriptor.
        _exit(4);
    });
    EXPECT_EQ(child.exit_code, 4);
}

TEST(stdio, printing_to_a_closed_stream_swallows_the_text) {
    auto child = run_in_child([] {
        close(1);
        quor::println("into the void {}"_f, 1);
        _exit(5);
    });
    EXPECT_EQ(child.exit_code, 5);
    auto printed = run_in_child([] { quor::println("{}-{}"_f, 1, "two"); quor::eprint("to stderr"_f); });
    EXPECT_EQ(printed.stdout_text, "1-two\n"_s);
    EXPECT_EQ(printed.stderr_text, "to stderr"_s);
}

TEST(stdio, a_failed_print_panics_with_the_stream_and_error) {
    auto child = run_in_child([] {
        // By default SIGPIPE would kill the child inside the write, before println could see EPIPE
        // and panic.
        signal(SIGPIPE, SIG_IGN);
        int fds[2];
        if (pipe(fds) != 0) _exit(9);
        // With the only read end closed, a write to the pipe fails with EPIPE, which is error 32
        // on Linux.
        close(fds[0]);
        dup2(fds[1], 1);
        quor::println("nobody reads this"_f);
    });
    EXPECT_TRUE(contains(child.stderr_text, "panicked at 'failed printing to stdout: Broken pipe (os error 32)'"_s));
    // The library names its own source relative to the source tree.
    EXPECT_TRUE(contains(child.stderr_text, "', library/std/src/io/stdio.cpp:"_s));
}

namespace {
struct FailingForm {};
}  // namespace
template <>
struct quor::core::fmt::Display<FailingForm> {
    // Fails without writing anything, so the error comes from formatting and not from the stream.
    static Result fmt(const FailingForm&, Formatter&) { return Err(Error{}); }
};

TEST(stdio, a_failing_text_form_is_a_formatter_error) {
    auto child = run_in_child([] { quor::println("{}"_f, FailingForm{}); });
    EXPECT_TRUE(contains(child.stderr_text, "panicked at 'failed printing to stdout: formatter error'"_s));
}

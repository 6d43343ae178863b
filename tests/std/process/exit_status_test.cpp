// The decoding of raw wait statuses, their text forms and the error form
// of an unsuccessful status.
#include "harness.hpp"

#include <quor/alloc/fmt.hpp>
#include <quor/std/process/exit_status.hpp>

using namespace quor;
using namespace quor::test;
using quor::std::process::ExitStatus;

namespace {
template <class T>
String dbg(const T& v) {
    return quor::format("{:?}"_f, v);
}
template <class T>
String text(const T& v) {
    return quor::format("{}"_f, v);
}
}  // namespace

TEST(exit_status, text_of_every_form) {
    struct Case {
        i32 raw;
        Str text;
    };
    // Traced by hand: 0x0100 has its exit code in the second byte, giving 1. 0x008B is 0x80 for
    // the core dump plus 11 for the signal. In 0x137F the low byte 0x7F means stopped and 0x13 is
    // signal 19. 0xFFFF as a whole means continued.
    const Case cases[] = {
        {0x0000, "exit status: 0"},
        {0x0100, "exit status: 1"},
        {0xFF00, "exit status: 255"},
        {0x0009, "signal: 9 (SIGKILL)"},
        {0x008B, "signal: 11 (SIGSEGV) (core dumped)"},
        {0x0086, "signal: 6 (SIGABRT) (core dumped)"},
        {0x000D, "signal: 13 (SIGPIPE)"},
        {0x0010, "signal: 16 (SIGSTKFLT)"},
        {0x001A, "signal: 26 (SIGVTALRM)"},
        {0x001F, "signal: 31 (SIGSYS)"},
        {0x0022, "signal: 34"},  // real-time signals have no name
        {0x0040, "signal: 64"},
        {0x00C0, "signal: 64 (core dumped)"},
        {0x137F, "stopped (not terminated) by signal: 19 (SIGSTOP)"},
        {0x147F, "stopped (not terminated) by signal: 20 (SIGTSTP)"},
        {0x227F, "stopped (not terminated) by signal: 34"},
        {0xFFFF, "continued (WIFCONTINUED)"},
    };
    for (const Case& c : cases) EXPECT_EQ(text(ExitStatus::from_raw(c.raw)), c.text);
}

TEST(exit_status, every_signal_name) {
    // Position gives meaning here: entry 0 is signal 1, so the names must stay in numeric order
    // without gaps.
    const Str names[] = {"SIGHUP",  "SIGINT",  "SIGQUIT", "SIGILL",    "SIGTRAP", "SIGABRT",  "SIGBUS", "SIGFPE",
                         "SIGKILL", "SIGUSR1", "SIGSEGV", "SIGUSR2",   "SIGPIPE", "SIGALRM",  "SIGTERM", "SIGSTKFLT",
                         "SIGCHLD", "SIGCONT", "SIGSTOP", "SIGTSTP",   "SIGTTIN", "SIGTTOU",  "SIGURG", "SIGXCPU",
                         "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO",  "SIGPWR",   "SIGSYS"};
    for (i32 sig = 1; sig <= 31; ++sig) {
        const Str name = names[sig - 1];
        // A raw status below 0x7F with no higher bits set is the signal number itself, so `sig`
        // can be passed straight in.
        EXPECT_EQ(text(ExitStatus::from_raw(sig)), quor::format("signal: {} ({})"_f, sig, name));
    }
}

TEST(exit_status, decoding) {
    // 0x0300 holds 3 in its second byte and no signal in its low seven bits: a normal exit, but
    // not a success, since the code is not zero.
    auto exited = ExitStatus::from_raw(0x0300);
    EXPECT_EQ(exited.code(), Some(3));
    EXPECT_TRUE(exited.signal().is_none());
    EXPECT_FALSE(exited.success());
    EXPECT_TRUE(ExitStatus::from_raw(0).success());

    auto killed = ExitStatus::from_raw(0x0086);
    EXPECT_TRUE(killed.code().is_none());
    EXPECT_EQ(killed.signal(), Some(6));
    EXPECT_TRUE(killed.core_dumped());
    EXPECT_FALSE(ExitStatus::from_raw(0x0006).core_dumped());
    EXPECT_FALSE(ExitStatus::from_raw(0x0080).core_dumped());  // "exited" with the core bit: not a signal

    // A stopped process has not ended, so neither signal() nor code() may answer. Only
    // stopped_signal() gives the 19 from 0x13.
    auto stopped = ExitStatus::from_raw(0x137F);
    EXPECT_EQ(stopped.stopped_signal(), Some(19));
    EXPECT_TRUE(stopped.signal().is_none());
    EXPECT_TRUE(stopped.code().is_none());
    EXPECT_FALSE(stopped.continued());

    auto cont = ExitStatus::from_raw(0xFFFF);
    EXPECT_TRUE(cont.continued());
    EXPECT_TRUE(cont.code().is_none());
    EXPECT_EQ(cont.into_raw(), 0xFFFF);

    // Neither exited, signalled, stopped nor continued.
    EXPECT_EQ(text(ExitStatus::from_raw(0x10FFFF)), "unrecognised wait status: 1114111 0x10ffff"_s);
}

TEST(exit_status, exit_ok_and_the_error_form) {
    EXPECT_TRUE(ExitStatus::from_raw(0).exit_ok().is_ok());
    // The error keeps the entire status, so into_status() gives back an equal value. The debug
    // form shows it undecoded: 0x0200 is 512.
    auto e = ExitStatus::from_raw(0x0200).exit_ok();
    ASSERT_TRUE(e.is_err());
    EXPECT_EQ(e.error().code(), Some(2));
    // code_nonzero() answers with a wrapper type, and get() takes the plain number out for the
    // comparison.
    EXPECT_EQ(e.error().code_nonzero().map([](auto n) { return n.get(); }), Some(2));
    EXPECT_EQ(e.error().into_status(), ExitStatus::from_raw(0x0200));
    EXPECT_EQ(text(e.error()), "process exited unsuccessfully: exit status: 2"_s);
    EXPECT_EQ(dbg(e.error()), "ExitStatusError(unix_wait_status(512))"_s);

    // Death by a signal is a failure without an exit code. Both code getters answer None, and the
    // reason has to be read from signal().
    auto s = ExitStatus::from_raw(0x0009).exit_ok();
    ASSERT_TRUE(s.is_err());
    EXPECT_TRUE(s.error().code().is_none());
    EXPECT_TRUE(s.error().code_nonzero().is_none());
    EXPECT_EQ(s.error().signal(), Some(9));
    EXPECT_EQ(text(s.error()), "process exited unsuccessfully: signal: 9 (SIGKILL)"_s);
}

TEST(exit_status, debug_forms_and_padding) {
    // Debug prints the raw number in decimal, so exit code 1 appears as 256. The text form is the
    // one that decodes.
    EXPECT_EQ(dbg(ExitStatus::from_raw(256)), "ExitStatus(unix_wait_status(256))"_s);
    EXPECT_EQ(dbg(ExitStatus::from_raw(256).as_inner()), "unix_wait_status(256)"_s);
}

// Environment variables under the environment lock (also from two
// threads), the snapshot's parsing of raw entries, arguments with
// non-UTF-8 bytes in a re-executed child, every panic text, path lists,
// the current directory beyond 512 bytes, and the well-known locations.
#include "harness.hpp"

#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <quor/alloc/fmt.hpp>
#include <quor/std/env.hpp>
#include <quor/std/fs.hpp>
#include <quor/std/io/stdio.hpp>

#include "sync/threads.hpp"

using namespace quor;
using namespace quor::test;
namespace env = quor::std::env;
using quor::std::io::ErrorKind;

namespace {

// Debug form of a value. Most expectations compare this text, since it shows the variant, the
// quotes and the escaped bytes in one string.
template <class T>
String dbg(const T& v) {
    return quor::format("{:?}"_f, v);
}
template <class T>
String text(const T& v) {
    return quor::format("{}"_f, v);
}

// The length comes from strlen, so the text ends at its first zero byte. Cases that need a zero
// inside build their OsStr with an explicit length instead.
OsStr bytes(const char* s) { return OsStr::from_bytes(Bytes(reinterpret_cast<const u8*>(s), strlen(s))); }

}  // namespace

TEST(env, var_error_and_join_error_text_forms) {
    EXPECT_EQ(text(env::VarError::NotPresent()), "environment variable not found"_s);
    EXPECT_EQ(dbg(env::VarError::NotPresent()), "NotPresent"_s);
    EXPECT_EQ(env::VarError::NotPresent().description(), "environment variable not found"_s);
    // The byte 0xFF cannot occur in UTF-8. Both text forms show it escaped, while description()
    // leaves the value out.
    auto bad = env::VarError::NotUnicode(OsString(bytes("a\xff")));
    EXPECT_EQ(text(bad), "environment variable was not valid unicode: \"a\\xFF\""_s);
    EXPECT_EQ(dbg(bad), "NotUnicode(\"a\\xFF\")"_s);
    EXPECT_EQ(bad.description(), "environment variable was not valid unicode"_s);
    // Width is not applied to the fixed text.
    EXPECT_EQ(quor::format("{:>40}"_f, env::VarError::NotPresent()), "environment variable not found"_s);

    env::JoinPathsError j{};
    EXPECT_EQ(text(j), "path segment contains separator `:`"_s);
    EXPECT_EQ(dbg(j), "JoinPathsError { inner: JoinPathsError }"_s);
    EXPECT_EQ(dbg(j.inner), "JoinPathsError"_s);
    EXPECT_EQ(j.description(), "failed to join paths"_s);
}

TEST(env, set_read_and_remove_variables) {
    env::set_var("QUOR_ENV_T1", "value one");
    EXPECT_EQ(dbg(env::var_os("QUOR_ENV_T1")), "Some(\"value one\")"_s);
    EXPECT_EQ(dbg(env::var("QUOR_ENV_T1")), "Ok(\"value one\")"_s);
    env::set_var("QUOR_ENV_T1", "");  // overwrites
    EXPECT_EQ(dbg(env::var("QUOR_ENV_T1")), "Ok(\"\")"_s);
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is the character ( and no continuation byte.
    // The Debug text therefore escapes the first byte alone and prints the second as it is.
    env::set_var("QUOR_ENV_T1", bytes("\xc3\x28"));
    EXPECT_EQ(dbg(env::var("QUOR_ENV_T1")), "Err(NotUnicode(\"\\xC3(\"))"_s);
    EXPECT_EQ(dbg(env::var_os("QUOR_ENV_T1")), "Some(\"\\xC3(\")"_s);
    env::remove_var("QUOR_ENV_T1");
    EXPECT_EQ(dbg(env::var("QUOR_ENV_T1")), "Err(NotPresent)"_s);
    EXPECT_TRUE(env::var_os("QUOR_ENV_T1").is_none());
    env::remove_var("QUOR_ENV_T1");  // removing an unset variable is fine
    // A name holding a zero byte cannot name a variable: it is absent.
    EXPECT_TRUE(env::var_os(OsStr::from_bytes(Bytes(reinterpret_cast<const u8*>("PATH\0"), 5))).is_none());
    // Visible to the C library (and so to children) at once.
    env::set_var("QUOR_ENV_T2", "seen");
    // Asks the C library directly, bypassing env, to show that set_var changes the real
    // environment and no private table.
    EXPECT_TRUE(getenv("QUOR_ENV_T2") != nullptr && strcmp(getenv("QUOR_ENV_T2"), "seen") == 0);
    env::remove_var("QUOR_ENV_T2");
    EXPECT_TRUE(getenv("QUOR_ENV_T2") == nullptr);
}

TEST(env, set_and_remove_panic_texts) {
    // An empty name or one containing = is refused with EINVAL, number 22 on Linux.
    EXPECT_PANIC(env::set_var("", "x"),
                 "failed to set environment variable `\"\"` to `\"x\"`: Invalid argument (os error 22)");
    EXPECT_PANIC(env::set_var("A=B", "x"),
                 "failed to set environment variable `\"A=B\"` to `\"x\"`: Invalid argument (os error 22)");
    // A zero byte is reported with a text of its own and no system error number, as such a string
    // cannot be passed on as a C string. The name and the value are both checked.
    EXPECT_PANIC(env::set_var(OsStr::from_bytes(Bytes(reinterpret_cast<const u8*>("K\0"), 2)), "v"),
                 "failed to set environment variable `\"K\\0\"` to `\"v\"`: file name contained an unexpected NUL byte");
    EXPECT_PANIC(env::set_var("K", OsStr::from_bytes(Bytes(reinterpret_cast<const u8*>("v\0\xff"), 3))),
                 "failed to set environment variable `\"K\"` to `\"v\\0\\xFF\"`: file name contained an unexpected NUL byte");
    EXPECT_PANIC(env::remove_var(""), "failed to remove environment variable `\"\"`: Invalid argument (os error 22)");
    EXPECT_PANIC(env::remove_var("A=B"), "failed to remove environment variable `\"A=B\"`: Invalid argument (os error 22)");
    // The panic names the caller's line.
    EXPECT_PANIC(env::set_var("", ""), "env_test.cpp:");
}

TEST(env, snapshot_parses_raw_entries_and_stays_unchanged) {
    // A crafted environ (the snapshot reads whatever the C library holds).
    char e1[] = "=FOO=bar", e2[] = "NOEQUALS", e3[] = "A=", e4[] = "", e5[] = "B=x=y", e6[] = "=";
    char* crafted[] = {e1, e2, e3, e4, e5, e6, nullptr};
    // The crafted entries live on this stack frame, so the saved pointer has to be put back before
    // anything else uses the environment.
    char** saved = environ;
    environ = crafted;
    env::VarsOs snap = env::vars_os();
    environ = nullptr;
    EXPECT_EQ(env::vars_os().len(), usize(0));  // a null environ is empty
    environ = saved;
    // The separator is sought from the second byte on, so "=FOO=bar" gives the name "=FOO", and
    // "B=x=y" splits at its first =. "NOEQUALS", "" and "=" have no separator there and are
    // dropped. The snapshot still prints correctly although environ has been changed twice since.
    EXPECT_EQ(dbg(snap), "VarsOs { inner: [(\"=FOO\", \"bar\"), (\"A\", \"\"), (\"B\", \"x=y\")] }"_s);
    EXPECT_EQ(snap.size_hint(), (core::char_::SizeHint{3, Some(usize(3))}));
    // Taking an entry lowers both bounds of the size hint, which stay equal because the number
    // left is known.
    auto first = snap.next();
    EXPECT_EQ(snap.size_hint(), (core::char_::SizeHint{2, Some(usize(2))}));
    EXPECT_EQ(first->first, OsStr("=FOO"));

    // Later changes do not show in an iterator already made.
    env::set_var("QUOR_ENV_SNAP", "1");
    env::VarsOs before = env::vars_os();
    env::remove_var("QUOR_ENV_SNAP");
    env::set_var("QUOR_ENV_SNAP2", "2");
    // Two opposite checks: a variable removed after the snapshot must still be there with its
    // value, and one added after it must be missing.
    bool saw1 = false, saw2 = false;
    for (auto& [name, value] : before) {
        if (name == OsStr("QUOR_ENV_SNAP")) saw1 = value == OsStr("1");
        if (name == OsStr("QUOR_ENV_SNAP2")) saw2 = true;
    }
    env::remove_var("QUOR_ENV_SNAP2");
    EXPECT_TRUE(saw1);
    EXPECT_FALSE(saw2);
    // The comparison yields 0 or 1, so n counts entries. A name is never empty, which means that
    // each entry adds one, and the total must match the count from vars_os().
    usize n = 0;
    for (auto& [name, value] : env::vars()) n += name.len() + value.len() > 0;
    EXPECT_EQ(n, env::vars_os().len());
}

TEST(env, vars_panics_on_the_first_non_utf8_entry) {
    // vars() converts to String while iterating and panics on bytes that are not UTF-8. The
    // message carries only the offending string, here the value and in the next case the name.
    EXPECT_PANIC(
        {
            env::set_var("QUOR_ENV_BAD", bytes("x\xff"));
            for (auto& pair : env::vars()) (void)pair;
        },
        "called `Result::unwrap()` on an `Err` value: \"x\\xFF\"");
    EXPECT_PANIC(
        {
            env::set_var(bytes("QUOR_\xfe"), "ok");
            for (auto& pair : env::vars()) (void)pair;
        },
        "called `Result::unwrap()` on an `Err` value: \"QUOR_\\xFE\"");
}

TEST(env, changes_from_two_threads_are_serialised_by_the_lock) {
    // A writer and a reader hammer one variable: a reader sees it either
    // absent or whole, never a torn or freed value.
    constexpr int ROUNDS = 2000;
    static const char* const VALUES[] = {"short", "a considerably longer value that forces a new allocation"};
    bool torn = false;
    {
        Thread writer([] {
            for (int i = 0; i < ROUNDS; ++i) {
                // Odd and even rounds alternate between the two values, whose lengths differ
                // widely. Removal in each third round follows both of them in turn, so the reader
                // can also meet the absent state.
                env::set_var("QUOR_ENV_RACE", bytes(VALUES[i & 1]));
                if (i % 3 == 0) env::remove_var("QUOR_ENV_RACE");
            }
        });
        Thread reader([&] {
            for (int i = 0; i < ROUNDS; ++i) {
                Option<OsString> v = env::var_os("QUOR_ENV_RACE");
                // An absent variable is fine. Only the reader writes torn, and this thread reads
                // it after the join, so it needs no atomic access.
                if (v.is_some() && *v != bytes(VALUES[0]) && *v != bytes(VALUES[1])) torn = true;
                // Now and then the whole environment is walked while the writer changes it, 40
                // times in all.
                if (i % 50 == 0) (void)env::vars_os();
            }
        });
        EXPECT_FALSE(writer.join());
        EXPECT_FALSE(reader.join());
    }
    EXPECT_FALSE(torn);
    env::remove_var("QUOR_ENV_RACE");

    // A change waits while a reader (a process spawn, say) holds the lock.
    bool done = false;
    {
        // The Option lets the guard be released in the middle of the block by assigning None.
        Option<quor::std::sys::unix::os::EnvLockGuard> guard = Some(quor::std::sys::unix::os::env_read_lock());
        Thread setter([&] {
            env::set_var("QUOR_ENV_HELD", "after");
            __atomic_store_n(&done, true, __ATOMIC_RELEASE);
        });
        // Gives the setter time to reach the lock. A thread that starts late cannot fail the
        // checks, since the variable stays unset until the guard is gone.
        sleep_ms(50);
        EXPECT_FALSE(__atomic_load_n(&done, __ATOMIC_ACQUIRE));
        EXPECT_TRUE(getenv("QUOR_ENV_HELD") == nullptr);
        // The release must come before the join: the setter waits for this guard, so joining first
        // would never end.
        guard = None;
        setter.join();
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(dbg(env::var_os("QUOR_ENV_HELD")), "Some(\"after\")"_s);
    env::remove_var("QUOR_ENV_HELD");
}

// ---- a thread that holds the lock -------------------------------------

namespace {
// Whether thread `tid` of this process is asleep (here: in a futex wait).
bool asleep(long tid) {
    char path[64];
    // A tid of 0, as seen before the writer has published its own, names no task. The open then
    // fails and the answer is false.
    snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
    FILE* f = fopen(path, "r");
    if (f == nullptr) return false;
    char buf[256];
    usize n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    // The thread name may itself contain spaces and parentheses, so the search runs from the end.
    // In "12 (a) b) S 1" the last ) is the one that closes the name, and the state S follows it.
    const char* state = strrchr(buf, ')');  // the state follows the name
    return state != nullptr && state[1] == ' ' && state[2] == 'S';
}

// A writer queued behind this thread's read lock: it waits for this
// thread, and so would any new reader that queued behind it.
template <class Body>
int with_writer_waiting(Body body) {
    // Declared before the thread that writes to it, so that it outlives that thread.
    long writer_tid = 0;
    // Taken before the writer starts. Otherwise the writer could get the lock at once and would
    // not be queued when the body runs.
    auto guard = quor::std::sys::unix::os::env_read_lock();
    Thread writer([&] {
        // Published before the call that blocks, so the loop below knows which thread to watch.
        __atomic_store_n(&writer_tid, ::syscall(SYS_gettid), __ATOMIC_RELEASE);
        env::set_var("QUOR_ENV_WRITER", "done");
    });
    while (!asleep(__atomic_load_n(&writer_tid, __ATOMIC_ACQUIRE))) sleep_ms(1);
    // Runs with the read lock still held here and the writer asleep behind it.
    int status = body();
    { auto gone = static_cast<decltype(guard)&&>(guard); }
    // The guard was moved into the inner block above and released there, which lets the writer
    // finish before it is joined. The code 10 lies outside the 0 to 3 that the bodies return.
    return writer.join() ? 10 : status;
}
}  // namespace

// The first panic of the process reads its backtrace setting from the
// environment, under the environment lock, while this thread holds that
// lock: shared with a writer waiting, or alone. The alarm ends a hang.
FRESH_CASE(first_panic_under_read_lock) {
    alarm(30);
    return with_writer_waiting([] { return quor::std::panic::catch_unwind([] { quor::panic("first"); }).is_err() ? 0 : 1; });
}
FRESH_CASE(first_panic_under_write_lock) {
    alarm(30);
    // Here the same thread holds the lock exclusively, so waiting for a read lock during the panic
    // would mean waiting for itself.
    auto guard = quor::std::sys::unix::os::env_write_lock();
    return quor::std::panic::catch_unwind([] { quor::panic("first"); }).is_err() ? 0 : 1;
}

TEST(env, a_first_panic_under_the_lock_reads_its_setting) {
    for (const char* name : {"first_panic_under_read_lock", "first_panic_under_write_lock"}) {
        // The setting asks for a backtrace, so finding one in the output proves that the variable
        // was read under the lock and not skipped.
        static const char* const full[] = {"QUOR_BACKTRACE=full", nullptr};
        auto child = run_fresh(name, full);
        EXPECT_EQ(child.exit_code, 0);
        // A hang would end in the alarm's signal, so zero here means that the case finished by
        // itself.
        EXPECT_EQ(child.signal, 0);
        EXPECT_TRUE(contains(child.stderr_text, "panicked at 'first'"_s));
        EXPECT_TRUE(contains(child.stderr_text, "stack backtrace:\n"_s));
    }
}

TEST(env, reads_nest_and_a_change_under_a_read_fails) {
    // The child contains the alarm and the variable that the writer leaves behind.
    auto child = run_in_child([] {
        alarm(30);
        int status = with_writer_waiting([] {
            // A read nested in this thread's own does not queue behind the writer.
            if (env::var_os("QUOR_ENV_WRITER").is_some() || env::vars_os().len() == 0) return 1;
            // A change would wait for this very thread.
            auto set = quor::std::sys::unix::os::setenv("QUOR_ENV_NESTED", "x");
            // These calls go below env::set_var and env::remove_var, which would panic, so the
            // error can be looked at as a value.
            auto unset = quor::std::sys::unix::os::unsetenv("QUOR_ENV_NESTED");
            // A writer waits until all readers are gone, and this thread is one of them. The call
            // must therefore fail with EDEADLK instead of waiting.
            if (set.is_ok() || set.error().raw_os_error() != Some(EDEADLK)) return 2;
            if (unset.is_ok() || unset.error().raw_os_error() != Some(EDEADLK)) return 3;
            return 0;
        });
        // Zero needs both a clean body and the writer's change in place after the release.
        // Otherwise the code is one above the status: 1 for a missing change, 2 to 4 for the
        // body's checks, 11 for the join.
        _exit(status == 0 && env::var_os("QUOR_ENV_WRITER").is_some() ? 0 : 1 + status);
    });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(child.signal, 0);
}

// ---- arguments: this program re-executed with crafted argv -------------

namespace {
// Runs this test program with argv {self, "--fresh-case=<name>", extra...}.
ChildResult run_with_args(const char* name, const char* const* extra) {
    return run_in_child([&] {
        PathBuf self = env::current_exe().unwrap();
        // Must stay alive until execv, because argv holds a pointer into it.
        auto self_c = alloc::ffi::CString::new_(self.as_os_str().as_bytes()).unwrap();
        char flag[128];
        snprintf(flag, sizeof flag, "--fresh-case=%s", name);
        // Eight slots hold the program, the flag, at most five extra arguments and the closing
        // null. CRAFTED uses seven of them.
        const char* argv[8] = {self_c.as_c_str().as_ptr(), flag};
        usize n = 2;
        for (const char* const* e = extra; *e; ++e) argv[n++] = *e;
        argv[n] = nullptr;
        execv(argv[0], const_cast<char* const*>(argv));
        // Reached only if execv fails, as a successful call does not return.
        _exit(127);
    });
}
// The second argument is not valid UTF-8 and the third is empty. The null ends the list for the
// copying loop.
const char* const CRAFTED[] = {"ok", "\xff\xfe", "", "tail", nullptr};
}  // namespace

FRESH_CASE(args_os_bytes) {
    env::ArgsOs a = env::args_os();
    // Six arguments: the program, the flag and the four crafted ones. Each check returns its own
    // code, so the exit code of the child names the one that failed.
    if (a.len() != 6 || a.is_empty() || a.size_hint() != core::char_::SizeHint{6, Some(usize(6))}) return 1;
    (void)a.next();
    if (*a.next() != OsStr("--fresh-case=args_os_bytes")) return 2;
    if (*a.next_back() != OsStr("tail")) return 3;
    // Two arguments were taken from the front and one from the back, which leaves the middle
    // three.
    if (dbg(a) != "ArgsOs { inner: [\"ok\", \"\\xFF\\xFE\", \"\"] }"_s) return 4;
    if (*a.next() != OsStr("ok")) return 5;
    if (*a.next() != bytes("\xff\xfe")) return 6;
    if (*a.next_back() != OsStr("")) return 7;
    // Both ends share one range, so once it is used up neither of them yields anything.
    if (a.next().is_some() || a.next_back().is_some() || a.len() != 0) return 8;
    // Each call is a fresh copy.
    return env::args_os().len() == 6 ? 0 : 9;
}

FRESH_CASE(args_forward) {
    // Making the iterator does not panic although a bad argument is present. The conversion
    // happens when an element is taken, so "ok" still comes out before the panic.
    env::Args a = env::args();
    (void)a.next();
    (void)a.next();
    quor::println("reached {}"_f, *a.next());
    (void)a.next();  // panics here
    quor::println("not reached"_f);
    return 0;
}

FRESH_CASE(args_backward) {
    env::Args a = env::args();
    // From the back the order is "tail", the empty argument, then the bad bytes. The empty one is
    // printed in Debug form so that it is visible as a pair of quotes.
    quor::println("reached {}"_f, *a.next_back());
    quor::println("reached empty {:?}"_f, *a.next_back());
    (void)a.next_back();  // panics here
    quor::println("not reached"_f);
    return 0;
}

TEST(env, args_copy_the_saved_arguments) {
    auto os = run_with_args("args_os_bytes", CRAFTED);
    EXPECT_EQ(os.exit_code, 0);

    Vec<String> seen;
    for (String& s : env::args()) seen.push(static_cast<String&&>(s));
    EXPECT_TRUE(seen.len() >= 1);  // this program, started by the harness

    auto fwd = run_with_args("args_forward", CRAFTED);
    EXPECT_TRUE(fwd.exit_code != 0);
    EXPECT_TRUE(contains(fwd.stdout_text, "reached ok"));
    // The first line was printed and the last was not, so the panic came exactly at the bad
    // argument.
    EXPECT_FALSE(contains(fwd.stdout_text, "not reached"));
    EXPECT_TRUE(contains(fwd.stderr_text, "called `Result::unwrap()` on an `Err` value: \"\\xFF\\xFE\""));

    auto back = run_with_args("args_backward", CRAFTED);
    EXPECT_TRUE(back.exit_code != 0);
    EXPECT_TRUE(contains(back.stdout_text, "reached tail\nreached empty \"\"\n"));
    EXPECT_FALSE(contains(back.stdout_text, "not reached"));
    EXPECT_TRUE(contains(back.stderr_text, "called `Result::unwrap()` on an `Err` value: \"\\xFF\\xFE\""));
}

TEST(env, args_are_empty_without_saved_arguments) {
    auto child = run_in_child([] {
        // A null array must count as no arguments, whatever the count beside it says. The call
        // replaces the saved arguments of the whole process, hence the child.
        quor::std::sys::unix::args::init(5, nullptr);
        _exit(env::args().len() == 0 && env::args_os().next().is_none() ? 0 : 1);
    });
    EXPECT_EQ(child.exit_code, 0);
}

// ---- path lists ---------------------------------------------------------

TEST(env, split_paths_edge_cases) {
    struct Case {
        const char* input;
        const char* pieces;  // Debug of the collected list
    };
    // A list with n separators has n + 1 pieces, empty ones included: "a::b:" has three separators
    // and gives four. Even the empty input yields one empty piece.
    const Case cases[] = {
        {"", "[\"\"]"},
        {"a::b:", "[\"a\", \"\", \"b\", \"\"]"},
        {":", "[\"\", \"\"]"},
        {"/bin:/usr/bin", "[\"/bin\", \"/usr/bin\"]"},
        {"only", "[\"only\"]"},
        {"\xff:x", "[\"\\xFF\", \"x\"]"},
    };
    for (const Case& c : cases) {
        Vec<PathBuf> got;
        for (const PathBuf& p : env::split_paths(bytes(c.input))) got.push(p.clone());
        EXPECT_EQ(dbg(got), Str::from_utf8_unchecked(c.pieces, strlen(c.pieces)));
        // Joining the pieces gives the list back.
        auto joined = env::join_paths(got);
        // The round trip works because a piece produced by splitting can never contain the
        // separator.
        EXPECT_TRUE(joined.is_ok() && joined.value() == bytes(c.input));
    }
    env::SplitPaths s = env::split_paths("a:bc");
    // Four bytes could at most be four separators and so five pieces, and one piece is certain.
    // The hint rests on the length alone, without looking for separators.
    EXPECT_EQ(s.size_hint(), (core::char_::SizeHint{1, Some(usize(5))}));
    (void)s.next();
    (void)s.next();
    EXPECT_EQ(s.size_hint(), (core::char_::SizeHint{0, Some(usize(0))}));
    EXPECT_TRUE(s.next().is_none());
}

TEST(env, join_paths_edge_cases) {
    EXPECT_EQ(dbg(env::join_paths({"a", "/b c"})), "Ok(\"a:/b c\")"_s);
    // No paths and one empty path both join to the empty string, so the two cannot be told apart
    // afterwards.
    EXPECT_EQ(dbg(env::join_paths(Vec<PathBuf>())), "Ok(\"\")"_s);
    EXPECT_EQ(dbg(env::join_paths({""})), "Ok(\"\")"_s);
    EXPECT_EQ(dbg(env::join_paths({"", ""})), "Ok(\":\")"_s);
    // A segment with a colon would come back as two paths when the list is split, so joining
    // refuses it.
    EXPECT_EQ(dbg(env::join_paths({"a", "b:c"})), "Err(JoinPathsError { inner: JoinPathsError })"_s);
    EXPECT_EQ(dbg(env::join_paths(env::split_paths("x::y"))), "Ok(\"x::y\")"_s);
}

// ---- directories and locations -----------------------------------------

TEST(env, current_dir_beyond_512_and_1024_bytes) {
    // The current directory belongs to the whole process, so the changes are kept in a child. Each
    // exit code marks one step.
    auto child = run_in_child([] {
        // An array and not a pointer to a literal, since mkdtemp writes the final name over the X
        // characters.
        char tmpl[] = "/tmp/quor-env-test-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) _exit(1);
        PathBuf base = PathBuf(Str::from_utf8_unchecked(tmpl, strlen(tmpl)));
        if (env::set_current_dir(base).is_err()) _exit(2);
        PathBuf expected = base.clone();
        // 15 levels of 100-byte names: about 1.5 KiB, past two growth steps.
        String name;
        for (int i = 0; i < 100; ++i) name.push('d');
        for (int level = 0; level < 15; ++level) {
            // Relative names keep each call short while the full path grows by 101 bytes a level.
            // From 25 bytes at the start it reaches 530 at level 5, 1035 at level 10 and 1540 at
            // level 15.
            if (quor::std::fs::create_dir(name.as_str()).is_err()) _exit(3);
            if (env::set_current_dir(name.as_str()).is_err()) _exit(4);
            expected.push(name.as_str());
            auto cwd = env::current_dir();
            if (cwd.is_err() || cwd.value() != expected.as_path()) _exit(5);
        }
        // Steps out of the tree before it is removed.
        if (env::set_current_dir("/").is_err()) _exit(6);
        if (quor::std::fs::remove_dir_all(base).is_err()) _exit(7);
        _exit(0);
    });
    EXPECT_EQ(child.exit_code, 0);
}

TEST(env, set_current_dir_errors) {
    // Cut at the zero byte this would be "/", and the change would succeed in the wrong directory.
    // It has to be refused before the system call.
    auto nul = env::set_current_dir(Path(OsStr::from_bytes(Bytes(reinterpret_cast<const u8*>("/\0tmp"), 5))));
    EXPECT_TRUE(nul.is_err() && nul.error().kind() == ErrorKind::InvalidInput);
    EXPECT_EQ(text(nul.error()), "file name contained an unexpected NUL byte"_s);
    auto missing = env::set_current_dir("/nonexistent/quor-env-test");
    EXPECT_TRUE(missing.is_err() && missing.error().kind() == ErrorKind::NotFound);
    // The link leads to a regular file, so the path exists but cannot be entered.
    auto file = env::set_current_dir("/proc/self/exe");
    EXPECT_TRUE(file.is_err() && file.error().kind() == ErrorKind::NotADirectory);
}

TEST(env, temp_dir_and_home_dir_with_variables_set_and_unset) {
    // Kept so that the end of the test can put both variables back.
    Option<OsString> saved_tmp = env::var_os("TMPDIR");
    Option<OsString> saved_home = env::var_os("HOME");

    env::set_var("TMPDIR", "/var/quor-tmp");
    EXPECT_EQ(env::temp_dir(), Path("/var/quor-tmp"));
    // A variable set to the empty string counts as set and is returned as it is. Only an unset one
    // brings in the default; HOME follows the same rule below.
    env::set_var("TMPDIR", "");
    EXPECT_EQ(dbg(env::temp_dir()), "\"\""_s);
    env::remove_var("TMPDIR");
    EXPECT_EQ(env::temp_dir(), Path("/tmp"));

    env::set_var("HOME", "/home/quor");
    EXPECT_EQ(dbg(env::home_dir()), "Some(\"/home/quor\")"_s);
    env::set_var("HOME", "");
    EXPECT_EQ(dbg(env::home_dir()), "Some(\"\")"_s);
    env::remove_var("HOME");
    // Without HOME, the password database's entry for this user.
    struct passwd* pw = getpwuid(getuid());
    // A user without an entry in the database gives nothing to compare with, so the check is left
    // out.
    if (pw != nullptr) {
        Option<PathBuf> home = env::home_dir();
        EXPECT_TRUE(home.is_some() && *home == Path(bytes(pw->pw_dir)));
    }

    // If a variable was unset at the start, nothing is needed here, because its last step above
    // removed it.
    if (saved_tmp.is_some()) env::set_var("TMPDIR", *saved_tmp);
    if (saved_home.is_some()) env::set_var("HOME", *saved_home);
}

TEST(env, current_exe_is_this_program) {
    auto exe = env::current_exe();
    ASSERT_TRUE(exe.is_ok());
    EXPECT_TRUE(exe.value().is_absolute());
    // Ties the test to the name of its executable, so renaming the program means changing this
    // text.
    EXPECT_EQ(dbg(exe.value().file_name()), "Some(\"std_env_test\")"_s);
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    ASSERT_TRUE(n > 0);
    // readlink adds no closing zero, so the path is built from the returned length.
    EXPECT_EQ(exe.value(), Path(OsStr::from_bytes(Bytes(reinterpret_cast<const u8*>(buf), usize(n)))));
}

TEST(env, current_exe_without_proc) {
    // In a private mount namespace of a child, an empty file system hides
    // /proc; without the rights for that the case is skipped. valgrind
    // answers readlink("/proc/self/exe") itself, so it stands aside there.
    if (under_valgrind()) return;
    auto child = run_in_child([] {
        if (unshare(CLONE_NEWNS) != 0) _exit(77);
        // Makes the mounts private all the way down, so the one made next does not spread to the
        // namespace the child came from.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
        // An empty file system laid over /proc hides the link to the executable. As in the steps
        // before, 77 reports that the rights are missing, not that the test failed.
        if (mount("none", "/proc", "tmpfs", 0, nullptr) != 0) _exit(77);
        auto exe = env::current_exe();
        // The failure must carry the library's own message and kind, not the plain NotFound that a
        // missing link would suggest.
        if (exe.is_ok() || exe.error().kind() != ErrorKind::Uncategorized) _exit(1);
        _exit(text(exe.error()) == "no /proc/self/exe available. Is /proc mounted?"_s ? 0 : 2);
    });
    if (child.exit_code == 77)
        quor::println("  skipped current_exe_without_proc: no right to make a private mount namespace"_f);
    else
        EXPECT_EQ(child.exit_code, 0);
}

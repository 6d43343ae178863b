// Spawning and children: the road each command takes, failures on both
// roads (a missing program, a failing pre-exec hook, a broken report),
// streams, environment and program resolution as the child sees them, no
// descriptor leaking into a child, waiting and killing, collecting large
// output, process descriptors, SIGPIPE in the child, and spawning from
// many threads while the environment changes.
#include "harness.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <quor/alloc/fmt.hpp>
#include <quor/std/env.hpp>
#include <quor/std/os/linux/process.hpp>
#include <quor/std/os/unix/process.hpp>
#include <quor/std/process/command.hpp>

#include <quor/std/thread.hpp>

#include "../sync/threads.hpp"

using namespace quor;
using namespace quor::test;
using quor::std::io::ErrorKind;
using quor::std::process::Child;
using quor::std::process::Command;
using quor::std::process::Output;
using quor::std::process::Stdio;
namespace sp = quor::std::sys::unix::process;
namespace io = quor::std::io;

namespace {

template <class T>
String dbg(const T& v) {
    return quor::format("{:?}"_f, v);
}
template <class T>
String text(const T& v) {
    return quor::format("{}"_f, v);
}
// Built from the vector's pointer and length without a UTF-8 check, so it suits only output that
// is known to be text.
Str as_text(const Vec<u8>& v) { return Str::from_utf8_unchecked(reinterpret_cast<const char*>(v.as_ptr()), v.len()); }

// The path is read once and kept in the static buffer, with an empty first byte meaning "not read
// yet". readlink adds no terminator, so one byte is held back for it. After a failure the buffer
// stays empty and the next call tries again.
const char* self_exe() {
    static char path[4096];
    if (path[0] == 0) {
        ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        path[n > 0 ? n : 0] = 0;
    }
    return path;
}
OsStr cs(const char* s) { return OsStr::from_bytes(Bytes(reinterpret_cast<const u8*>(s), strlen(s))); }

/// This test program as a child running the FRESH_CASE `name`.
Command helper(const char* name) {
    // The link gives an absolute path, so the helper is found whatever a test does to PATH or to
    // the working directory.
    Command c(cs(self_exe()));
    c.arg(quor::format("--fresh-case={}"_f, Str::from_utf8_unchecked(name, strlen(name))));
    return c;
}

/// Forces the general road without changing anything else.
Command& general(Command& c) { return c.pre_exec([]() -> io::Result<Unit> { return Ok(); }); }

/// Spawns `c` with a probe and answers the road it took.
sp::SpawnRoad road_of(Command& c, io::Result<Output>* out = nullptr) {
    sp::SpawnProbe probe;
    sp::SpawnProbe* old = sp::set_spawn_probe(&probe);
    auto r = c.output();
    // The library holds a pointer to the local probe while it is set. It must be taken out again
    // before this function returns, and the earlier probe put back.
    sp::set_spawn_probe(old);
    if (out != nullptr) *out = static_cast<io::Result<Output>&&>(r);
    return probe.road;
}

// Makes a bare write call and ignores its result, which keeps it usable in a pre-exec hook between
// fork and exec. The `!` is there because a cast to void alone does not quiet the unused-result
// warning in GCC.
void write_all(int fd, const char* s) { (void)!::write(fd, s, strlen(s)); }

}  // namespace

// ---- child programs ----------------------------------------------------

/// The descriptors open in the child, e.g. "0 1 2".
FRESH_CASE(list_fds) {
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return 2;
    char line[4096] = "";
    while (dirent* e = readdir(d)) {
        // Listing the directory opens a descriptor of its own, which must not be counted. Names
        // that start with a dot are no descriptors.
        if (e->d_name[0] == '.' || atoi(e->d_name) == dirfd(d)) continue;
        if (line[0] != 0) strcat(line, " ");
        strcat(line, e->d_name);
    }
    closedir(d);
    strcat(line, "\n");
    write_all(1, line);
    return 0;
}

/// "ign" or "dfl": the child's SIGPIPE disposition.
FRESH_CASE(sigpipe_state) {
    struct sigaction sa;
    // With no new action given, the call only reads the current one.
    sigaction(SIGPIPE, nullptr, &sa);
    // Both answers are four bytes long with the newline, and report_sigpipe() relies on that
    // length.
    write_all(1, sa.sa_handler == SIG_IGN ? "ign\n" : "dfl\n");
    return 0;
}

/// 1 MiB to each of stdout and stderr, interleaved in 16 KiB pieces.
FRESH_CASE(spew) {
    static char out[16384], err[16384];
    memset(out, 'o', sizeof out);
    memset(err, 'e', sizeof err);
    // 64 rounds of 16 KiB make 1 MiB for each stream, far more than a pipe holds. Because the
    // streams alternate, a parent that read one to its end before touching the other would leave
    // both processes blocked.
    for (int i = 0; i < 64; ++i) {
        for (usize done = 0; done < sizeof out;) done += usize(::write(1, out + done, sizeof out - done));
        for (usize done = 0; done < sizeof err;) done += usize(::write(2, err + done, sizeof err - done));
    }
    return 0;
}

/// "leader" when the child leads its own process group.
FRESH_CASE(pgroup_state) {
    // The group id equals the process id only in the process that leads the group.
    write_all(1, getpgid(0) == getpid() ? "leader\n" : "member\n");
    return 0;
}

// ---- roads -------------------------------------------------------------

TEST(spawn, each_road_when_the_command_needs_it) {
    using R = sp::SpawnRoad;
    struct Case {
        const char* label;
        const char* program;
        // A plain function pointer is enough, as none of the lambdas in the table captures
        // anything.
        void (*setup)(Command&);
        R road;
    };
    // A changed PATH needs fork only together with a bare name, because then the child's PATH has
    // to be searched; a name with a slash is not looked up. Ids, groups and hooks need fork in any
    // case. In the relative row, ../../bin/true counted from /usr/lib is /bin/true, so the row
    // succeeds only if the directory is changed before the program is resolved.
    const Case cases[] = {
        {"plain absolute", "/bin/true", [](Command&) {}, R::PosixSpawn},
        {"plain lookup", "true", [](Command&) {}, R::PosixSpawn},
        {"PATH set, lookup", "true", [](Command& c) { c.env("PATH", "/usr/bin:/bin"); }, R::Fork},
        {"PATH removed, absolute", "/bin/true", [](Command& c) { c.env_remove("PATH"); }, R::PosixSpawn},
        {"cleared, lookup", "true", [](Command& c) { c.env_clear().env("PATH", "/bin"); }, R::Fork},
        {"cleared, absolute", "/bin/true", [](Command& c) { c.env_clear(); }, R::PosixSpawn},
        {"cleared, relative", "../../bin/true", [](Command& c) { c.env_clear().current_dir("/usr/lib"); }, R::PosixSpawn},
        {"lower-case path", "true", [](Command& c) { c.env("path", "/nowhere"); }, R::PosixSpawn},
        {"other variable", "true", [](Command& c) { c.env("QUOR_X", "1"); }, R::PosixSpawn},
        {"uid", "/bin/true", [](Command& c) { c.uid(getuid()); }, R::Fork},
        {"gid", "/bin/true", [](Command& c) { c.gid(getgid()); }, R::Fork},
        {"groups", "/bin/true", [](Command& c) { c.groups({u32(getgid())}); }, R::Fork},
        {"pre_exec", "/bin/true", [](Command& c) { general(c); }, R::Fork},
        {"current_dir", "/bin/true", [](Command& c) { c.current_dir("/"); }, R::PosixSpawn},
        {"process_group", "/bin/true", [](Command& c) { c.process_group(0); }, R::PosixSpawn},
        {"streams", "/bin/true", [](Command& c) { c.stdin(Stdio::piped()).stderr(Stdio::inherit()); }, R::PosixSpawn},
    };
    for (const Case& k : cases) {
        Command c(cs(k.program));
        k.setup(c);
        // Starts as an error, so a result that was not filled in could not pass for a success.
        io::Result<Output> out = Err(io::Error(ErrorKind::Other));
        R got = road_of(c, &out);
        if (got != k.road || out.is_err() || !out.value().status.success()) {
            const OsStr label = cs(k.label);
            const u8 road = u8(got), wanted = u8(k.road);
            // Reports the row by its label and goes on, so one run shows every row that fails.
            report_failure(__FILE__, __LINE__,
                           core::fmt::format_args("case {}: road {} (wanted {}), result {:?}"_f, label, road, wanted, out)
                               .get());
        }
    }
}

TEST(spawn, a_missing_program_is_not_found_on_both_roads) {
    // One name holds a slash and the other is looked up in PATH. Both ways must end in the same
    // error.
    for (const char* prog : {"/nonexistent/quor-prog", "quor-no-such-program"}) {
        Command fast(cs(prog));
        io::Result<Output> r = Err(io::Error(ErrorKind::Other));
        EXPECT_TRUE(road_of(fast, &r) == sp::SpawnRoad::PosixSpawn);
        ASSERT_TRUE(r.is_err());
        EXPECT_TRUE(r.error().kind() == ErrorKind::NotFound);
        EXPECT_EQ(r.error().raw_os_error(), Some(ENOENT));

        Command slow(cs(prog));
        general(slow);
        // On this road exec fails inside the child, and the number has to travel back to the
        // parent. It must arrive unchanged.
        EXPECT_TRUE(road_of(slow, &r) == sp::SpawnRoad::Fork);
        ASSERT_TRUE(r.is_err());
        EXPECT_TRUE(r.error().kind() == ErrorKind::NotFound);
        EXPECT_EQ(r.error().raw_os_error(), Some(ENOENT));
    }
    // A file that is no program: permission denied through the report.
    Command c("/dev/null");
    // /dev/null exists but cannot be executed, so this exec fails with something other than "not
    // found".
    general(c);
    auto r = c.spawn();
    ASSERT_TRUE(r.is_err());
    EXPECT_TRUE(r.error().kind() == ErrorKind::PermissionDenied);
}

TEST(spawn, pre_exec_hooks_run_in_order_and_their_error_fails_the_spawn) {
    Command c("/bin/echo");
    c.arg("exec").stdout(Stdio::piped());
    // Hooks run after the streams are in place: descriptor 1 is already the pipe, so their text
    // lands in the captured output ahead of echo's.
    c.pre_exec([]() -> io::Result<Unit> {
        write_all(1, "one ");
        return Ok();
    });
    c.pre_exec([]() -> io::Result<Unit> {
        write_all(1, "two ");
        return Ok();
    });
    auto out = c.output();
    ASSERT_TRUE(out.is_ok());
    EXPECT_EQ(as_text(out.value().stdout), "one two exec\n"_s);

    // The first failing hook ends the sequence; later hooks do not run.
    Command f("/bin/true");
    f.stdout(Stdio::piped());
    // EDOM is a number that spawning has no reason to produce itself, so seeing it proves that the
    // hook's own error came across.
    f.pre_exec([]() -> io::Result<Unit> { return Err(io::Error::from_raw_os_error(EDOM)); });
    // If this hook ran, the child would end without a report and the spawn would look like a
    // success. The is_err() check below therefore also proves that it did not run.
    f.pre_exec([]() -> io::Result<Unit> {
        write_all(1, "ran");
        _exit(9);
    });
    auto r = f.spawn();
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.error().raw_os_error(), Some(EDOM));
    // A hook's error without an OS number arrives as EINVAL.
    Command g("/bin/true");
    static constexpr io::SimpleMessage CUSTOM = io::SimpleMessage::new_(ErrorKind::Other, "custom");
    // Only an error number crosses from child to parent. This error has a kind and a text but no
    // number, so both are lost and the parent sees EINVAL with the kind that belongs to it.
    g.pre_exec([]() -> io::Result<Unit> { return Err(io::Error::from_static_message(CUSTOM)); });
    auto s = g.status();
    ASSERT_TRUE(s.is_err());
    EXPECT_EQ(s.error().raw_os_error(), Some(EINVAL));
    EXPECT_TRUE(s.error().kind() == ErrorKind::InvalidInput);
    // The command is reusable after failures.
    auto again = f.spawn();
    // The failing hook is still registered, so the second attempt fails as well, but it does get
    // that far.
    EXPECT_TRUE(again.is_err());
}

TEST(spawn, a_panicking_hook_aborts_only_the_child) {
    // The child aborts before it can report, so the spawn itself succeeds;
    // a clone3 child must not signal its parent's thread while doing so.
    for (bool pidfd : {false, true}) {
        // Runs in a process of its own so that the panic text on stderr can be collected. The exit
        // code tells the outcome: 1 if the spawn failed, 2 if the child did not die of SIGABRT, 0
        // if all went as expected.
        auto r = run_in_child([pidfd] {
            Command c("/bin/true");
            c.create_pidfd(pidfd).pre_exec([]() -> io::Result<Unit> { quor::panic("hook panicked"); });
            auto child = c.spawn();
            if (child.is_err()) _exit(1);
            auto status = child.value().wait();
            _exit(status.is_ok() && status.value().signal() == Some(SIGABRT) ? 0 : 2);
        });
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_TRUE(contains(r.stderr_text, "panicked at 'hook panicked'"_s));
        // This line shows that the panic ended in an abort. Unwinding instead would run the
        // parent's frames a second time inside the copied process.
        EXPECT_TRUE(contains(r.stderr_text, "panicked after panic::always_abort(), aborting.\n"_s));
    }
}

TEST(spawn, a_broken_report_is_a_panic) {
    // A hook that writes eight foreign bytes on every descriptor, the
    // report pipe among them.
    EXPECT_PANIC(
        {
            Command c("/bin/true");
            c.pre_exec([]() -> io::Result<Unit> {
                // A hook cannot know which descriptor is the report pipe, so it tries them all;
                // writes to numbers that are not open simply fail. Eight bytes are the length of a
                // full report, so "garbage!" passes the length check and fails on its content. The
                // numbers in the panic text are its character codes, with 103 for 'g'.
                for (int fd = 3; fd < 256; ++fd) (void)!::write(fd, "garbage!", 8);
                _exit(0);
            });
            (void)c.spawn();
        },
        "Validation on the CLOEXEC pipe failed: [103, 97, 114, 98, 97, 103, 101, 33]");
    EXPECT_PANIC(
        {
            Command c("/bin/true");
            c.pre_exec([]() -> io::Result<Unit> {
                // Three bytes are less than a report. After the child's exit the parent reaches
                // the end of the pipe with an incomplete message, which is a different panic.
                for (int fd = 3; fd < 256; ++fd) (void)!::write(fd, "abc", 3);
                _exit(0);
            });
            (void)c.spawn();
        },
        "short read on the CLOEXEC pipe");
}

TEST(spawn, a_zero_byte_fails_at_spawn) {
    // Building the command does not fail. The flag raised by the zero byte turns into an error
    // only here, at the spawn.
    Command c("/bin/echo");
    c.arg(OsStr::from_bytes(Bytes(reinterpret_cast<const u8*>("a\0b"), 3)));
    auto r = c.spawn();
    ASSERT_TRUE(r.is_err());
    EXPECT_TRUE(r.error().kind() == ErrorKind::InvalidInput);
    EXPECT_EQ(text(r.error()), "nul byte found in provided data"_s);
    Command e("/bin/true");
    // A bad environment value is noticed later than a bad argument, when the environment is
    // captured, yet it fails the start in the same way.
    e.env("A", OsStr::from_bytes(Bytes(reinterpret_cast<const u8*>("x\0"), 2)));
    EXPECT_TRUE(e.status().is_err());
}

TEST(spawn, a_failing_stream_setup_closes_what_it_made) {
    // With two descriptors left, the stdin pipe fits and the stdout pipe does
    // not: the spawn fails with EMFILE and the stdin pipe is closed again.
    auto r = run_in_child([] {
        // dup answers with the lowest free descriptor, so opening and closing one tells where the
        // next will land.
        int lowest = ::dup(0);
        ::close(lowest);
        struct rlimit limit;
        getrlimit(RLIMIT_NOFILE, &limit);
        // The limit is one above the highest number allowed. With lowest + 2 only `lowest` and
        // `lowest + 1` can be opened, which is room for exactly one pipe.
        limit.rlim_cur = rlim_t(lowest + 2);
        setrlimit(RLIMIT_NOFILE, &limit);
        for (int road = 0; road < 2; ++road) {
            Command c("/bin/true");
            c.stdin(Stdio::piped()).stdout(Stdio::piped());
            if (road == 1) general(c);
            auto e = c.spawn();
            if (e.is_ok() || e.error().raw_os_error() != Some(EMFILE)) _exit(2);
            // Both numbers are free again only if the stdin pipe was closed on the error path. A
            // leaked end would make one of the two calls fail or answer with another number.
            int a = ::dup(0), b = ::dup(0);
            if (a != lowest || b != lowest + 1) _exit(3);
            ::close(a);
            ::close(b);
        }
        // The general road's report pipe is one more pair.
        limit.rlim_cur = rlim_t(lowest + 1);
        // One descriptor is left now. status() makes no pipes for the streams, so the pair for the
        // report is the first thing that does not fit.
        setrlimit(RLIMIT_NOFILE, &limit);
        Command g("/bin/true");
        general(g);
        auto e = g.status();
        // The last condition checks for a leak once more: the one free descriptor must still be
        // free.
        _exit(e.is_err() && e.error().raw_os_error() == Some(EMFILE) && ::dup(0) == lowest ? 0 : 4);
    });
    EXPECT_EQ(r.exit_code, 0);
}

// ---- streams and what the child sees ------------------------------------

/// "0 1 2" and the parent's descriptors above 2 that are not close-on-exec
/// (a test runner may hand some down; they are meant to be inherited).
String inheritable_fds() {
    String line = String::from("0 1 2");
    DIR* d = opendir("/proc/self/fd");
    Vec<int> fds;
    while (dirent* e = readdir(d)) {
        int fd = atoi(e->d_name);
        // The directory's own descriptor is skipped here as in the child's listing, so that the
        // two lists can be compared.
        if (e->d_name[0] == '.' || fd <= 2 || fd == dirfd(d)) continue;
        // A descriptor marked close-on-exec is gone once the child's program starts, so only
        // unmarked ones belong in the expected list.
        if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) fds.push(fd);
    }
    closedir(d);
    // Puts the numbers in ascending order to match the child's line, since the two are compared as
    // text.
    fds.sort();
    for (int fd : fds) line.push_str(quor::format(" {}"_f, fd).as_str());
    line.push_str("\n");
    return line;
}

TEST(spawn, no_parent_descriptor_reaches_the_child) {
    // Taken before the test opens its own pipe and file, none of which may turn up in a child.
    const String want = inheritable_fds();
    int own[2];
    ASSERT_TRUE(::pipe2(own, O_CLOEXEC) == 0);
    auto file = quor::std::fs::File::open("/dev/null");
    ASSERT_TRUE(file.is_ok());
    for (int road = 0; road < 2; ++road) {
        // The three choices of streams leave different spare descriptors behind: the pipes of
        // output() alone, an extra pipe with /dev/null, and a file with an extra pipe. Each is
        // tried on both roads, six spawns in all.
        for (int streams = 0; streams < 3; ++streams) {
            Command c = helper("list_fds");
            if (road == 1) general(c);
            if (streams == 1) c.stdin(Stdio::piped()).stderr(Stdio::null());
            if (streams == 2) {
                auto f = quor::std::fs::File::open("/dev/null");
                // The cast does the work of a move: the file's ownership passes to the command.
                c.stdin(Stdio::from(static_cast<decltype(f)&&>(f).unwrap_unchecked())).stderr(Stdio::piped());
            }
            auto out = c.output();
            ASSERT_TRUE(out.is_ok());
            EXPECT_EQ(as_text(out.value().stdout), want.as_str());
        }
    }
    ::close(own[0]);
    ::close(own[1]);
}

TEST(spawn, children_see_the_environment_changes) {
    ::setenv("QUOR_SPAWN_P", "parent", 1);
    for (int road = 0; road < 2; ++road) {
        Command c("/bin/sh");
        // In the shell `${X-unset}` gives "unset" only for a variable that does not exist, and
        // `${HOME+home}` gives "home" only for one that does. This checks HOME without knowing its
        // value.
        c.args({OsStr("-c"), OsStr("echo ${QUOR_SPAWN_P-unset} ${QUOR_SPAWN_Q-unset} ${HOME+home}")});
        c.env_remove("QUOR_SPAWN_P").env("QUOR_SPAWN_Q", "two words");
        if (road == 1) general(c);
        auto out = c.output();
        ASSERT_TRUE(out.is_ok());
        // Without HOME the last word expands to nothing. As it is not quoted, echo prints no blank
        // in its place.
        const Str want = ::getenv("HOME") != nullptr ? "unset two words home\n"_s : "unset two words\n"_s;
        EXPECT_EQ(as_text(out.value().stdout), want);

        Command e("/usr/bin/env");
        // env prints its environment in the order it was given. A comes first although B was set
        // first, and nothing else may follow after the clear.
        e.env_clear().env("B", "2").env("A", "1");
        if (road == 1) general(e);
        auto o = e.output();
        ASSERT_TRUE(o.is_ok());
        EXPECT_EQ(as_text(o.value().stdout), "A=1\nB=2\n"_s);
    }
    // Unchanged: the parent's own environment.
    Command i("/bin/sh");
    i.args({OsStr("-c"), OsStr("echo $QUOR_SPAWN_P")});
    EXPECT_EQ(as_text(i.output().unwrap().stdout), "parent\n"_s);
    ::unsetenv("QUOR_SPAWN_P");
}

TEST(spawn, program_resolution_with_a_changed_path_and_directory) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/quor-spawn-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir) != nullptr);
    String script = quor::format("{}/quorprobe"_f, cs(dir));
    {
        // open needs a terminated C string, so the zero byte is added by the format.
        String path_c = quor::format("{}\0"_f, script.as_str());
        // Mode 0755 makes the script executable. The descriptor has to be closed before the first
        // run, because Linux refuses to execute a file that is open for writing.
        int fd = ::open(path_c.as_str().as_ptr(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
        ASSERT_TRUE(fd >= 0);
        // The script prints its working directory, which the relative-name case below compares
        // with `dir`.
        write_all(fd, "#!/bin/sh\necho probe \"$PWD\"\n");
        ::close(fd);
    }
    // The child's PATH finds it (the general road searches the child's PATH).
    Command a("quorprobe");
    // This PATH holds nothing but the test directory. The script still runs, since it names
    // /bin/sh in full and echo is built into the shell.
    a.env("PATH", cs(dir));
    io::Result<Output> out = Err(io::Error(ErrorKind::Other));
    EXPECT_TRUE(road_of(a, &out) == sp::SpawnRoad::Fork);
    ASSERT_TRUE(out.is_ok());
    // Only the first word is checked, as the directory printed here is simply the one the tests
    // run in.
    EXPECT_TRUE(contains(as_text(out.value().stdout), "probe"_s));
    // The parent's PATH does not have it.
    auto missing = Command("quorprobe").output();
    ASSERT_TRUE(missing.is_err());
    EXPECT_TRUE(missing.error().kind() == ErrorKind::NotFound);
    // A child PATH without it: not found even if the parent's had it.
    Command b("quorprobe");
    b.env("PATH", "/nonexistent");
    EXPECT_TRUE(b.output().is_err());
    // A relative name is resolved in the child's working directory, on both roads.
    for (int road = 0; road < 2; ++road) {
        Command c("./quorprobe");
        // From any other directory "./quorprobe" would not exist, so success shows that the change
        // of directory comes before the lookup.
        c.current_dir(cs(dir));
        if (road == 1) general(c);
        auto o = c.output();
        ASSERT_TRUE(o.is_ok());
        EXPECT_EQ(as_text(o.value().stdout), quor::format("probe {}\n"_f, cs(dir)));
    }
    // A missing directory fails on both roads.
    for (int road = 0; road < 2; ++road) {
        Command c("/bin/true");
        // The program itself exists, so NotFound can only refer to the directory.
        c.current_dir("/nonexistent-dir");
        if (road == 1) general(c);
        auto o = c.output();
        ASSERT_TRUE(o.is_err());
        EXPECT_TRUE(o.error().kind() == ErrorKind::NotFound);
    }
    ::unlink(quor::format("{}\0"_f, script.as_str()).as_str().as_ptr());
    ::rmdir(dir);
}

TEST(spawn, credentials_and_process_group) {
    for (int road = 0; road < 2; ++road) {
        Command c = helper("pgroup_state");
        // Zero asks for a new group named after the child's own pid, which makes the child its
        // leader.
        c.process_group(0);
        if (road == 1) general(c);
        EXPECT_EQ(as_text(c.output().unwrap().stdout), "leader\n"_s);
    }
    Command m = helper("pgroup_state");
    // Without the call the child stays in the group of the test process.
    EXPECT_EQ(as_text(m.output().unwrap().stdout), "member\n"_s);
    // To the ids we have (tests may run without privilege).
    Command ids("/bin/sh");
    ids.args({OsStr("-c"), OsStr("id -u; id -g")}).uid(getuid()).gid(getgid()).groups({u32(getgid())});
    auto out = ids.output();
    ASSERT_TRUE(out.is_ok());
    EXPECT_EQ(as_text(out.value().stdout), quor::format("{}\n{}\n"_f, u32(getuid()), u32(getgid())));
    // Root may switch to uid 0 at any time, so the refusal can be tested only as another user. It
    // happens in the child and has to come back as the spawn's error.
    if (getuid() != 0) {
        Command root("/bin/true");
        root.uid(0);
        auto r = root.status();
        ASSERT_TRUE(r.is_err());
        EXPECT_TRUE(r.error().kind() == ErrorKind::PermissionDenied);
    }
}

TEST(spawn, sigpipe_is_reset_in_the_child) {
    // The library's default start-up mode: a parent that ignores SIGPIPE
    // still gives its children the default action.
    auto child = run_in_child([] {
        ::signal(SIGPIPE, SIG_IGN);
        // An ignored signal stays ignored across exec. Without a reset, both helpers would inherit
        // the parent's setting and print "ign".
        for (int road = 0; road < 2; ++road) {
            Command c = helper("sigpipe_state");
            if (road == 1) general(c);
            auto out = c.output();
            if (out.is_ok())
                (void)!::write(1, out.value().stdout.as_ptr(), out.value().stdout.len());
            else
                write_all(1, "error\n");
        }
        _exit(0);
    });
    EXPECT_EQ(child.stdout_text, "dfl\ndfl\n"_s);
}

#include <quor/std/rt/lang_start.hpp>
#include <quor/std/sys/unix/init.hpp>

namespace {
// Stands in for a real command line: one argument, then the null pointer that ends argv.
const u8* const g_argv[] = {reinterpret_cast<const u8*>("prog"), nullptr};
/// Under the program's start-up: "parent=<ign|dfl> child=<fast> <general>".
int report_sigpipe() {
    struct sigaction sa;
    sigaction(SIGPIPE, nullptr, &sa);
    write_all(1, sa.sa_handler == SIG_IGN ? "parent=ign child=" : "parent=dfl child=");
    for (int road = 0; road < 2; ++road) {
        Command c = helper("sigpipe_state");
        if (road == 1) general(c);
        auto out = c.output();
        // The helper's answer is "ign" or "dfl" plus a newline. Its length is checked first
        // because only the first three bytes are copied. Code 3 makes the outer test fail on the
        // exit code.
        if (out.is_err() || out.value().stdout.len() != 4) return 3;
        (void)!::write(1, out.value().stdout.as_ptr(), 3);
        write_all(1, road == 0 ? " " : "\n");
    }
    return 0;
}
// The mode is a template argument so that each case below is one line. lang_start gets
// report_sigpipe() as the program's main function and 1 as its argument count.
template <u8 Mode>
int start_with_mode() {
    return int(quor::std::rt::lang_start(&report_sigpipe, 1, g_argv, Mode));
}
}  // namespace

FRESH_CASE(sigpipe_mode_default) { return start_with_mode<quor::std::sys::unix::sigpipe::DEFAULT>(); }
FRESH_CASE(sigpipe_mode_inherit) { return start_with_mode<quor::std::sys::unix::sigpipe::INHERIT>(); }
FRESH_CASE(sigpipe_mode_ignore) { return start_with_mode<quor::std::sys::unix::sigpipe::SIG_IGN_>(); }
FRESH_CASE(sigpipe_mode_default_action) { return start_with_mode<quor::std::sys::unix::sigpipe::SIG_DFL_>(); }

TEST(spawn, sigpipe_in_the_child_for_each_start_up_mode) {
    struct Case {
        const char* name;
        bool inherit_ignored;  // the disposition the program itself inherits
        Str want;
    };
    // The default mode ignores the signal in the parent and resets it in children, whatever was
    // inherited. The inherit mode changes neither. The ignore mode is handed on to the children,
    // and the last mode brings the default action back even if the signal was ignored at the
    // start.
    const Case cases[] = {
        {"sigpipe_mode_default", false, "parent=ign child=dfl dfl\n"_s},
        {"sigpipe_mode_default", true, "parent=ign child=dfl dfl\n"_s},
        {"sigpipe_mode_inherit", true, "parent=ign child=ign ign\n"_s},
        {"sigpipe_mode_inherit", false, "parent=dfl child=dfl dfl\n"_s},
        {"sigpipe_mode_ignore", false, "parent=ign child=ign ign\n"_s},
        {"sigpipe_mode_default_action", true, "parent=dfl child=dfl dfl\n"_s},
    };
    for (const Case& c : cases) {
        struct Exec {
            const char* name;
            bool ignored;
        } e{c.name, c.inherit_ignored};
        auto child = run_in_child([&e] {
            ::signal(SIGPIPE, e.ignored ? SIG_IGN : SIG_DFL);
            char arg[256] = "--fresh-case=";
            // The bound is the room still left in `arg`, less one byte for the terminator that
            // strncat adds.
            strncat(arg, e.name, sizeof arg - strlen(arg) - 1);
            char* argv[] = {const_cast<char*>(self_exe()), arg, nullptr};
            // A fresh image is needed because the start-up code is what is being tested. Of the
            // signal settings, an ignored or a default SIGPIPE is carried over by exec, which is
            // how `inherit_ignored` reaches the new program.
            execv(self_exe(), argv);
            // Reached only if execv failed. The 127 then shows up in the exit-code check.
            _exit(127);
        });
        EXPECT_EQ(child.exit_code, 0);
        EXPECT_EQ(child.stdout_text, c.want);
    }
}

// ---- children ------------------------------------------------------------

TEST(child, output_larger_than_a_pipe_on_both_streams) {
    Command c = helper("spew");
    auto out = c.output();
    ASSERT_TRUE(out.is_ok());
    const Output& o = out.value();
    EXPECT_TRUE(o.status.success());
    // 1 << 20 is 1048576, which is the helper's 64 * 16384.
    EXPECT_EQ(o.stdout.len(), usize(1) << 20);
    EXPECT_EQ(o.stderr.len(), usize(1) << 20);
    // One foreign byte in either buffer clears this, so it catches streams that were swapped or
    // mixed.
    bool pure = true;
    for (u8 b : o.stdout) pure &= b == 'o';
    for (u8 b : o.stderr) pure &= b == 'e';
    EXPECT_TRUE(pure);
}

TEST(child, streams_one_at_a_time) {
    Command c("/bin/cat");
    c.stdin(Stdio::piped()).stdout(Stdio::piped());
    auto ch = c.spawn();
    ASSERT_TRUE(ch.is_ok());
    Child child = static_cast<decltype(ch)&&>(ch).unwrap_unchecked();
    // stderr was not set, and spawn() lets unset streams be inherited, so the child object has no
    // pipe for it.
    EXPECT_EQ(dbg(child), "Child { stdin: Some(ChildStdin { .. }), stdout: Some(ChildStdout { .. }), stderr: None, .. }"_s);
    EXPECT_TRUE(child.stdin->write_all(Bytes(reinterpret_cast<const u8*>("through cat"), 11)).is_ok());
    auto out = static_cast<Child&&>(child).wait_with_output();  // closes stdin: cat sees end of file
    ASSERT_TRUE(out.is_ok());
    EXPECT_EQ(as_text(out.value().stdout), "through cat"_s);
    EXPECT_EQ(out.value().stderr.len(), usize(0));
    EXPECT_EQ(dbg(out.value()), "Output { status: ExitStatus(unix_wait_status(0)), stdout: \"through cat\", stderr: \"\" }"_s);

    Command e("/bin/sh");
    e.args({OsStr("-c"), OsStr("echo oops >&2; exit 4")}).stderr(Stdio::piped());
    // Only stderr is piped, so wait_with_output() has to cope with a stdout that is not there.
    auto o = e.spawn().unwrap();
    auto res = static_cast<Child&&>(o).wait_with_output();
    ASSERT_TRUE(res.is_ok());
    EXPECT_EQ(as_text(res.value().stderr), "oops\n"_s);
    EXPECT_EQ(res.value().status.code(), Some(4));
    EXPECT_EQ(text(res.value().status), "exit status: 4"_s);

    // Reading a child's output through the Read interface.
    Command r("/bin/echo");
    r.arg("read me").stdout(Stdio::piped());
    Child rc = r.spawn().unwrap();
    Vec<u8> got;
    // The read ends once echo has exited and closed its end of the pipe. Only then is the child
    // waited for.
    EXPECT_TRUE(rc.stdout->read_to_end(got).is_ok());
    EXPECT_EQ(as_text(got), "read me\n"_s);
    EXPECT_TRUE(rc.wait().unwrap().success());

    // A pipe end given to the next command: a two-stage pipeline.
    Command first("/bin/echo");
    first.arg("piped along").stdout(Stdio::piped());
    Child a = first.spawn().unwrap();
    Command second("/bin/cat");
    second.stdin(Stdio::from(static_cast<quor::std::process::ChildStdout&&>(*a.stdout)));
    // Moving the descriptor out leaves the Option still holding an empty shell. Setting it to None
    // makes `a` a child without a stdout.
    a.stdout = None;
    auto o2 = second.output();
    ASSERT_TRUE(o2.is_ok());
    EXPECT_EQ(as_text(o2.value().stdout), "piped along\n"_s);
    EXPECT_TRUE(a.wait().unwrap().success());

    // Bytes that are not UTF-8 show as a list.
    Output raw{quor::std::process::ExitStatus::from_raw(0), Vec<u8>{0xff, 'a'}, Vec<u8>{}};
    // 0xff cannot occur in UTF-8, so the whole stream falls back to numbers. The empty stderr
    // counts as text.
    EXPECT_EQ(dbg(raw), "Output { status: ExitStatus(unix_wait_status(0)), stdout: [255, 97], stderr: \"\" }"_s);
}

TEST(child, a_command_is_reusable_with_a_file_as_its_stream) {
    char path[] = "/tmp/quor-spawn-out-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_TRUE(fd >= 0);
    ::close(fd);
    // Opened for appending, so each run adds to the file and does not write over the one before.
    auto file = quor::std::fs::OpenOptions().append(true).open(cs(path));
    ASSERT_TRUE(file.is_ok());
    Command c("/bin/echo");
    // The command now owns the file and must keep it open after a run, or the second status()
    // would have nowhere to write.
    c.arg("again").stdout(Stdio::from(static_cast<decltype(file)&&>(file).unwrap_unchecked()));
    for (int road = 0; road < 2; ++road) {
        // The hook is added once, at the start of the second round, and stays for both of its
        // runs. Two rounds of two runs give the four lines expected below.
        if (road == 1) general(c);
        for (int i = 0; i < 2; ++i) EXPECT_TRUE(c.status().unwrap().success());
    }
    auto text_read = quor::std::fs::read_to_string(cs(path));
    ASSERT_TRUE(text_read.is_ok());
    EXPECT_EQ(text_read.value().as_str(), "again\nagain\nagain\nagain\n"_s);
    ::unlink(path);
}

TEST(child, try_wait_and_kill) {
    Command c("/bin/cat");
    // cat waits on a stdin that this test keeps open, so it is sure to be still running when
    // try_wait() asks.
    c.stdin(Stdio::piped()).stdout(Stdio::null());
    Child child = c.spawn().unwrap();
    EXPECT_TRUE(child.id() > 0);
    EXPECT_NE(child.id(), quor::std::process::id());
    EXPECT_EQ(quor::std::process::id(), u32(getpid()));
    auto running = child.try_wait();
    ASSERT_TRUE(running.is_ok());
    EXPECT_TRUE(running.value().is_none());
    EXPECT_TRUE(child.kill().is_ok());
    auto st = child.wait();
    ASSERT_TRUE(st.is_ok());
    // SIGKILL cannot be caught or ignored, so the status is exact.
    EXPECT_EQ(text(st.value()), "signal: 9 (SIGKILL)"_s);
    EXPECT_EQ(st.value().signal(), Some(9));
    // Known now: no system call, and no kill of a pid that may be reused.
    EXPECT_EQ(child.try_wait().unwrap(), Some(st.value()));
    EXPECT_EQ(child.wait().unwrap(), st.value());
    // The status is already stored, so the child is known to be dead and the kill is refused with
    // an error of the library's own.
    auto k = child.kill();
    ASSERT_TRUE(k.is_err());
    EXPECT_TRUE(k.error().kind() == ErrorKind::InvalidInput);
    EXPECT_EQ(text(k.error()), "invalid argument: can't kill an exited process"_s);

    // A child that ends by itself: try_wait answers its status.
    Child t = Command("/bin/sh").args({OsStr("-c"), OsStr("exit 7")}).spawn().unwrap();
    Option<quor::std::process::ExitStatus> done;
    // try_wait() does not block, so it is asked again until the shell has exited.
    EXPECT_TRUE(eventually([&] {
        done = t.try_wait().unwrap();
        return done.is_some();
    }));
    // The outer Some says that the child has ended, the inner one that it ended with an exit code.
    EXPECT_EQ(done.map([](auto s) { return s.code(); }), Some(Some(7)));
    // A status learned through try_wait() blocks a later kill just as one from wait() does.
    EXPECT_TRUE(t.kill().is_err());

    // Another waiter reaped it first: the error comes back.
    Child r = Command("/bin/true").spawn().unwrap();
    // Reaps the child directly, past the Child object, which still believes that it has a process
    // to wait for.
    int raw = 0;
    ::waitpid(i32(r.id()), &raw, 0);
    // The kernel has no such child any more, so the wait fails with ECHILD and no status is made
    // up.
    auto lost = r.wait();
    ASSERT_TRUE(lost.is_err());
    EXPECT_EQ(lost.error().raw_os_error(), Some(ECHILD));
    EXPECT_TRUE(r.try_wait().is_err());
}

TEST(child, status_inherits_and_output_nulls_stdin) {
    auto st = Command("/bin/sh").args({OsStr("-c"), OsStr("exit 3")}).status();
    ASSERT_TRUE(st.is_ok());
    EXPECT_EQ(st.value().code(), Some(3));
    EXPECT_TRUE(st.value().exit_ok().is_err());
    // output() gives the child "/dev/null" as stdin.
    auto out = Command("/bin/cat").output();
    ASSERT_TRUE(out.is_ok());
    // With an inherited stdin cat would copy or wait for whatever the test runner has there. From
    // /dev/null it reaches the end at once.
    EXPECT_EQ(out.value().stdout.len(), usize(0));
    EXPECT_TRUE(out.value().status.success());
}

TEST(child, process_descriptors) {
    // A real clone3 where the kernel has it (valgrind does not: it answers
    // ENOSYS and the spawn goes on through fork).
    {
        sp::SpawnProbe probe;
        sp::set_spawn_probe(&probe);
        Command c("/bin/sh");
        c.args({OsStr("-c"), OsStr("exit 5")}).create_pidfd(true);
        auto ch = c.spawn();
        // The probe is taken out as soon as the spawn is done. The road it recorded can still be
        // read afterwards.
        sp::set_spawn_probe(nullptr);
        ASSERT_TRUE(ch.is_ok());
        Child child = static_cast<decltype(ch)&&>(ch).unwrap_unchecked();
        // Whether the kernel has clone3 is not known beforehand, so the checks follow the road
        // that was really taken.
        if (probe.road == sp::SpawnRoad::Clone3) {
            auto fd = quor::std::os::linux::process::ChildExt::pidfd(child);
            ASSERT_TRUE(fd.is_ok());
            EXPECT_TRUE(::fcntl(fd.value().as_raw_fd(), F_GETFD) >= 0);
            auto owned = child.take_pidfd();
            EXPECT_TRUE(owned.is_ok());
            // Taking the descriptor moves it out of the child object, so a later request finds
            // none.
            EXPECT_TRUE(child.pidfd().is_err());
        } else {
            EXPECT_TRUE(probe.road == sp::SpawnRoad::Fork);
        }
        // Waiting gives the exit code on either road, even after the process descriptor was taken
        // away.
        EXPECT_EQ(child.wait().unwrap().code(), Some(5));
    }
    // Without clone3 (ENOSYS): fork, and no descriptor; the probe is not
    // retried afterwards. Run in a child so this process keeps its clone3.
    auto r = run_in_child([] {
        // This probe is never unset. It lives until _exit ends the process, so the library's
        // pointer to it stays good.
        sp::SpawnProbe probe;
        probe.clone3_errno = ENOSYS;
        sp::set_spawn_probe(&probe);
        Command c("/bin/true");
        c.create_pidfd(true);
        Child child = c.spawn().unwrap();
        auto e = child.pidfd();
        bool ok = probe.road == sp::SpawnRoad::Fork && e.is_err() && e.error().kind() == ErrorKind::Uncategorized &&
                  text(e.error()) == "No pidfd was created."_s && child.take_pidfd().is_err() &&
                  child.wait().unwrap().success() && !sp::has_clone3();
        // EPERM (a seccomp filter, say) falls back the same way but keeps trying clone3.
        _exit(ok ? 0 : 1);
    });
    EXPECT_EQ(r.exit_code, 0);
    {
        sp::SpawnProbe probe;
        probe.clone3_errno = EPERM;
        sp::set_spawn_probe(&probe);
        Command c("/bin/true");
        auto st = c.create_pidfd(true).status();
        sp::set_spawn_probe(nullptr);
        EXPECT_TRUE(probe.road == sp::SpawnRoad::Fork);
        EXPECT_TRUE(st.is_ok());
    }
    {
        // Any other clone3 error is the spawn's error; no child exists.
        sp::SpawnProbe probe;
        probe.clone3_errno = EAGAIN;
        sp::set_spawn_probe(&probe);
        // Asked before the spawn. Where clone3 is already known to be missing, the injected error
        // plays no part, so nothing is claimed about the result.
        const bool had = sp::has_clone3();
        auto st = Command("/bin/true").create_pidfd(true).status();
        sp::set_spawn_probe(nullptr);
        if (had) {
            ASSERT_TRUE(st.is_err());
            EXPECT_EQ(st.error().raw_os_error(), Some(EAGAIN));
        }
    }
}

TEST(child, exec_replaces_the_process) {
    auto r = run_in_child([] {
        // A successful exec does not return, so the output and the exit code 0 below are echo's
        // own. A return would end in 99.
        io::Error e = Command("/bin/echo").arg("from exec").exec();
        (void)e;
        _exit(99);
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_text, "from exec\n"_s);
    auto f = run_in_child([] {
        Command missing("/nonexistent/prog");
        // The same operation through the extension interface. On failure the caller is still there
        // and holds the error, which 3 or 4 reports to the test.
        io::Error e = quor::std::os::unix::process::CommandExt::exec(missing);
        _exit(e.kind() == ErrorKind::NotFound ? 3 : 4);
    });
    EXPECT_EQ(f.exit_code, 3);
}

TEST(spawn, many_threads_while_the_environment_changes) {
    const int rounds = under_valgrind() ? 3 : 8;
    bool stop = false;
    // Each thread counts in its own slot, so plain integers need no lock. They are read only after
    // the scope has waited for all its threads.
    int failures[8] = {};
    quor::std::thread::scope([&](const quor::std::thread::Scope& s) {
        s.spawn([&] {
            for (u32 i = 0; !__atomic_load_n(&stop, __ATOMIC_RELAXED); ++i) {
                // Sixteen names in turn are set and removed, so the environment keeps changing
                // while others copy it.
                String name = quor::format("QUOR_CHURN_{}"_f, i % 16);
                quor::std::env::set_var(name.as_str(), "x");
                quor::std::env::remove_var(name.as_str());
                // Lets the spawners in between: under valgrind, which runs one
                // thread at a time, a loop that never blocks starves them.
                quor::std::thread::yield_now();
            }
        });
        Vec<quor::std::thread::ScopedJoinHandle<Unit>> spawners;
        for (int t = 0; t < 8; ++t) {
            // `t` is copied because the loop changes it while the thread runs. The variables taken
            // by reference outlive the scope.
            spawners.push(s.spawn([&, t] {
                for (int i = 0; i < rounds; ++i) {
                    String want = quor::format("{}-{}"_f, t, i);
                    Command c("/bin/sh");
                    // Setting a variable makes the spawn build a new environment from the
                    // parent's, which is the very data that the first thread keeps changing.
                    c.args({OsStr("-c"), OsStr("echo $QUOR_T")}).env("QUOR_T", want.as_str());
                    // Thread 2 takes the fast road in round 0 and the general one in round 1,
                    // thread 3 the other way round, so both roads run side by side.
                    if ((t + i) % 2 == 1) general(c);
                    auto out = c.output();
                    // The text differs for each thread and round, such as "3-5", so output that
                    // came from another thread's child would be noticed.
                    if (out.is_err() || as_text(out.value().stdout) != quor::format("{}\n"_f, want.as_str()).as_str())
                        ++failures[t];
                }
            }));
        }
        for (auto& h : spawners) EXPECT_TRUE(static_cast<quor::std::thread::ScopedJoinHandle<Unit>&&>(h).join().is_ok());
        // Set only after the spawners are joined, so the environment changes up to the last spawn.
        // Without it the first thread would loop on and the scope could not end.
        __atomic_store_n(&stop, true, __ATOMIC_RELAXED);
    });
    for (int f : failures) EXPECT_EQ(f, 0);
}

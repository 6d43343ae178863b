// The command model without spawning: program kinds, arguments, the
// record of environment changes, stream choices, read-back and debug forms.
#include "harness.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <quor/alloc/fmt.hpp>
#include <quor/std/process/command.hpp>

using namespace quor;
using namespace quor::test;
using quor::std::process::Command;
using quor::std::process::Stdio;
namespace sp = quor::std::sys::unix::process;

namespace {
// Gives a value's debug form as text. Types that a test cannot compare directly, such as the
// iterator from get_envs(), are checked through this string.
template <class T>
String dbg(const T& v) {
    return quor::format("{:?}"_f, v);
}
template <class T>
String pretty(const T& v) {
    return quor::format("{:#?}"_f, v);
}
// Takes the length explicitly because the tests pass strings with zero bytes inside: os("a\0b", 3)
// keeps all three bytes, where strlen would stop after one.
OsStr os(const char* s, usize n) { return OsStr::from_bytes(Bytes(reinterpret_cast<const u8*>(s), n)); }
}  // namespace

TEST(command, program_kinds) {
    struct Case {
        Str name;
        sp::ProgramKind kind;
    };
    const Case cases[] = {
        {"", sp::ProgramKind::PathLookup},       {"ls", sp::ProgramKind::PathLookup},
        {"./a", sp::ProgramKind::Relative},      {"a/b", sp::ProgramKind::Relative},
        {"/bin/ls", sp::ProgramKind::Absolute}, {"/", sp::ProgramKind::Absolute},
    };
    // The slashes decide: a leading one means Absolute, one further on means Relative, none means
    // PathLookup, and that includes the empty name.
    for (const Case& c : cases) EXPECT_EQ(dbg(Command(c.name).as_inner().get_program_kind()), dbg(c.kind));
    // Both sides of the loop's comparison come from the same formatter, so this literal is what
    // pins the spelling.
    EXPECT_EQ(dbg(sp::ProgramKind::Relative), "Relative"_s);
}

TEST(command, arguments_and_argv_stay_in_step) {
    Command c("prog");
    // Arguments are added one at a time, from a list and from a vector of String. The empty one
    // must keep a slot of its own in argv.
    c.arg("a").args({OsStr("b"), OsStr("")});
    Vec<String> more{String::from("c")};
    c.args(more);
    const char* const* argv = c.as_inner().argv();
    const char* want[] = {"prog", "a", "b", "", "c"};
    for (usize i = 0; i < 5; ++i) EXPECT_EQ(Str::from_utf8_unchecked(argv[i], __builtin_strlen(argv[i])), Str::from_utf8_unchecked(want[i], __builtin_strlen(want[i])));
    // An exec call finds the end of argv by its null pointer, so the slot after the five strings
    // has to hold one.
    EXPECT_TRUE(argv[5] == nullptr);

    auto args = c.get_args();
    // The program name sits in argv[0] and is not an argument, so five strings give four
    // arguments.
    EXPECT_EQ(args.len(), usize(4));
    EXPECT_EQ(dbg(args), "CommandArgs { inner: [\"a\", \"b\", \"\", \"c\"] }"_s);
    // The iterator can be eaten from both ends. One taken from the back and one from the front
    // leave 4 - 2 = 2.
    EXPECT_EQ(args.next_back(), Some(OsStr("c")));
    EXPECT_EQ(args.next(), Some(OsStr("a")));
    EXPECT_EQ(args.len(), usize(2));
    usize n = 0;
    for (OsStr a : c.get_args()) n += a.len() + 1;
    EXPECT_EQ(n, usize(7));  // "a" "b" "" "c", each plus one

    // arg0 changes what the child sees, not what runs.
    c.arg0("shown");
    EXPECT_EQ(c.get_program(), OsStr("prog"));
    // Only argv[0] is replaced. The program to run and the argument count stay as they were.
    EXPECT_EQ(Str::from_utf8_unchecked(c.as_inner().argv()[0], 5), "shown"_s);
    EXPECT_EQ(c.get_args().len(), usize(4));
}

TEST(command, a_zero_byte_is_remembered_not_fatal) {
    // The builder calls return no Result, so a string with a zero byte is swapped for a
    // placeholder and a flag is raised. The spawn tests show the error coming out of spawn().
    Command c(os("a\0b", 3));
    EXPECT_TRUE(c.as_inner().saw_nul());
    EXPECT_EQ(c.get_program(), OsStr("<string-with-nul>"));
    Command d("ok");
    d.arg(os("x\0", 2));
    EXPECT_TRUE(d.as_inner().saw_nul());
    EXPECT_EQ(dbg(d), "\"ok\" \"<string-with-nul>\""_s);
    Command e("ok");
    e.current_dir(Path(os("/t\0", 3)));
    EXPECT_TRUE(e.as_inner().saw_nul());
    Command f("ok");
    EXPECT_FALSE(f.as_inner().saw_nul());
}

TEST(command, environment_changes) {
    Command c("p");
    EXPECT_TRUE(c.as_inner().env().is_unchanged());
    // The last change to a name wins, so A ends as a removal. C was not set here but is still
    // recorded, because the parent's environment may hold it. Entries come out sorted by name, not
    // in call order.
    c.env("B", "2").env("A", "1").env_remove("A").env_remove("C");
    EXPECT_EQ(dbg(c.get_envs()), "CommandEnvs { iter: [(\"A\", None), (\"B\", Some(\"2\")), (\"C\", None)] }"_s);
    EXPECT_EQ(c.get_envs().len(), usize(3));
    EXPECT_FALSE(c.as_inner().env().have_changed_path());
    c.env("path", "/x");  // names are case-sensitive
    EXPECT_FALSE(c.as_inner().env().have_changed_path());
    // Removing PATH counts as changing it, just as setting it would.
    c.env_remove("PATH");
    EXPECT_TRUE(c.as_inner().env().have_changed_path());

    // After a clear, a removal forgets the record instead.
    Command d("p");
    // The clear drops A. From then on nothing is inherited, so removing C deletes its entry and
    // removing D records nothing, which leaves B alone.
    d.env("A", "1").env_clear().env("B", "2").env("C", "3").env_remove("C").env_remove("D");
    EXPECT_EQ(dbg(d.get_envs()), "CommandEnvs { iter: [(\"B\", Some(\"2\"))] }"_s);
    // No call here names PATH. The clear alone counts, since it takes the parent's PATH away.
    EXPECT_TRUE(d.as_inner().env().have_changed_path());
    EXPECT_FALSE(d.as_inner().env().is_unchanged());
    EXPECT_EQ(dbg(d.as_inner().env()), "CommandEnv { clear: true, vars: {\"B\": Some(\"2\")} }"_s);
    for (auto e : d.get_envs()) {
        EXPECT_EQ(e.key, OsStr("B"));
        EXPECT_EQ(e.value, Some(OsStr("2")));
    }
}

TEST(command, captured_environment) {
    ::setenv("QUOR_CMD_KEEP", "k", 1);
    ::setenv("QUOR_CMD_DROP", "d", 1);
    Command c("p");
    c.env("QUOR_CMD_NEW", "n").env_remove("QUOR_CMD_DROP").env("QUOR_CMD_KEEP", "over");
    // Needs mutable access because capturing can raise the zero-byte flag, as the case of Z below
    // shows.
    auto envp = c.as_inner_mut().capture_env();
    ASSERT_TRUE(envp.is_some());
    bool keep = false, drop = false, added = false;
    usize count = 0;
    // Walks to the null pointer and counts on its own, which proves that len() leaves the
    // terminator out.
    for (const char* const* p = envp->as_ptr(); *p != nullptr; ++p, ++count) {
        Str e = Str::from_utf8_unchecked(*p, __builtin_strlen(*p));
        keep |= e == "QUOR_CMD_KEEP=over"_s;
        drop |= contains(e, "QUOR_CMD_DROP");
        added |= e == "QUOR_CMD_NEW=n"_s;
    }
    EXPECT_EQ(count, envp->len());
    EXPECT_TRUE(keep && added && !drop);

    // A changed entry with a zero byte is left out and remembered.
    Command z("p");
    z.env("Z", os("a\0b", 3)).env("Y", "ok");
    auto zp = z.as_inner_mut().capture_env();
    EXPECT_TRUE(z.as_inner().saw_nul());
    Command u("p");
    // None means that nothing was changed and the parent's environment applies as it is. A cleared
    // environment is different: it is Some, with no entries but still a terminator.
    EXPECT_TRUE(u.as_inner_mut().capture_env().is_none());
    Command cl("p");
    cl.env_clear();
    auto empty = cl.as_inner_mut().capture_env();
    ASSERT_TRUE(empty.is_some());
    EXPECT_EQ(empty->len(), usize(0));
    EXPECT_TRUE(empty->as_ptr()[0] == nullptr);
    ::unsetenv("QUOR_CMD_KEEP");
    ::unsetenv("QUOR_CMD_DROP");
}

TEST(command, read_back) {
    Command c("/bin/ls");
    EXPECT_TRUE(c.get_current_dir().is_none());
    c.current_dir("/tmp");
    EXPECT_EQ(c.get_current_dir().map([](Path p) { return p.as_os_str(); }), Some(OsStr("/tmp")));
    EXPECT_EQ(c.get_program(), OsStr("/bin/ls"));
}

TEST(command, debug_forms) {
    Command c("ls");
    c.arg("-l");
    EXPECT_EQ(dbg(c), "\"ls\" \"-l\""_s);
    // The short form reads like a shell line. The removal of R leaves no trace in it, and the
    // quote inside B's value is escaped.
    c.current_dir("/tmp").env("A", "1").env_remove("R").env("B", "x\"y");
    EXPECT_EQ(dbg(c), "cd \"/tmp\" && A=\"1\" B=\"x\\\"y\" \"ls\" \"-l\""_s);
    c.arg0("shown");
    // Once argv[0] differs from the program, the real program is shown in brackets before it.
    EXPECT_EQ(dbg(c), "cd \"/tmp\" && A=\"1\" B=\"x\\\"y\" [\"ls\"] \"shown\" \"-l\""_s);

    Command p("ls");
    // The long form leaves out what was not set, but prints create_pidfd even when false. Its args
    // are the whole argv, program name included.
    EXPECT_EQ(pretty(p), "Command {\n    program: \"ls\",\n    args: [\n        \"ls\",\n    ],\n    create_pidfd: false,\n}"_s);
    // Fields are printed in a fixed order: env comes before uid although env_clear() is called
    // last.
    p.uid(5).gid(6).groups({7, 8}).process_group(0).stdout(Stdio::null()).create_pidfd(true).env_clear();
    EXPECT_EQ(pretty(p),
              "Command {\n    program: \"ls\",\n    args: [\n        \"ls\",\n    ],\n"
              "    env: CommandEnv {\n        clear: true,\n        vars: {},\n    },\n"
              "    uid: 5,\n    gid: 6,\n    groups: [\n        7,\n        8,\n    ],\n"
              "    stdout: Null,\n    pgroup: 0,\n    create_pidfd: true,\n}"_s);

    EXPECT_EQ(dbg(Stdio::piped()), "Stdio { .. }"_s);
    EXPECT_EQ(dbg(sp::Stdio::Inherit()), "Inherit"_s);
    EXPECT_EQ(dbg(sp::Stdio::MakePipe()), "MakePipe"_s);
    // The number that open returns is not known beforehand, so the expected text is built from it.
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(dbg(sp::Stdio::Fd(sp::process_common::FileDesc::from_raw_fd(fd))), quor::format("Fd(FileDesc(OwnedFd {{ fd: {} }}))"_f, fd));
}

TEST(command, stream_setup) {
    namespace pc = sp::process_common;
    // A standard descriptor given as a stream is copied above 2 for the child.
    {
        // Fd(2) itself: taken over by a command, then handed back.
        pc::Stdio s = pc::Stdio::Fd(pc::FileDesc::from_raw_fd(2));
        auto r = pc::to_child_stdio(s, false);
        ASSERT_TRUE(r.is_ok());
        EXPECT_TRUE(r.value().first.kind() == pc::ChildStdio::Kind::Owned);
        EXPECT_TRUE(r.value().first.fd() >= 3);
        (void)static_cast<pc::FileDesc&&>(const_cast<pc::FileDesc&>(*s.fd())).into_raw_fd();  // 2 stays open
    }
    // Defaults: stdin is Null unless needed; pipes go the right way.
    {
        Command c("p");
        // The first argument is the choice for streams that were not set, the second says whether
        // an unset stdin is needed. The answer pairs the parent's ends with the child's.
        auto io = c.as_inner().setup_io(pc::Stdio::Kind::MakePipe, false);
        ASSERT_TRUE(io.is_ok());
        auto& [ours, theirs] = io.value();
        EXPECT_TRUE(ours.stdin.is_none());
        ASSERT_TRUE(ours.stdout.is_some() && ours.stderr.is_some());
        EXPECT_TRUE(theirs.stdin.kind() == pc::ChildStdio::Kind::Owned);
        EXPECT_EQ(::fcntl(theirs.stdin.fd(), F_GETFL) & O_ACCMODE, O_RDONLY);
        // The child's end is close-on-exec too: the copy that dup2 puts on descriptor 1 does not
        // carry the flag, so only the spare one disappears at exec.
        EXPECT_EQ(::fcntl(theirs.stdout.fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        // The child's stdout end is writable, ours readable.
        EXPECT_EQ(::write(theirs.stdout.fd(), "x", 1), 1);
        u8 b = 0;
        EXPECT_EQ(::read(ours.stdout->as_raw_fd(), &b, 1), 1);
    }
    {
        Command c("p");
        c.stdout(Stdio::null());
        // The explicit Null for stdout wins over the Inherit default, which still applies to stdin
        // and stderr.
        auto io = c.as_inner().setup_io(pc::Stdio::Kind::Inherit, true);
        ASSERT_TRUE(io.is_ok());
        auto& [ours, theirs] = io.value();
        EXPECT_TRUE(theirs.stdin.kind() == pc::ChildStdio::Kind::Inherit);
        // An inherited stream has no descriptor of its own, which shows as -1.
        EXPECT_TRUE(theirs.stdin.fd() == -1);
        EXPECT_EQ(::fcntl(theirs.stdout.fd(), F_GETFL) & O_ACCMODE, O_WRONLY);
        EXPECT_TRUE(ours.stdout.is_none());
    }
}

// Spawning a command: the posix_spawnp road when the C library can do all
// the command asks, otherwise fork (or clone3 for a process descriptor),
// the child sequence and execvp, with failures reported over a
// close-on-exec pipe. Waiting for and killing the child.
#include <quor/std/sys/unix/process/process_common.hpp>
#include <quor/std/sys/unix/process/process_inner.hpp>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <quor/core/str/table.hpp>
#include <quor/std/panic.hpp>
#include <quor/std/sys/unix/mod.hpp>
#include <quor/std/sys/unix/os.hpp>

extern "C" char** environ;
// Weak: a C library without it leaves the address null, and a command with
// a working directory then takes the general road.
extern "C" int posix_spawn_file_actions_addchdir_np(posix_spawn_file_actions_t*, const char*) __attribute__((weak));

namespace quor::std::sys::unix::process {

namespace {

constinit thread_local SpawnProbe* SPAWN_PROBE = nullptr;
// Cleared by the first ENOSYS; several threads may clear it at once.
constinit bool HAS_CLONE3 = true;
// Set by the child of a spawn in its own copy of memory; never in the parent.
constinit bool IN_SPAWN_CHILD = false;

void record_road(SpawnRoad road) {
    if (SpawnProbe* p = SPAWN_PROBE) [[unlikely]]
        p->road = road;
}

constexpr u8 NOEX[4] = {'N', 'O', 'E', 'X'};
constexpr io::SimpleMessage NUL_IN_COMMAND =
    io::SimpleMessage::new_(io::ErrorKind::InvalidInput, "nul byte found in provided data");

}  // namespace

SpawnProbe* set_spawn_probe(SpawnProbe* probe) {
    SpawnProbe* old = SPAWN_PROBE;
    SPAWN_PROBE = probe;
    return old;
}

bool has_clone3() { return __atomic_load_n(&HAS_CLONE3, __ATOMIC_RELAXED); }

bool in_spawn_child() { return IN_SPAWN_CHILD; }

void abort_spawn_child() {
    // The kernel's form of struct sigaction; SIG_DFL needs no restorer.
    struct KernelSigaction {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)();
        u64 mask;
    } dfl{SIG_DFL, 0, nullptr, 0};
    const u64 abrt = u64(1) << (SIGABRT - 1);
    (void)::syscall(SYS_rt_sigaction, SIGABRT, &dfl, nullptr, sizeof(u64));
    (void)::syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &abrt, nullptr, sizeof(u64));
    (void)::syscall(SYS_tgkill, ::syscall(SYS_getpid), ::syscall(SYS_gettid), SIGABRT);
    ::syscall(SYS_exit_group, 127);
    __builtin_unreachable();
}

// ---- the child sequence ------------------------------------------------
//
// Runs between fork and exec: only async-signal-safe calls, no allocation,
// no lock. In a child made by raw clone3 the C library has not updated its
// own bookkeeping (cached thread id, thread list), so the credential calls
// go straight to the kernel there: the C library's setuid would signal the
// parent's threads to change theirs too. The child has one thread, so a
// per-thread call is a per-process one.

namespace {

struct ChildFailure {
    io::Error error;
};

/// Whether to make the credential calls as raw system calls.
enum class Creds : u8 { Libc, Raw };

long set_groups(Creds c, usize n, const u32* list) {
    if (c == Creds::Raw) return ::syscall(SYS_setgroups, n, list);
    return ::setgroups(n, reinterpret_cast<const gid_t*>(list));
}
long set_gid(Creds c, u32 id) { return c == Creds::Raw ? ::syscall(SYS_setgid, id) : ::setgid(id); }
long set_uid(Creds c, u32 id) { return c == Creds::Raw ? ::syscall(SYS_setuid, id) : ::setuid(id); }

io::Result<Unit> check(long r) {
    if (r == -1) return Err(io::Error::last_os_error());
    return Ok();
}

/// The child sequence; returns only with the error of the first step that failed.
io::Error do_exec(process_common::Command& cmd, ChildPipes& pipes, const char* const* envp, Creds creds) {
    auto steps = [&]() -> io::Result<Unit> {
        const ::quor::std::os::fd::RawFd fds[3] = {pipes.stdin.fd(), pipes.stdout.fd(), pipes.stderr.fd()};
        for (int target = 0; target < 3; ++target) {
            if (fds[target] < 0) continue;
            QUOR_TRY(cvt_r([&] { return ::dup2(fds[target], target); }));
        }
        if (const Vec<u32>* groups = cmd.get_groups()) QUOR_TRY(check(set_groups(creds, groups->len(), groups->as_ptr())));
        if (auto gid = cmd.get_gid(); gid.is_some()) QUOR_TRY(check(set_gid(creds, *gid)));
        if (auto uid = cmd.get_uid(); uid.is_some()) {
            // Giving up root: drop the supplementary groups too, unless the
            // command chose them.
            if (::getuid() == 0 && cmd.get_groups() == nullptr) QUOR_TRY(check(set_groups(creds, 0, nullptr)));
            QUOR_TRY(check(set_uid(creds, *uid)));
        }
        if (const auto* cwd = cmd.get_cwd()) QUOR_TRY(cvt(::chdir(cwd->as_ptr())));
        if (auto pg = cmd.get_pgroup(); pg.is_some()) QUOR_TRY(cvt(::setpgid(0, *pg)));
        if (!sigpipe_attr_specified()) {
            if (::signal(SIGPIPE, SIG_DFL) == SIG_ERR) return Err(io::Error::last_os_error());
        }
        for (PreExec& hook : cmd.closures()) QUOR_TRY(hook());
        return Ok();
    };
    auto r = steps();
    if (r.is_err()) return static_cast<decltype(r)&&>(r).unwrap_err_unchecked();

    char** saved = environ;
    if (envp != nullptr) environ = const_cast<char**>(envp);
    ::execvp(cmd.get_program_cstr().as_ptr(), const_cast<char* const*>(cmd.argv()));
    io::Error e = io::Error::last_os_error();
    environ = saved;
    pipes.stdin.close_owned();
    pipes.stdout.close_owned();
    pipes.stderr.close_owned();
    return e;
}

/// The child after fork or clone3: never returns.
[[noreturn]] void run_child(process_common::Command& cmd, ChildPipes& pipes, const char* const* envp, int report_rd,
                            int report_wr, Creds creds) {
    IN_SPAWN_CHILD = true;
    panic::always_abort();
    ::close(report_rd);
    // The error is kept as it is, never dropped: its destructor may free,
    // and the child must not touch the allocator.
    union Slot {
        io::Error error;
        Slot() {}
        ~Slot() {}
    } slot;
    new (&slot.error) io::Error(do_exec(cmd, pipes, envp, creds));
    u32 code = u32(slot.error.raw_os_error().unwrap_or(EINVAL));
    const u8 bytes[8] = {u8(code >> 24), u8(code >> 16), u8(code >> 8), u8(code), NOEX[0], NOEX[1], NOEX[2], NOEX[3]};
    if (::write(report_wr, bytes, 8) != 8) {
        static constexpr char MSG[] = "fatal runtime error: assertion failed: output.write(&bytes).is_ok()\n";
        (void)!::write(2, MSG, sizeof MSG - 1);
        abort_spawn_child();
    }
    ::_exit(1);
}

// ---- the fast road -----------------------------------------------------

bool fast_road_allowed(const process_common::Command& cmd) {
    if (cmd.get_gid().is_some() || cmd.get_uid().is_some()) return false;
    // posix_spawnp would search the parent's PATH, not the child's.
    if (cmd.env().have_changed_path() && cmd.get_program_kind() == ProgramKind::PathLookup) return false;
    if (cmd.closure_count() != 0 || cmd.get_groups() != nullptr || cmd.get_create_pidfd()) return false;
    if (cmd.get_cwd() != nullptr && posix_spawn_file_actions_addchdir_np == nullptr) return false;
    return true;
}

/// Destroys the spawn attributes and file actions on every path.
struct SpawnGuard {
    posix_spawnattr_t attrs;
    posix_spawn_file_actions_t actions;
    bool have_attrs = false;
    bool have_actions = false;
    ~SpawnGuard() {
        if (have_actions) posix_spawn_file_actions_destroy(&actions);
        if (have_attrs) posix_spawnattr_destroy(&attrs);
    }
};

io::Result<i32> posix_spawn_road(const process_common::Command& cmd, const ChildPipes& pipes, const CStringArray* envp) {
    SpawnGuard g;
    QUOR_TRY(cvt_nz(posix_spawnattr_init(&g.attrs)));
    g.have_attrs = true;
    QUOR_TRY(cvt_nz(posix_spawn_file_actions_init(&g.actions)));
    g.have_actions = true;

    const ::quor::std::os::fd::RawFd fds[3] = {pipes.stdin.fd(), pipes.stdout.fd(), pipes.stderr.fd()};
    for (int target = 0; target < 3; ++target)
        if (fds[target] >= 0) QUOR_TRY(cvt_nz(posix_spawn_file_actions_adddup2(&g.actions, fds[target], target)));
    if (const auto* cwd = cmd.get_cwd()) QUOR_TRY(cvt_nz(posix_spawn_file_actions_addchdir_np(&g.actions, cwd->as_ptr())));

    short flags = 0;
    if (auto pg = cmd.get_pgroup(); pg.is_some()) {
        QUOR_TRY(cvt_nz(posix_spawnattr_setpgroup(&g.attrs, *pg)));
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    // The signal mask stays the parent's.
    if (!sigpipe_attr_specified()) {
        sigset_t set;
        QUOR_TRY(cvt(sigemptyset(&set)));
        QUOR_TRY(cvt(sigaddset(&set, SIGPIPE)));
        QUOR_TRY(cvt_nz(posix_spawnattr_setsigdefault(&g.attrs, &set)));
        flags |= POSIX_SPAWN_SETSIGDEF;
    }
    QUOR_TRY(cvt_nz(posix_spawnattr_setflags(&g.attrs, flags)));

    pid_t pid;
    int r;
    {
        auto env_guard = os::env_read_lock();
        char* const* env = envp != nullptr ? const_cast<char* const*>(envp->as_ptr()) : environ;
        r = posix_spawnp(&pid, cmd.get_program_cstr().as_ptr(), &g.actions, &g.attrs,
                         const_cast<char* const*>(cmd.argv()), env);
    }
    QUOR_TRY(cvt_nz(r));
    return Ok(i32(pid));
}

// ---- the general road --------------------------------------------------

/// The clone3 argument record (struct clone_args, 88 bytes).
struct CloneArgs {
    u64 flags;
    u64 pidfd;
    u64 child_tid;
    u64 parent_tid;
    u64 exit_signal;
    u64 stack;
    u64 stack_size;
    u64 tls;
    u64 set_tid;
    u64 set_tid_size;
    u64 cgroup;
};
static_assert(sizeof(CloneArgs) == 88);
constexpr u64 CLONE_PIDFD_FLAG = 0x1000;
constexpr long SYS_CLONE3 = 435;

/// clone3 with CLONE_PIDFD; -1 with errno on failure.
long clone3_pidfd(i32* pidfd) {
    if (SpawnProbe* p = SPAWN_PROBE; p != nullptr && p->clone3_errno != 0) [[unlikely]] {
        errno = p->clone3_errno;
        p->clone3_errno = 0;
        return -1;
    }
    CloneArgs args{};
    args.flags = CLONE_PIDFD_FLAG;
    args.pidfd = reinterpret_cast<u64>(pidfd);
    args.exit_signal = SIGCHLD;
    return ::syscall(SYS_CLONE3, &args, sizeof args);
}

/// Waits for a child whose start failed; the spawn's answer follows.
void reap(Process& p) {
    if (p.wait().is_err()) core::panicking::panic("wait() should either return Ok or panic");
}

}  // namespace

namespace process_common {

io::Result<::std::pair<Process, StdioPipes>> Command::spawn(Stdio::Kind default_kind, bool needs_stdin) {
    using R = ::std::pair<Process, StdioPipes>;
    Option<CStringArray> envp = capture_env();
    if (saw_nul_) return Err(io::Error::from_static_message(NUL_IN_COMMAND));
    auto [ours, theirs] = QUOR_TRY(setup_io(default_kind, needs_stdin));
    const CStringArray* env = envp.is_some() ? &*envp : nullptr;

    if (fast_road_allowed(*this)) {
        // `theirs` closes the Owned descriptors when it goes, on both outcomes.
        record_road(SpawnRoad::PosixSpawn);
        i32 pid = QUOR_TRY(posix_spawn_road(*this, theirs, env));
        return Ok(R(Process(pid, -1), static_cast<StdioPipes&&>(ours)));
    }

    auto [report_rd, report_wr] = QUOR_TRY(pipe::anon_pipe());
    const int rd = report_rd.as_raw_fd();
    const int wr = report_wr.as_raw_fd();
    const char* const* child_env = env != nullptr ? env->as_ptr() : nullptr;

    i32 pidfd = -1;
    long pid = -1;
    {
        auto env_guard = os::env_read_lock();
        bool forked = false;
        if (create_pidfd_ && has_clone3()) {
            pid = clone3_pidfd(&pidfd);
            if (pid >= 0) {
                forked = true;
                if (pid > 0) record_road(SpawnRoad::Clone3);
                if (pid == 0) run_child(*this, theirs, child_env, rd, wr, Creds::Raw);
            } else {
                int e = errno;
                if (e == ENOSYS)
                    __atomic_store_n(&HAS_CLONE3, false, __ATOMIC_RELAXED);
                else if (e != EPERM)
                    return Err(io::Error::from_raw_os_error(e));
                pidfd = -1;
            }
        }
        if (!forked) {
            record_road(SpawnRoad::Fork);
            pid = ::fork();
            if (pid < 0) return Err(io::Error::last_os_error());
            if (pid == 0) run_child(*this, theirs, child_env, rd, wr, Creds::Raw);
        }
    }
    { pipe::AnonPipe gone = static_cast<pipe::AnonPipe&&>(report_wr); }
    // The child has its copies now.
    { ChildPipes gone = static_cast<ChildPipes&&>(theirs); }
    Process p(i32(pid), pidfd);

    u8 bytes[8];
    for (;;) {
        auto r = report_rd.read(Slice<u8>(bytes, 8));
        if (r.is_err()) {
            if (r.error().kind() == io::ErrorKind::Interrupted) continue;
            reap(p);
            const io::Error& e = r.error();
            core::panicking::panic_fmt(core::fmt::format_args("the CLOEXEC pipe failed: {:?}"_f, e).get());
        }
        usize n = r.value();
        if (n == 0) return Ok(R(static_cast<Process&&>(p), static_cast<StdioPipes&&>(ours)));
        if (n == 8) {
            if (Bytes(bytes + 4, 4) != Bytes(NOEX, 4)) {
                Bytes all(bytes, 8);
                core::panicking::panic_fmt(
                    core::fmt::format_args("Validation on the CLOEXEC pipe failed: {:?}"_f, all).get());
            }
            i32 code = i32((u32(bytes[0]) << 24) | (u32(bytes[1]) << 16) | (u32(bytes[2]) << 8) | u32(bytes[3]));
            reap(p);
            return Err(io::Error::from_raw_os_error(code));
        }
        reap(p);
        core::panicking::panic("short read on the CLOEXEC pipe");
    }
}

io::Error Command::exec(Stdio::Kind default_kind) {
    Option<CStringArray> envp = capture_env();
    if (saw_nul_) return io::Error::from_static_message(NUL_IN_COMMAND);
    auto io = setup_io(default_kind, true);
    if (io.is_err()) return static_cast<decltype(io)&&>(io).unwrap_err_unchecked();
    ChildPipes theirs = static_cast<ChildPipes&&>(io.value().second);
    auto env_guard = os::env_read_lock();
    return do_exec(*this, theirs, envp.is_some() ? envp->as_ptr() : nullptr, Creds::Libc);
}

}  // namespace process_common

// ---- the child as the parent sees it -----------------------------------

namespace process_inner {

Process& Process::operator=(Process&& o) noexcept {
    if (this != &o) {
        if (pidfd_ >= 0) ::close(pidfd_);
        pid_ = o.pid_;
        status_ = o.status_;
        pidfd_ = o.pidfd_;
        o.pidfd_ = -1;
    }
    return *this;
}

Process::~Process() {
    if (pidfd_ >= 0) ::close(pidfd_);
}

namespace {
constexpr io::SimpleMessage KILL_EXITED =
    io::SimpleMessage::new_(io::ErrorKind::InvalidInput, "invalid argument: can't kill an exited process");
}

io::Result<Unit> Process::kill() {
    // Once reaped, the pid may belong to somebody else.
    if (status_.is_some()) return Err(io::Error::from_static_message(KILL_EXITED));
    QUOR_TRY(cvt(::kill(pid_, SIGKILL)));
    return Ok();
}

io::Result<ExitStatus> Process::wait() {
    if (status_.is_some()) return Ok(*status_);
    int status = 0;
    QUOR_TRY(cvt_r([&] { return ::waitpid(pid_, &status, 0); }));
    status_ = Some(ExitStatus(status));
    return Ok(ExitStatus(status));
}

io::Result<Option<ExitStatus>> Process::try_wait() {
    if (status_.is_some()) return Ok(Some(*status_));
    int status = 0;
    pid_t r = QUOR_TRY(cvt(::waitpid(pid_, &status, WNOHANG)));
    if (r == 0) return Ok(Option<ExitStatus>(None));
    status_ = Some(ExitStatus(status));
    return Ok(Some(ExitStatus(status)));
}

Str signal_suffix(i32 signal) {
    static constexpr Str NAMES[32] = {
        "",            " (SIGHUP)",  " (SIGINT)",   " (SIGQUIT)",  " (SIGILL)",    " (SIGTRAP)", " (SIGABRT)",
        " (SIGBUS)",   " (SIGFPE)",  " (SIGKILL)",  " (SIGUSR1)",  " (SIGSEGV)",   " (SIGUSR2)", " (SIGPIPE)",
        " (SIGALRM)",  " (SIGTERM)", " (SIGSTKFLT)", " (SIGCHLD)", " (SIGCONT)",   " (SIGSTOP)", " (SIGTSTP)",
        " (SIGTTIN)",  " (SIGTTOU)", " (SIGURG)",   " (SIGXCPU)",  " (SIGXFSZ)",   " (SIGVTALRM)", " (SIGPROF)",
        " (SIGWINCH)", " (SIGIO)",   " (SIGPWR)",   " (SIGSYS)",
    };
    if (signal < 1 || signal > 31) return "";
    return core::str::STR_TABLE<NAMES>[usize(signal)];
}

}  // namespace process_inner

}  // namespace quor::std::sys::unix::process

namespace quor::core::fmt {

Result Display<std::sys::unix::process::ExitStatus>::fmt(const std::sys::unix::process::ExitStatus& s, Formatter& f) {
    using std::sys::unix::process::process_inner::signal_suffix;
    if (auto code = s.code(); code.is_some()) {
        const i32 c = *code;
        return f.write_fmt(format_args("exit status: {}"_f, c).get());
    }
    if (auto sig = s.signal(); sig.is_some()) {
        const i32 n = *sig;
        const Str suffix = signal_suffix(n);
        const Str core = s.core_dumped() ? Str(" (core dumped)") : Str("");
        return f.write_fmt(format_args("signal: {}{}{}"_f, n, suffix, core).get());
    }
    if (auto sig = s.stopped_signal(); sig.is_some()) {
        const i32 n = *sig;
        const Str suffix = signal_suffix(n);
        return f.write_fmt(format_args("stopped (not terminated) by signal: {}{}"_f, n, suffix).get());
    }
    if (s.continued()) return f.write_str("continued (WIFCONTINUED)");
    const i32 raw = s.into_raw();
    return f.write_fmt(format_args("unrecognised wait status: {} {:#x}"_f, raw, raw).get());
}

}  // namespace quor::core::fmt

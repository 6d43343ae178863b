// Command: everything about a child process before it runs, and the ways
// to run it.
//
//   process::Output out = QUOR_TRY(Command("ls").arg("-l").current_dir("/tmp").output());
//   process::ExitStatus st = QUOR_TRY(Command("make").env("CC", "gcc").status());
//   process::Child c = QUOR_TRY(Command("cat").stdin(Stdio::piped()).spawn());
//
// A command is reusable: each spawn reads it afresh. The Unix extensions
// (uid, gid, groups, process_group, pre_exec, arg0, exec) and the Linux one
// (create_pidfd) are members here.
//
// NOTE: the C library's <stdio.h> makes `stdin`, `stdout` and `stderr`
// macros; a file that includes it calls stdin_(), stdout_() and stderr_().
#pragma once

// The header's own code must compile whether or not <stdio.h> came first:
// its stream macros are set aside here and restored at the end.
#pragma push_macro("stdin")
#pragma push_macro("stdout")
#pragma push_macro("stderr")
#undef stdin
#undef stdout
#undef stderr

#include <initializer_list>
#include <type_traits>
#include <utility>

#include <quor/std/fs.hpp>
#include <quor/std/process/child.hpp>

namespace quor::std::process {

using std::ffi::OsStr;
using std::path::Path;

/// What a child's standard stream is connected to.
class QUOR_API Stdio {
   public:
    /// The parent's own stream.
    static Stdio inherit() { return Stdio(sys::unix::process::Stdio::Inherit()); }
    /// "/dev/null".
    static Stdio null() { return Stdio(sys::unix::process::Stdio::Null()); }
    /// A new pipe whose other end the Child holds.
    static Stdio piped() { return Stdio(sys::unix::process::Stdio::MakePipe()); }
    /// A descriptor, owned by the command from now on.
    static Stdio from(os::fd::OwnedFd fd) {
        return Stdio(sys::unix::process::Stdio::Fd(sys::unix::fd::FileDesc(static_cast<os::fd::OwnedFd&&>(fd))));
    }
    static Stdio from(fs::File f) { return from(static_cast<fs::File&&>(f).into_owned_fd()); }
    static Stdio from(ChildStdin s) { return from_pipe(static_cast<ChildStdin&&>(s).into_inner()); }
    static Stdio from(ChildStdout s) { return from_pipe(static_cast<ChildStdout&&>(s).into_inner()); }
    static Stdio from(ChildStderr s) { return from_pipe(static_cast<ChildStderr&&>(s).into_inner()); }

    Stdio(Stdio&&) noexcept = default;
    Stdio& operator=(Stdio&&) noexcept = default;
    bool makes_pipe() const { return inner_.makes_pipe(); }
    sys::unix::process::Stdio into_inner() && { return static_cast<sys::unix::process::Stdio&&>(inner_); }

   private:
    explicit Stdio(sys::unix::process::Stdio s) : inner_(static_cast<sys::unix::process::Stdio&&>(s)) {}
    static Stdio from_pipe(AnonPipe p) { return Stdio(sys::unix::process::Stdio::Fd(static_cast<AnonPipe&&>(p).into_inner())); }
    sys::unix::process::Stdio inner_;
};

/// The arguments after the program name, as given.
class CommandArgs {
   public:
    explicit CommandArgs(Slice<const ::quor::alloc::ffi::CString> rest) : rest_(rest), end_(rest.len()) {}
    Option<OsStr> next() {
        if (front_ == end_) return None;
        return Some(OsStr::from_bytes(rest_[front_++].as_bytes()));
    }
    Option<OsStr> next_back() {
        if (front_ == end_) return None;
        return Some(OsStr::from_bytes(rest_[--end_].as_bytes()));
    }
    usize len() const { return end_ - front_; }
    bool is_empty() const { return len() == 0; }
    core::detail::NextCursor<CommandArgs> begin() const { return core::detail::NextCursor<CommandArgs>(*this); }
    core::detail::NextEnd end() const { return {}; }

   private:
    friend struct core::fmt::Debug<CommandArgs>;
    Slice<const ::quor::alloc::ffi::CString> rest_;
    usize front_ = 0;
    usize end_;
};

/// One environment change: a name and its new value, or None for a removal.
struct CommandEnv {
    OsStr key;
    Option<OsStr> value;
};

/// The environment changes in name order.
class CommandEnvs {
   public:
    using Map = sys_common::process::CommandEnv::Map;
    explicit CommandEnvs(const Map& vars) : iter_(vars.iter()) {}
    Option<CommandEnv> next() {
        auto kv = iter_.next();
        if (kv.is_none()) return None;
        const Option<std::ffi::OsString>& v = kv->value;
        return Some(CommandEnv{kv->key.as_os_str(), v.is_some() ? Option<OsStr>(v->as_os_str()) : Option<OsStr>(None)});
    }
    usize len() const { return iter_.len(); }
    bool is_empty() const { return len() == 0; }
    core::detail::NextCursor<CommandEnvs> begin() const { return core::detail::NextCursor<CommandEnvs>(*this); }
    core::detail::NextEnd end() const { return {}; }

   private:
    decltype(::std::declval<const Map&>().iter()) iter_;
};

class QUOR_API Command {
   public:
    /// A command that runs `program`: through PATH when the name has no
    /// '/'. By default the child inherits the environment, the current
    /// directory and (for spawn and status) the standard streams.
    explicit Command(OsStr program) : inner_(program) {}
    static Command new_(OsStr program) { return Command(program); }
    Command(Command&&) noexcept = default;
    Command& operator=(Command&&) noexcept = default;

    Command& arg(OsStr a) {
        inner_.arg(a);
        return *this;
    }
    Command& args(::std::initializer_list<OsStr> list) {
        for (OsStr a : list) inner_.arg(a);
        return *this;
    }
    /// Every item of `items` (each convertible to OsStr) as an argument.
    template <class R>
        requires requires(const R& r) { OsStr(*r.begin()); }
    Command& args(const R& items) {
        for (const auto& a : items) inner_.arg(OsStr(a));
        return *this;
    }
    /// Sets a variable for the child.
    Command& env(OsStr key, OsStr value) {
        inner_.env_mut().set(key, value);
        return *this;
    }
    /// Every (name, value) pair of `pairs`.
    template <class R>
    Command& envs(const R& pairs) {
        for (const auto& [k, v] : pairs) inner_.env_mut().set(OsStr(k), OsStr(v));
        return *this;
    }
    Command& envs(::std::initializer_list<::std::pair<OsStr, OsStr>> pairs) {
        for (const auto& [k, v] : pairs) inner_.env_mut().set(k, v);
        return *this;
    }
    /// The child does not get this variable.
    Command& env_remove(OsStr key) {
        inner_.env_mut().remove(key);
        return *this;
    }
    /// The child starts from an empty environment (plus what env() sets afterwards).
    Command& env_clear() {
        inner_.env_mut().clear();
        return *this;
    }
    /// The child's working directory. A relative program name is then
    /// resolved from the child's directory by the system: prefer absolute
    /// names when both change.
    Command& current_dir(Path dir) {
        inner_.cwd(dir.as_os_str());
        return *this;
    }
    Command& stdin(Stdio s) {
        inner_.stdin(static_cast<Stdio&&>(s).into_inner());
        return *this;
    }
    Command& stdout(Stdio s) {
        inner_.stdout(static_cast<Stdio&&>(s).into_inner());
        return *this;
    }
    Command& stderr(Stdio s) {
        inner_.stderr(static_cast<Stdio&&>(s).into_inner());
        return *this;
    }
    Command& stdin_(Stdio s) { return (stdin)(static_cast<Stdio&&>(s)); }
    Command& stdout_(Stdio s) { return (stdout)(static_cast<Stdio&&>(s)); }
    Command& stderr_(Stdio s) { return (stderr)(static_cast<Stdio&&>(s)); }

    /// Starts the child. Unset streams are inherited.
    io::Result<Child> spawn();
    /// Runs the child to its end, collecting stdout and stderr (piped
    /// unless set); an unset stdin is "/dev/null".
    io::Result<Output> output();
    /// Runs the child to its end with inherited streams (unless set).
    io::Result<ExitStatus> status();

    // ---- reading back ----------------------------------------------------
    OsStr get_program() const { return OsStr::from_bytes(inner_.get_program()); }
    /// The arguments after the program name (arg0 not included).
    CommandArgs get_args() const {
        Slice<const ::quor::alloc::ffi::CString> argv = inner_.get_argv();
        return CommandArgs(argv.slice(1, argv.len()));
    }
    CommandEnvs get_envs() const { return CommandEnvs(inner_.env().vars()); }
    Option<Path> get_current_dir() const {
        if (const auto* cwd = inner_.get_cwd()) return Some(Path::from_bytes(cwd->as_bytes()));
        return None;
    }

    // ---- Unix ------------------------------------------------------------
    /// The child's user id (setuid after fork).
    Command& uid(u32 id) {
        inner_.uid(id);
        return *this;
    }
    /// The child's group id (setgid after fork).
    Command& gid(u32 id) {
        inner_.gid(id);
        return *this;
    }
    /// The child's supplementary groups (setgroups after fork).
    Command& groups(Slice<const u32> list) {
        inner_.groups(list);
        return *this;
    }
    Command& groups(::std::initializer_list<u32> list) {
        return groups(Slice<const u32>(list.begin(), list.size()));
    }
    /// Puts the child into process group `pgid` (0: a new group led by the child).
    Command& process_group(i32 pgid) {
        inner_.pgroup(pgid);
        return *this;
    }
    /// Runs `f` (returning io::Result<Unit>) in the child just before exec;
    /// its error fails the spawn (with the error's OS number, EINVAL when it
    /// has none). It runs in a copy of this process made by fork: it must
    /// not allocate, take locks or rely on other threads, which the child
    /// does not have. With create_pidfd(true) the copy is made by clone3,
    /// which the C library does not see: its notion of the current thread
    /// (abort, raise, pthread_self) is still the parent's, so a hook must
    /// not use those either. A panic in a hook, process::abort and the
    /// library's fatal errors abort the child alone on both roads (the
    /// spawn itself succeeds: the child ends by SIGABRT before exec).
    template <class F>
    Command& pre_exec(F&& f) {
        inner_.pre_exec(sys::unix::process::PreExec::from(static_cast<F&&>(f)));
        return *this;
    }
    /// The name the child sees as argv[0]; the program run is unchanged.
    Command& arg0(OsStr a) {
        inner_.set_arg_0(a);
        return *this;
    }
    /// Replaces this process with the command; returns only the error.
    io::Error exec() { return inner_.exec(sys::unix::process::Stdio::Kind::Inherit); }

    // ---- Linux -----------------------------------------------------------
    /// Asks for a process descriptor of the child (Child::pidfd).
    Command& create_pidfd(bool v) {
        inner_.create_pidfd(v);
        return *this;
    }

    const sys::unix::process::Command& as_inner() const { return inner_; }
    sys::unix::process::Command& as_inner_mut() { return inner_; }

   private:
    sys::unix::process::Command inner_;
};

}  // namespace quor::std::process

namespace quor::core::fmt {
template <>
struct Debug<std::process::Stdio> {
    static Result fmt(const std::process::Stdio&, Formatter& f) { return f.write_str("Stdio { .. }"); }
};
template <>
struct Debug<std::process::Command> {
    static Result fmt(const std::process::Command& c, Formatter& f) {
        return Debug<std::sys::unix::process::Command>::fmt(c.as_inner(), f);
    }
};
/// "CommandArgs { inner: [\"-l\", \"/tmp\"] }".
template <>
struct Debug<std::process::CommandArgs> {
    QUOR_API static Result fmt(const std::process::CommandArgs& a, Formatter& f);
};
/// "CommandEnvs { iter: [(\"A\", Some(\"1\"))] }".
template <>
struct Debug<std::process::CommandEnvs> {
    QUOR_API static Result fmt(const std::process::CommandEnvs& e, Formatter& f);
};
}  // namespace quor::core::fmt

#pragma pop_macro("stderr")
#pragma pop_macro("stdout")
#pragma pop_macro("stdin")

// The command model of the platform layer: a child process described
// before it exists, with every string already a C string so that spawning
// only passes prepared pointer arrays to the C library and the kernel.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include <quor/alloc/ffi/c_str.hpp>
#include <quor/alloc/vec.hpp>
#include <quor/std/path.hpp>
#include <quor/std/sys/unix/fd.hpp>
#include <quor/std/sys/unix/pipe.hpp>
#include <quor/std/sys_common/process.hpp>

namespace quor::std::sys::unix::process {

namespace process_inner {
class Process;
}

namespace process_common {

using ::quor::alloc::ffi::CString;
using fd::FileDesc;
using ::quor::std::os::fd::RawFd;
using pipe::AnonPipe;
using std::ffi::OsStr;
using std::ffi::OsString;
using std::path::Path;
using sys_common::process::CommandEnv;

/// How `exec` finds the program: through PATH, or the name itself.
enum class ProgramKind : u8 {
    PathLookup,  // no '/': searched in PATH (also the empty name)
    Relative,    // a '/' after the first byte: from the current directory
    Absolute,    // begins with '/'
};
QUOR_API ProgramKind program_kind_of(Bytes program);

/// What one standard stream of the child should be.
class QUOR_API Stdio {
   public:
    enum class Kind : u8 { Inherit, Null, MakePipe, Fd };
    static Stdio Inherit() { return Stdio(Kind::Inherit); }
    static Stdio Null() { return Stdio(Kind::Null); }
    static Stdio MakePipe() { return Stdio(Kind::MakePipe); }
    static Stdio Fd(FileDesc fd) { return Stdio(static_cast<FileDesc&&>(fd)); }
    explicit Stdio(Kind k) : kind_(k) {}
    Stdio(Stdio&&) noexcept = default;
    Stdio& operator=(Stdio&&) noexcept = default;

    Kind kind() const { return kind_; }
    bool makes_pipe() const { return kind_ == Kind::MakePipe; }
    /// The descriptor of an Fd choice.
    const FileDesc* fd() const { return fd_.is_some() ? &*fd_ : nullptr; }

   private:
    explicit Stdio(FileDesc fd) : kind_(Kind::Fd), fd_(Some(static_cast<FileDesc&&>(fd))) {}
    Kind kind_;
    Option<FileDesc> fd_;
};

/// What the child receives for one stream.
class ChildStdio {
   public:
    enum class Kind : u8 { Inherit, Explicit, Owned };
    static ChildStdio Inherit() { return ChildStdio(Kind::Inherit, -1); }
    /// A descriptor that stays the command's (not closed here).
    static ChildStdio Explicit(RawFd fd) { return ChildStdio(Kind::Explicit, fd); }
    /// A descriptor made for this spawn, closed in the parent afterwards.
    static ChildStdio Owned(FileDesc fd) {
        ChildStdio c(Kind::Owned, fd.as_raw_fd());
        c.owned_ = Some(static_cast<FileDesc&&>(fd));
        return c;
    }
    ChildStdio(ChildStdio&&) noexcept = default;
    ChildStdio& operator=(ChildStdio&&) noexcept = default;

    Kind kind() const { return kind_; }
    /// The descriptor to move into place, or -1 to inherit the parent's.
    RawFd fd() const { return fd_; }
    /// Closes an Owned descriptor now (the child has its copy).
    void close_owned() { owned_ = None; }

   private:
    ChildStdio(Kind k, RawFd fd) : kind_(k), fd_(fd) {}
    Kind kind_;
    RawFd fd_;
    Option<FileDesc> owned_;
};

/// The parent's ends of the pipes a spawn made.
struct StdioPipes {
    Option<AnonPipe> stdin;
    Option<AnonPipe> stdout;
    Option<AnonPipe> stderr;
};

/// The child's three streams.
struct ChildPipes {
    ChildStdio stdin;
    ChildStdio stdout;
    ChildStdio stderr;
};

/// A prepared environment: owned "NAME=value" C strings and the
/// null-terminated pointer array exec takes.
class QUOR_API CStringArray {
   public:
    explicit CStringArray(usize capacity);
    CStringArray(CStringArray&&) noexcept = default;
    CStringArray& operator=(CStringArray&&) noexcept = default;
    void push(CString item);
    const char* const* as_ptr() const { return ptrs_.as_ptr(); }
    usize len() const { return items_.len(); }

   private:
    Vec<CString> items_;
    Vec<const char*> ptrs_;
};

/// A callable run in the child between fork and exec; its error fails the
/// spawn. Owns the callable (any type), destroyed with the command.
class QUOR_API PreExec {
   public:
    template <class F>
    static PreExec from(F&& f) {
        using T = ::std::decay_t<F>;
        static_assert(::std::is_invocable_r_v<io::Result<Unit>, T&>,
                      "a pre-exec hook takes nothing and returns io::Result<Unit>");
        T* obj = new T(static_cast<F&&>(f));
        return PreExec(
            obj, [](void* p) -> io::Result<Unit> { return (*static_cast<T*>(p))(); },
            [](void* p) { delete static_cast<T*>(p); });
    }
    PreExec(PreExec&& o) noexcept : data_(o.data_), call_(o.call_), drop_(o.drop_) { o.data_ = nullptr; }
    PreExec& operator=(PreExec&& o) noexcept {
        ::std::swap(data_, o.data_);
        ::std::swap(call_, o.call_);
        ::std::swap(drop_, o.drop_);
        return *this;
    }
    ~PreExec() {
        if (data_ != nullptr) drop_(data_);
    }
    io::Result<Unit> operator()() { return call_(data_); }

   private:
    PreExec(void* d, io::Result<Unit> (*c)(void*), void (*dr)(void*)) : data_(d), call_(c), drop_(dr) {}
    void* data_;
    io::Result<Unit> (*call_)(void*);
    void (*drop_)(void*);
};

class QUOR_API Command {
   public:
    explicit Command(OsStr program);
    Command(Command&&) noexcept = default;
    Command& operator=(Command&&) noexcept = default;

    // ---- building ------------------------------------------------------
    void arg(OsStr arg);
    /// Changes the name the child sees as argv[0]; the program run stays.
    void set_arg_0(OsStr arg);
    void cwd(OsStr dir);
    CommandEnv& env_mut() { return env_; }
    void stdin(Stdio s) { stdin_ = Some(static_cast<Stdio&&>(s)); }
    void stdout(Stdio s) { stdout_ = Some(static_cast<Stdio&&>(s)); }
    void stderr(Stdio s) { stderr_ = Some(static_cast<Stdio&&>(s)); }
    void uid(u32 id) { uid_ = Some(id); }
    void gid(u32 id) { gid_ = Some(id); }
    void groups(Slice<const u32> list) { groups_ = Some(Vec<u32>::from(list)); }
    void pgroup(i32 pgid) { pgroup_ = Some(pgid); }
    void pre_exec(PreExec f) { closures_.push(static_cast<PreExec&&>(f)); }
    void create_pidfd(bool v) { create_pidfd_ = v; }

    // ---- reading back --------------------------------------------------
    const CString& get_program_cstr() const { return program_; }
    Bytes get_program() const { return program_.as_bytes(); }
    /// args[0] (the name the child sees) and the arguments after it.
    Slice<const CString> get_argv() const { return args_.as_slice(); }
    const char* const* argv() const { return argv_.as_ptr(); }
    const CommandEnv& env() const { return env_; }
    ProgramKind get_program_kind() const { return program_kind_; }
    const CString* get_cwd() const { return cwd_.is_some() ? &*cwd_ : nullptr; }
    Option<u32> get_uid() const { return uid_; }
    Option<u32> get_gid() const { return gid_; }
    const Vec<u32>* get_groups() const { return groups_.is_some() ? &*groups_ : nullptr; }
    Option<i32> get_pgroup() const { return pgroup_; }
    bool get_create_pidfd() const { return create_pidfd_; }
    bool saw_nul() const { return saw_nul_; }
    usize closure_count() const { return closures_.len(); }
    const Option<Stdio>& get_stdin() const { return stdin_; }
    const Option<Stdio>& get_stdout() const { return stdout_; }
    const Option<Stdio>& get_stderr() const { return stderr_; }

    // ---- spawning (process_unix.cpp) -----------------------------------
    /// The environment to give the child, or None to pass the parent's.
    /// Sets saw_nul when a changed entry holds a zero byte (it is left out).
    Option<CStringArray> capture_env();
    /// Stream setup: an unset choice is `default_kind` (stdin: Null unless
    /// `needs_stdin`). On failure what was made is closed again.
    io::Result<::std::pair<StdioPipes, ChildPipes>> setup_io(Stdio::Kind default_kind, bool needs_stdin) const;
    /// Creates the child (fast road, else general road).
    io::Result<::std::pair<process_inner::Process, StdioPipes>> spawn(Stdio::Kind default_kind, bool needs_stdin);
    /// Runs the child sequence in this process and exec()s; returns only the failure.
    io::Error exec(Stdio::Kind default_kind);

    // Used by the spawning code.
    Slice<PreExec> closures() { return closures_.as_mut_slice(); }

   private:
    CString to_cstring(OsStr s);

    CString program_;
    Vec<CString> args_;
    Vec<const char*> argv_;
    CommandEnv env_;
    ProgramKind program_kind_;
    Option<CString> cwd_;
    Option<u32> uid_;
    Option<u32> gid_;
    bool saw_nul_ = false;
    Vec<PreExec> closures_;
    Option<Vec<u32>> groups_;
    Option<Stdio> stdin_;
    Option<Stdio> stdout_;
    Option<Stdio> stderr_;
    bool create_pidfd_ = false;
    Option<i32> pgroup_;
};

/// Converts one stream choice; `readable` when the child reads the stream.
/// Answers the child's side and, for a pipe, the parent's end.
QUOR_API io::Result<::std::pair<ChildStdio, Option<AnonPipe>>> to_child_stdio(const Stdio& s, bool readable);

}  // namespace process_common

using process_common::ChildPipes;
using process_common::ChildStdio;
using process_common::Command;
using process_common::CStringArray;
using process_common::PreExec;
using process_common::ProgramKind;
using process_common::Stdio;
using process_common::StdioPipes;

}  // namespace quor::std::sys::unix::process

namespace quor::core::fmt {
template <>
struct Debug<std::sys::unix::process::ProgramKind> {
    QUOR_API static Result fmt(std::sys::unix::process::ProgramKind k, Formatter& f);
};
/// "Inherit", "Null", "MakePipe", "Fd(FileDesc(OwnedFd { fd: 3 }))".
template <>
struct Debug<std::sys::unix::process::Stdio> {
    QUOR_API static Result fmt(const std::sys::unix::process::Stdio& s, Formatter& f);
};
/// The shell-like line, or with {:#?} the structure "Command".
template <>
struct Debug<std::sys::unix::process::Command> {
    QUOR_API static Result fmt(const std::sys::unix::process::Command& c, Formatter& f);
};
}  // namespace quor::core::fmt

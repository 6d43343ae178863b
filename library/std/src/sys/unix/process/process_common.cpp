// Building a command, preparing its environment and converting its stream
// choices into the child's descriptors.
#include <quor/std/sys/unix/process/process_common.hpp>

#include <quor/std/sys/unix/fs.hpp>
#include <quor/std/sys/unix/mod.hpp>
#include <quor/std/sys/unix/process/process_inner.hpp>

namespace quor::std::sys::unix::process::process_common {

// A slash anywhere turns off the PATH search: "/bin/ls" is Absolute, "./ls" and "bin/ls" are
// Relative, "ls" and the empty name are PathLookup. Spawning asks for this when the child's PATH
// was changed.
ProgramKind program_kind_of(Bytes program) {
    if (program.len() > 0 && program[0] == '/') return ProgramKind::Absolute;
    for (usize i = 0; i < program.len(); ++i)
        if (program[i] == '/') return ProgramKind::Relative;
    return ProgramKind::PathLookup;
}

namespace {
constexpr char NUL_STAND_IN[] = "<string-with-nul>";
}

// Cannot report failure to its caller, so it records it: an inner NUL sets saw_nul_ and yields a
// placeholder, which keeps argv_ well formed. spawn and exec test the flag and return InvalidInput
// before starting anything.
CString Command::to_cstring(OsStr s) {
    auto c = CString::new_(s.as_bytes());
    if (c.is_ok()) return static_cast<decltype(c)&&>(c).unwrap_unchecked();
    saw_nul_ = true;
    return CString::new_(Str(NUL_STAND_IN)).unwrap_unchecked();
}

// The kind comes from the bytes as given, before a placeholder can replace them.
Command::Command(OsStr program)
    : program_(CString::new_(Str("")).unwrap_unchecked()), program_kind_(program_kind_of(program.as_bytes())) {
    // Converted here rather than in the initializer list, because to_cstring may write saw_nul_,
    // which must already be initialised.
    program_ = to_cstring(program);
    args_.push(CString::from(program_.as_c_str()));
    argv_.push(args_[0].as_ptr());
    argv_.push(nullptr);
}

// argv_ holds one pointer for each string in args_, then a null that execvp needs. The new pointer
// overwrites that null and a fresh one follows. It is taken before the move, so this relies on a
// moved CString keeping its buffer.
void Command::arg(OsStr arg) {
    CString c = to_cstring(arg);
    argv_[argv_.len() - 1] = c.as_ptr();
    argv_.push(nullptr);
    args_.push(static_cast<CString&&>(c));
}

// Changes only what the child sees as argv[0]; program_ still names what is executed. The pointer
// and the string must be replaced together, or argv_[0] would point into the freed old string.
void Command::set_arg_0(OsStr arg) {
    CString c = to_cstring(arg);
    argv_[0] = c.as_ptr();
    args_[0] = static_cast<CString&&>(c);
}

void Command::cwd(OsStr dir) { cwd_ = Some(to_cstring(dir)); }

// ---- the environment ---------------------------------------------------

CStringArray::CStringArray(usize capacity) {
    // One slot more than the items, for the closing null; an array with no items is thus already a
    // valid empty environment.
    items_.reserve_exact(capacity);
    ptrs_.reserve_exact(capacity + 1);
    ptrs_.push(nullptr);
}

// Keeps ptrs_ one longer than items_ and null-terminated after each call.
void CStringArray::push(CString item) {
    ptrs_[ptrs_.len() - 1] = item.as_ptr();
    ptrs_.push(nullptr);
    items_.push(static_cast<CString&&>(item));
}

// None means the environment was left unchanged, and the child then gets the parent's environ.
// Otherwise the result is the whole environment as "KEY=value" strings. It can set saw_nul_, so
// callers must test that flag after this call, not before.
Option<CStringArray> Command::capture_env() {
    auto captured = env_.capture_if_changed();
    if (captured.is_none()) return None;
    CStringArray result(captured->len());
    auto entries = static_cast<BTreeMap<OsString, OsString>&&>(*captured).into_iter();
    while (auto kv = entries.next()) {
        OsString& v = kv->value;
        Vec<u8> entry = static_cast<OsString&&>(kv->key).into_vec();
        // Room for '=' and the terminating NUL besides the value: key "A" with value "xy" grows by
        // 4 to hold "A=xy" and its NUL.
        entry.reserve_exact(v.len() + 2);
        entry.push('=');
        entry.extend_from_slice(v.as_bytes());
        auto c = CString::new_(static_cast<Vec<u8>&&>(entry));
        if (c.is_err()) {
            // The entry is left out, but the flag makes the whole spawn or exec fail, so no child
            // runs with a partial environment.
            saw_nul_ = true;
            continue;
        }
        result.push(static_cast<decltype(c)&&>(c).unwrap_unchecked());
    }
    return Some(static_cast<CStringArray&&>(result));
}

// ---- streams -----------------------------------------------------------

io::Result<::std::pair<ChildStdio, Option<AnonPipe>>> to_child_stdio(const Stdio& s, bool readable) {
    using R = ::std::pair<ChildStdio, Option<AnonPipe>>;
    // `readable` is the child's point of view: true for its stdin, false for stdout and stderr.
    // The first half of the pair goes to the child, the second is the parent's pipe end and is set
    // only for MakePipe.
    switch (s.kind()) {
        case Stdio::Kind::Inherit:
            return Ok(R(ChildStdio::Inherit(), None));
        case Stdio::Kind::Fd: {
            const FileDesc& fd = *s.fd();
            // Moving the child's streams into 0, 1 and 2 must not overwrite
            // one that a later stream still needs: work from a copy.
            if (fd.as_raw_fd() <= 2) return Ok(R(ChildStdio::Owned(QUOR_TRY(fd.duplicate())), None));
            // Explicit only borrows the number; the descriptor still belongs to the Stdio, which
            // must outlive the spawn.
            return Ok(R(ChildStdio::Explicit(fd.as_raw_fd()), None));
        }
        case Stdio::Kind::MakePipe: {
            auto [reader, writer] = QUOR_TRY(pipe::anon_pipe());
            // The child reads its stdin, so it takes the read end and the parent keeps the writer;
            // for output the ends swap.
            if (readable)
                return Ok(R(ChildStdio::Owned(static_cast<AnonPipe&&>(reader).into_inner()), Some(static_cast<AnonPipe&&>(writer))));
            return Ok(R(ChildStdio::Owned(static_cast<AnonPipe&&>(writer).into_inner()), Some(static_cast<AnonPipe&&>(reader))));
        }
        case Stdio::Kind::Null: {
            fs::OpenOptions opts;
            opts.read = readable;
            opts.write = !readable;
            fs::File f = QUOR_TRY(fs::File::open_c(core::ffi::CStr("/dev/null"), opts));
            return Ok(R(ChildStdio::Owned(static_cast<fs::File&&>(f).into_inner()), None));
        }
    }
    __builtin_unreachable();
}

// Returns the parent's ends first and the child's second. The child's half must stay alive until
// the child has been started, as its Owned descriptors are closed with it.
io::Result<::std::pair<StdioPipes, ChildPipes>> Command::setup_io(Stdio::Kind default_kind, bool needs_stdin) const {
    Stdio dflt(default_kind);
    Stdio null = Stdio::Null();
    // A stream set on the command wins over the default. An unset stdin gets /dev/null when
    // needs_stdin is false, while unset stdout and stderr take default_kind regardless.
    const Stdio& in = stdin_.is_some() ? *stdin_ : (needs_stdin ? dflt : null);
    const Stdio& out = stdout_.is_some() ? *stdout_ : dflt;
    const Stdio& err = stderr_.is_some() ? *stderr_ : dflt;
    // A later failure drops (closes) what the earlier conversions made.
    auto [their_in, our_in] = QUOR_TRY(to_child_stdio(in, true));
    auto [their_out, our_out] = QUOR_TRY(to_child_stdio(out, false));
    auto [their_err, our_err] = QUOR_TRY(to_child_stdio(err, false));
    return Ok(::std::pair<StdioPipes, ChildPipes>(
        StdioPipes{static_cast<Option<AnonPipe>&&>(our_in), static_cast<Option<AnonPipe>&&>(our_out),
                   static_cast<Option<AnonPipe>&&>(our_err)},
        ChildPipes{static_cast<ChildStdio&&>(their_in), static_cast<ChildStdio&&>(their_out),
                   static_cast<ChildStdio&&>(their_err)}));
}

}  // namespace quor::std::sys::unix::process::process_common

namespace quor::core::fmt {

using std::sys::unix::process::Command;
using std::sys::unix::process::ProgramKind;
using std::sys::unix::process::Stdio;

Result Debug<ProgramKind>::fmt(ProgramKind k, Formatter& f) {
    switch (k) {
        case ProgramKind::PathLookup: return f.write_str("PathLookup");
        case ProgramKind::Relative: return f.write_str("Relative");
        case ProgramKind::Absolute: return f.write_str("Absolute");
    }
    __builtin_unreachable();
}

Result Debug<Stdio>::fmt(const Stdio& s, Formatter& f) {
    switch (s.kind()) {
        case Stdio::Kind::Inherit: return f.write_str("Inherit");
        case Stdio::Kind::Null: return f.write_str("Null");
        case Stdio::Kind::MakePipe: return f.write_str("MakePipe");
        case Stdio::Kind::Fd: return f.debug_tuple_field1_finish("Fd", *s.fd());
    }
    __builtin_unreachable();
}

// The alternate form lists the fields, leaving out optional ones that are unset. The plain form
// reads like a shell line, for example: cd "/tmp" && A="1" "ls" "-l".
Result Debug<Command>::fmt(const Command& c, Formatter& f) {
    Slice<const ::quor::alloc::ffi::CString> args = c.get_argv();
    if (f.alternate()) {
        auto d = f.debug_struct("Command");
        d.field("program", c.get_program_cstr()).field("args", args);
        if (!c.env().is_unchanged()) d.field("env", c.env());
        if (c.get_cwd() != nullptr) d.field("cwd", *c.get_cwd());
        if (c.get_uid().is_some()) d.field("uid", *c.get_uid());
        if (c.get_gid().is_some()) d.field("gid", *c.get_gid());
        if (c.get_groups() != nullptr) d.field("groups", *c.get_groups());
        if (c.get_stdin().is_some()) d.field("stdin", *c.get_stdin());
        if (c.get_stdout().is_some()) d.field("stdout", *c.get_stdout());
        if (c.get_stderr().is_some()) d.field("stderr", *c.get_stderr());
        if (c.get_pgroup().is_some()) d.field("pgroup", *c.get_pgroup());
        d.field("create_pidfd", c.get_create_pidfd());
        return d.finish();
    }
    if (const auto* cwd = c.get_cwd()) {
        QUOR_TRY(f.write_str("cd "));
        QUOR_TRY(Debug<::quor::alloc::ffi::CString>::fmt(*cwd, f));
        QUOR_TRY(f.write_str(" && "));
    }
    for (auto [k, v] : c.env().vars()) {
        // A variable without a value is one removed from the child's environment; the plain form
        // does not show it.
        if (v.is_none()) continue;
        auto name = k.as_os_str().to_string_lossy();
        const std::ffi::OsString& value = *v;
        QUOR_TRY(f.write_fmt(format_args("{}={:?} "_f, name, value).get()));
    }
    // The two differ after set_arg_0, so the real program is shown in brackets ahead of argv[0],
    // as in ["/bin/sh"] "-sh".
    if (c.get_program() != args[0].as_bytes()) {
        QUOR_TRY(f.write_fmt(format_args("[{:?}] "_f, c.get_program_cstr()).get()));
    }
    QUOR_TRY(Debug<::quor::alloc::ffi::CString>::fmt(args[0], f));
    for (usize i = 1; i < args.len(); ++i) QUOR_TRY(f.write_fmt(format_args(" {:?}"_f, args[i]).get()));
    return Ok();
}

}  // namespace quor::core::fmt

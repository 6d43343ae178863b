// Running commands, and the text forms of the process types.
#include <quor/std/process/command.hpp>

#include <unistd.h>

#include <quor/core/str.hpp>

namespace quor::std::process {

using StdioKind = sys::unix::process::Stdio::Kind;

u32 id() { return u32(::getpid()); }

// Takes over the process handle and wraps each pipe end that exists. A stream that was not piped
// leaves its field None, and wait_with_output relies on that to decide what to read.
Child::Child(sys::unix::process::Process h, sys::unix::process::StdioPipes pipes) : handle(static_cast<sys::unix::process::Process&&>(h)) {
    if (pipes.stdin.is_some()) stdin = Some(ChildStdin(static_cast<AnonPipe&&>(*pipes.stdin)));
    if (pipes.stdout.is_some()) stdout = Some(ChildStdout(static_cast<AnonPipe&&>(*pipes.stdout)));
    if (pipes.stderr.is_some()) stderr = Some(ChildStderr(static_cast<AnonPipe&&>(*pipes.stderr)));
}

// Closing stdin has to come before the blocking wait. A child that reads until end of file would
// otherwise never exit, and parent and child would wait for each other forever.
io::Result<ExitStatus> Child::wait() {
    // A child reading its input sees end of file.
    stdin = None;
    return Ok(ExitStatus(QUOR_TRY(handle.wait())));
}

// Unlike wait, this leaves stdin open, so a caller that gets None can go on feeding the child and
// ask again later.
io::Result<Option<ExitStatus>> Child::try_wait() {
    Option<sys::unix::process::ExitStatus> s = QUOR_TRY(handle.try_wait());
    if (s.is_none()) return Ok(Option<ExitStatus>(None));
    return Ok(Some(ExitStatus(*s)));
}

namespace {

/// A read failure while collecting output is a broken invariant.
template <class T>
void unwrap_read(io::Result<T>&& r) {
    if (r.is_err()) {
        const io::Error& e = r.error();
        core::result::unwrap_failed("called `Result::unwrap()` on an `Err` value", core::fmt::ArgumentV1::debug(e));
    }
}

constexpr io::SimpleMessage NO_PIDFD = io::SimpleMessage::new_(io::ErrorKind::Uncategorized, "No pidfd was created.");

}  // namespace

// Consumes the Child: stdin is closed, the piped streams are drained, and only then is the child
// waited for. Waiting first could hang, since a child that fills a pipe blocks until somebody
// reads it. A stream that was not piped yields an empty vector.
io::Result<Output> Child::wait_with_output() && {
    stdin = None;
    Vec<u8> out;
    Vec<u8> err;
    // With both streams piped they are read together through read2. Draining stdout to its end
    // first would hang if the child meanwhile filled the stderr pipe and stopped there.
    if (stdout.is_some() && stderr.is_some()) {
        AnonPipe o = static_cast<ChildStdout&&>(*stdout).into_inner();
        AnonPipe e = static_cast<ChildStderr&&>(*stderr).into_inner();
        stdout = None;
        stderr = None;
        unwrap_read(sys::unix::pipe::read2(static_cast<AnonPipe&&>(o), out, static_cast<AnonPipe&&>(e), err));
    } else if (stdout.is_some()) {
        unwrap_read(stdout->read_to_end(out));
        stdout = None;
    } else if (stderr.is_some()) {
        unwrap_read(stderr->read_to_end(err));
        stderr = None;
    }
    ExitStatus status = QUOR_TRY(wait());
    return Ok(Output{status, static_cast<Vec<u8>&&>(out), static_cast<Vec<u8>&&>(err)});
}

// A negative raw value means that there is no pidfd. The descriptor is only lent here; the handle
// keeps it.
io::Result<os::fd::BorrowedFd> Child::pidfd() const {
    if (handle.raw_pidfd() < 0) return Err(io::Error::from_static_message(NO_PIDFD));
    return Ok(os::fd::BorrowedFd::borrow_raw(handle.raw_pidfd()));
}

// The check precedes the take, so a negative value never reaches OwnedFd. On success the caller
// owns the descriptor, and the returned OwnedFd closes it.
io::Result<os::fd::OwnedFd> Child::take_pidfd() {
    if (handle.raw_pidfd() < 0) return Err(io::Error::from_static_message(NO_PIDFD));
    return Ok(os::fd::OwnedFd::from_raw_fd(handle.take_pidfd()));
}

io::Result<Child> Command::spawn() {
    auto [proc, pipes] = QUOR_TRY(inner_.spawn(StdioKind::Inherit, true));
    return Ok(Child(static_cast<sys::unix::process::Process&&>(proc), static_cast<sys::unix::process::StdioPipes&&>(pipes)));
}

// MakePipe, where spawn and status pass Inherit, is what gives wait_with_output pipes to collect
// from.
io::Result<Output> Command::output() {
    auto [proc, pipes] = QUOR_TRY(inner_.spawn(StdioKind::MakePipe, false));
    Child child(static_cast<sys::unix::process::Process&&>(proc), static_cast<sys::unix::process::StdioPipes&&>(pipes));
    return static_cast<Child&&>(child).wait_with_output();
}

io::Result<ExitStatus> Command::status() {
    auto [proc, pipes] = QUOR_TRY(inner_.spawn(StdioKind::Inherit, true));
    Child child(static_cast<sys::unix::process::Process&&>(proc), static_cast<sys::unix::process::StdioPipes&&>(pipes));
    return child.wait();
}

}  // namespace quor::std::process

namespace quor::core::fmt {

namespace {
/// Bytes as quoted text when they are UTF-8, else as a list of numbers.
struct TextOrBytes {
    Bytes bytes;
};
}  // namespace

// The UTF-8 check covers the whole slice, so one bad byte turns all of it into numbers: the bytes
// 104, 105 print as "hi", while 104, 255 print as a list of two numbers.
template <>
struct Debug<TextOrBytes> {
    static Result fmt(const TextOrBytes& t, Formatter& f) {
        auto s = str::from_utf8(t.bytes);
        if (s.is_ok()) return Debug<Str>::fmt(s.value(), f);
        return Debug<Bytes>::fmt(t.bytes, f);
    }
};

Result Debug<std::process::Output>::fmt(const std::process::Output& o, Formatter& f) {
    const TextOrBytes out{o.stdout.as_slice()};
    const TextOrBytes err{o.stderr.as_slice()};
    return f.debug_struct("Output").field("status", o.status).field("stdout", out).field("stderr", err).finish();
}

namespace {
// Wraps the iterator in a type of its own, so that the "inner" field prints as a list. Passing the
// CommandArgs itself would call its own Debug again without end.
struct ArgList {
    std::process::CommandArgs args;
};
struct EnvList {
    std::process::CommandEnvs envs;
};
struct EnvPair {
    std::process::CommandEnv item;
};
}  // namespace

template <>
struct Debug<ArgList> {
    static Result fmt(const ArgList& a, Formatter& f) {
        auto list = f.debug_list();
        // Iterating advances the iterator, so a copy is walked and the const original keeps its
        // position.
        std::process::CommandArgs it = a.args;
        while (auto s = it.next()) list.entry(*s);
        return list.finish();
    }
};
template <>
struct Debug<EnvPair> {
    static Result fmt(const EnvPair& p, Formatter& f) {
        return f.debug_tuple("").field(p.item.key).field(p.item.value).finish();
    }
};
template <>
struct Debug<EnvList> {
    static Result fmt(const EnvList& e, Formatter& f) {
        auto list = f.debug_list();
        std::process::CommandEnvs it = e.envs;
        while (auto p = it.next()) {
            const EnvPair pair{*p};
            list.entry(pair);
        }
        return list.finish();
    }
};

Result Debug<std::process::CommandArgs>::fmt(const std::process::CommandArgs& a, Formatter& f) {
    const ArgList list{a};
    return f.debug_struct("CommandArgs").field("inner", list).finish();
}

Result Debug<std::process::CommandEnvs>::fmt(const std::process::CommandEnvs& e, Formatter& f) {
    const EnvList list{e};
    return f.debug_struct("CommandEnvs").field("iter", list).finish();
}

}  // namespace quor::core::fmt

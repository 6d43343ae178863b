// A running child process and what it left behind.
//
//   process::Child child = QUOR_TRY(Command("sort").stdin(Stdio::piped()).stdout(Stdio::piped()).spawn());
//   QUOR_TRY(child.stdin->write_all(text));
//   process::Output out = QUOR_TRY(std::move(child).wait_with_output());  // closes stdin first
//
// NOTE: the C library's <stdio.h> makes `stdin`, `stdout` and `stderr`
// macros; a file that includes it uses the members stdin_(), stdout_() and
// stderr_() instead of the fields.
#pragma once

// The header's own code must compile whether or not <stdio.h> came first:
// its stream macros are set aside here and restored at the end.
#pragma push_macro("stdin")
#pragma push_macro("stdout")
#pragma push_macro("stderr")
#undef stdin
#undef stdout
#undef stderr

#include <quor/alloc/vec.hpp>
#include <quor/std/io/traits.hpp>
#include <quor/std/process/exit_status.hpp>
#include <quor/std/sys/unix/pipe.hpp>
#include <quor/std/sys/unix/process/process_common.hpp>

namespace quor::std::process {

using sys::unix::pipe::AnonPipe;

/// The parent's end of a child's standard input. Dropping it closes the
/// pipe, and the child reads end of file.
class QUOR_API ChildStdin final : public io::Write {
   public:
    explicit ChildStdin(AnonPipe p) : inner_(static_cast<AnonPipe&&>(p)) {}
    ChildStdin(ChildStdin&&) noexcept = default;
    ChildStdin& operator=(ChildStdin&&) noexcept = default;
    ~ChildStdin() = default;

    io::Result<usize> write(Bytes buf) override { return inner_.write(buf); }
    io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) override { return inner_.write_vectored(bufs); }
    bool is_write_vectored() const override { return true; }
    /// Nothing to flush: every write goes to the pipe.
    io::Result<Unit> flush() override { return Ok(); }
    AnonPipe& as_inner_mut() { return inner_; }

    os::fd::RawFd as_raw_fd() const { return inner_.as_raw_fd(); }
    os::fd::BorrowedFd as_fd() const { return inner_.as_fd(); }
    const AnonPipe& as_inner() const { return inner_; }
    AnonPipe into_inner() && { return static_cast<AnonPipe&&>(inner_); }

   private:
    AnonPipe inner_;
};

/// The parent's end of a child's standard output or error.
template <int Which>
class QUOR_API ChildOutput final : public io::Read {
   public:
    explicit ChildOutput(AnonPipe p) : inner_(static_cast<AnonPipe&&>(p)) {}
    ChildOutput(ChildOutput&&) noexcept = default;
    ChildOutput& operator=(ChildOutput&&) noexcept = default;
    ~ChildOutput() = default;

    io::Result<usize> read(Slice<u8> buf) override { return inner_.read(buf); }
    io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) override { return inner_.read_vectored(bufs); }
    bool is_read_vectored() const override { return true; }
    io::Result<Unit> read_buf(io::BorrowedCursor cursor) override { return inner_.read_buf(cursor); }
    io::Result<usize> read_to_end(Vec<u8>& buf) override { return inner_.read_to_end(buf); }

    os::fd::RawFd as_raw_fd() const { return inner_.as_raw_fd(); }
    os::fd::BorrowedFd as_fd() const { return inner_.as_fd(); }
    const AnonPipe& as_inner() const { return inner_; }
    AnonPipe into_inner() && { return static_cast<AnonPipe&&>(inner_); }

   private:
    AnonPipe inner_;
};
using ChildStdout = ChildOutput<1>;
using ChildStderr = ChildOutput<2>;

/// What a finished child wrote and how it ended.
struct Output {
    ExitStatus status;
    Vec<u8> stdout;
    Vec<u8> stderr;
};

/// This process's id (getpid).
QUOR_API u32 id();

class QUOR_API Child {
   public:
    Child(sys::unix::process::Process handle, sys::unix::process::StdioPipes pipes);
    Child(Child&&) noexcept = default;
    Child& operator=(Child&&) noexcept = default;

    /// The process id.
    u32 id() const { return u32(handle.id()); }
    /// Sends SIGKILL. Once the child has been waited for, fails with
    /// InvalidInput "invalid argument: can't kill an exited process".
    io::Result<Unit> kill() { return handle.kill(); }
    /// Closes stdin, then waits for the child to end.
    io::Result<ExitStatus> wait();
    /// The status if the child has ended; None while it runs.
    io::Result<Option<ExitStatus>> try_wait();
    /// Closes stdin, reads stdout and stderr to their ends (both at once
    /// when both are piped), then waits.
    io::Result<Output> wait_with_output() &&;

    /// The process descriptor made by create_pidfd(true); an Uncategorized
    /// error "No pidfd was created." when there is none.
    io::Result<os::fd::BorrowedFd> pidfd() const;
    /// Takes the process descriptor out, the same error when there is none.
    io::Result<os::fd::OwnedFd> take_pidfd();

    Option<ChildStdin>& stdin_() { return stdin; }
    Option<ChildStdout>& stdout_() { return stdout; }
    Option<ChildStderr>& stderr_() { return stderr; }

    sys::unix::process::Process handle;
    Option<ChildStdin> stdin;
    Option<ChildStdout> stdout;
    Option<ChildStderr> stderr;
};

}  // namespace quor::std::process

namespace quor::core::fmt {
template <>
struct Debug<std::process::ChildStdin> {
    static Result fmt(const std::process::ChildStdin&, Formatter& f) { return f.write_str("ChildStdin { .. }"); }
};
template <>
struct Debug<std::process::ChildStdout> {
    static Result fmt(const std::process::ChildStdout&, Formatter& f) { return f.write_str("ChildStdout { .. }"); }
};
template <>
struct Debug<std::process::ChildStderr> {
    static Result fmt(const std::process::ChildStderr&, Formatter& f) { return f.write_str("ChildStderr { .. }"); }
};
/// "Output { status: ExitStatus(unix_wait_status(0)), stdout: \"hi\\n\", stderr: \"\" }";
/// bytes that are not UTF-8 show as a list.
template <>
struct Debug<std::process::Output> {
    QUOR_API static Result fmt(const std::process::Output& o, Formatter& f);
};
/// "Child { stdin: None, stdout: Some(ChildStdout { .. }), stderr: None, .. }".
template <>
struct Debug<std::process::Child> {
    static Result fmt(const std::process::Child& c, Formatter& f) {
        return f.debug_struct("Child")
            .field("stdin", c.stdin)
            .field("stdout", c.stdout)
            .field("stderr", c.stderr)
            .finish_non_exhaustive();
    }
};
}  // namespace quor::core::fmt

#pragma pop_macro("stderr")
#pragma pop_macro("stdout")
#pragma pop_macro("stdin")

// The standard streams and printing: stdin, stdout, stderr, and print,
// println, eprint, eprintln.
//
//   quor::println("{} items"_f, n);                     // line-buffered
//   auto out = io::stdout().lock();                      // hold it for a run
//   QUOR_TRY(io::writeln(out, "{}"_f, x));
//   String line;
//   while (QUOR_TRY(io::stdin().read_line(line)) != 0) { ...; line.clear(); }
//
// Standard output keeps up to 1024 bytes and passes complete lines on at
// once; what is left at exit is flushed by the runtime's clean-up (a
// program leaving through process::abort loses it). Standard error is not
// buffered. Both are reentrant: a Display that prints while it is being
// printed works, its text coming first. A closed descriptor reads as
// empty and swallows writes. Standard input reads through an 8192-byte
// buffer, one reader at a time.
//
// A thread can capture what it prints (and its panic messages) into a
// buffer instead: set_output_capture. Threads it spawns inherit the
// capture.
//
// NOTE: the C library's <stdio.h> makes `stdin`, `stdout` and `stderr`
// macros; a file that includes it calls io::stdin_(), io::stdout_() and
// io::stderr_() instead (the same functions).
#pragma once

#include <quor/alloc/string.hpp>
#include <quor/alloc/sync.hpp>
#include <quor/core/fmt.hpp>
#include <quor/std/io/adapters.hpp>
#include <quor/std/io/buffered.hpp>
#include <quor/std/sync/mutex.hpp>
#include <quor/std/sync/remutex.hpp>
#include <quor/std/sys/unix/stdio.hpp>
#include <quor/std/thread/local.hpp>

namespace quor::std::io {

/// Descriptor 0 as a stream, unbuffered, with a closed descriptor (EBADF)
/// read as end of input.
class QUOR_API StdinRaw final : public Read {
   public:
    Result<usize> read(Slice<u8> buf) override;
    Result<usize> read_vectored(Slice<IoSliceMut> bufs) override;
    bool is_read_vectored() const override { return true; }
    Result<usize> read_to_end(Vec<u8>& vec) override;
    Result<usize> read_to_string(String& string) override;

   private:
    sys::unix::stdio::Stdin inner_;
};

/// Descriptor 1 or 2 as a stream, unbuffered, with a closed descriptor
/// (EBADF) taking everything.
class QUOR_API OutRaw : public Write {
   public:
    explicit constexpr OutRaw(int fd) : inner_(fd) {}
    Result<usize> write(quor::Bytes buf) override;
    Result<usize> write_vectored(Slice<const IoSlice> bufs) override;
    bool is_write_vectored() const override { return true; }
    Result<Unit> flush() override;
    Result<Unit> write_all(quor::Bytes buf) override;
    Result<Unit> write_all_vectored(Slice<IoSlice> bufs) override;
    Result<Unit> write_fmt(const core::fmt::Arguments& args) override;

   private:
    sys::unix::stdio::RawOut inner_;
};
class StdoutRaw final : public OutRaw {
   public:
    constexpr StdoutRaw() : OutRaw(1) {}
};
class StderrRaw final : public OutRaw {
   public:
    constexpr StderrRaw() : OutRaw(2) {}
};

/// The size of standard input's buffer.
inline constexpr usize STDIN_BUF_SIZE = DEFAULT_BUF_SIZE;

namespace stdio::detail {

/// Panics "already borrowed".
[[noreturn]] QUOR_API QUOR_COLD void already_borrowed();

/// A value behind a reentrant lock with a mark for "in use": the owning
/// thread may lock again, but a second use of the value while the first is
/// still running panics instead of corrupting it.
template <class T>
class ExclusiveCell {
   public:
    constexpr ExclusiveCell() : value_() {}
    constexpr explicit ExclusiveCell(T value) : value_(static_cast<T&&>(value)) {}

    class Use {
       public:
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        ~Use() { cell_->in_use_ = false; }
        T& operator*() const { return cell_->value_; }
        T* operator->() const { return &cell_->value_; }

       private:
        friend class ExclusiveCell;
        explicit Use(const ExclusiveCell* cell) : cell_(cell) {}
        const ExclusiveCell* cell_;
    };
    /// The value for one operation; panics "already borrowed" while it is
    /// in use.
    Use use() const {
        if (in_use_) [[unlikely]]
            already_borrowed();
        in_use_ = true;
        return Use(this);
    }

   private:
    mutable bool in_use_ = false;
    mutable T value_;
};

using StdinState = sync::Mutex<BufReader<StdinRaw>>;
using StdoutState = sync::ReentrantMutex<ExclusiveCell<LineWriter<StdoutRaw>>>;
using StderrState = sync::ReentrantMutex<ExclusiveCell<StderrRaw>>;

}  // namespace stdio::detail

class Stdin;
class Stdout;
class Stderr;

/// Standard input held by this thread; reads go through its buffer.
class QUOR_API StdinLock final : public BufRead {
   public:
    StdinLock(StdinLock&&) = default;
    Result<usize> read(Slice<u8> buf) override { return guard_->read(buf); }
    Result<usize> read_vectored(Slice<IoSliceMut> bufs) override { return guard_->read_vectored(bufs); }
    bool is_read_vectored() const override { return guard_->is_read_vectored(); }
    Result<usize> read_to_end(Vec<u8>& vec) override { return guard_->read_to_end(vec); }
    Result<usize> read_to_string(String& string) override { return guard_->read_to_string(string); }
    Result<Unit> read_exact(Slice<u8> buf) override { return guard_->read_exact(buf); }
    Result<quor::Bytes> fill_buf() override { return guard_->fill_buf(); }
    void consume(usize n) override { guard_->consume(n); }
    Result<usize> read_until(u8 delim, Vec<u8>& vec) override { return guard_->read_until(delim, vec); }
    Result<usize> read_line(String& string) override { return guard_->read_line(string); }
    /// The lines (without "\n" or "\r\n"), holding the lock throughout.
    Lines<StdinLock> lines() && { return Lines<StdinLock>(static_cast<StdinLock&&>(*this)); }
    bool is_terminal() const { return sys::unix::stdio::is_terminal(0); }

   private:
    friend class Stdin;
    explicit StdinLock(sync::MutexGuard<BufReader<StdinRaw>> guard) : guard_(static_cast<decltype(guard)&&>(guard)) {}
    sync::MutexGuard<BufReader<StdinRaw>> guard_;
};

/// A handle to the process's standard input; every operation locks it.
class QUOR_API Stdin final : public Read {
   public:
    /// Takes the lock (waiting for another reader; a poisoned lock is used
    /// anyway).
    StdinLock lock() const;
    /// Appends one line, its newline included; returns its length (0 at
    /// end of input). Invalid UTF-8 leaves `string` as it was and fails.
    Result<usize> read_line(String& string) const { return lock().read_line(string); }
    /// The lines of the input, holding the lock until the iterator goes.
    Lines<StdinLock> lines() const { return lock().lines(); }
    Result<usize> read(Slice<u8> buf) override { return lock().read(buf); }
    Result<usize> read_vectored(Slice<IoSliceMut> bufs) override { return lock().read_vectored(bufs); }
    bool is_read_vectored() const override { return true; }
    Result<usize> read_to_end(Vec<u8>& vec) override { return lock().read_to_end(vec); }
    Result<usize> read_to_string(String& string) override { return lock().read_to_string(string); }
    Result<Unit> read_exact(Slice<u8> buf) override { return lock().read_exact(buf); }
    bool is_terminal() const { return sys::unix::stdio::is_terminal(0); }

   private:
    friend Stdin stdin();
    explicit Stdin(stdio::detail::StdinState* state) : state_(state) {}
    stdio::detail::StdinState* state_;
};

/// Standard output held by this thread (reentrant: this thread may lock
/// it again). Writes pass complete lines on at once.
class QUOR_API StdoutLock final : public Write {
   public:
    StdoutLock(StdoutLock&&) = default;
    Result<usize> write(quor::Bytes buf) override;
    Result<usize> write_vectored(Slice<const IoSlice> bufs) override;
    bool is_write_vectored() const override { return true; }
    Result<Unit> flush() override;
    Result<Unit> write_all(quor::Bytes buf) override;
    Result<Unit> write_all_vectored(Slice<IoSlice> bufs) override;
    bool is_terminal() const { return sys::unix::stdio::is_terminal(1); }

   private:
    friend class Stdout;
    explicit StdoutLock(sync::ReentrantMutexGuard<stdio::detail::ExclusiveCell<LineWriter<StdoutRaw>>> guard)
        : guard_(static_cast<decltype(guard)&&>(guard)) {}
    sync::ReentrantMutexGuard<stdio::detail::ExclusiveCell<LineWriter<StdoutRaw>>> guard_;
};

/// A handle to the process's standard output; every operation locks it,
/// write_fmt for the whole formatted text.
class QUOR_API Stdout final : public Write {
   public:
    StdoutLock lock() const { return StdoutLock(state_->lock()); }
    Result<usize> write(quor::Bytes buf) override { return lock().write(buf); }
    Result<usize> write_vectored(Slice<const IoSlice> bufs) override { return lock().write_vectored(bufs); }
    bool is_write_vectored() const override { return true; }
    Result<Unit> flush() override { return lock().flush(); }
    Result<Unit> write_all(quor::Bytes buf) override { return lock().write_all(buf); }
    Result<Unit> write_all_vectored(Slice<IoSlice> bufs) override { return lock().write_all_vectored(bufs); }
    Result<Unit> write_fmt(const core::fmt::Arguments& args) override { return lock().write_fmt(args); }
    bool is_terminal() const { return sys::unix::stdio::is_terminal(1); }

   private:
    friend Stdout stdout();
    explicit Stdout(stdio::detail::StdoutState* state) : state_(state) {}
    stdio::detail::StdoutState* state_;
};

/// Standard error held by this thread (reentrant); nothing is buffered.
class QUOR_API StderrLock final : public Write {
   public:
    StderrLock(StderrLock&&) = default;
    Result<usize> write(quor::Bytes buf) override;
    Result<usize> write_vectored(Slice<const IoSlice> bufs) override;
    bool is_write_vectored() const override { return true; }
    Result<Unit> flush() override;
    Result<Unit> write_all(quor::Bytes buf) override;
    Result<Unit> write_all_vectored(Slice<IoSlice> bufs) override;
    bool is_terminal() const { return sys::unix::stdio::is_terminal(2); }

   private:
    friend class Stderr;
    explicit StderrLock(sync::ReentrantMutexGuard<stdio::detail::ExclusiveCell<StderrRaw>> guard)
        : guard_(static_cast<decltype(guard)&&>(guard)) {}
    sync::ReentrantMutexGuard<stdio::detail::ExclusiveCell<StderrRaw>> guard_;
};

/// A handle to the process's standard error; every operation locks it.
class QUOR_API Stderr final : public Write {
   public:
    StderrLock lock() const { return StderrLock(state_->lock()); }
    Result<usize> write(quor::Bytes buf) override { return lock().write(buf); }
    Result<usize> write_vectored(Slice<const IoSlice> bufs) override { return lock().write_vectored(bufs); }
    bool is_write_vectored() const override { return true; }
    Result<Unit> flush() override { return lock().flush(); }
    Result<Unit> write_all(quor::Bytes buf) override { return lock().write_all(buf); }
    Result<Unit> write_all_vectored(Slice<IoSlice> bufs) override { return lock().write_all_vectored(bufs); }
    Result<Unit> write_fmt(const core::fmt::Arguments& args) override { return lock().write_fmt(args); }
    bool is_terminal() const { return sys::unix::stdio::is_terminal(2); }

   private:
    friend Stderr stderr();
    explicit Stderr(stdio::detail::StderrState* state) : state_(state) {}
    stdio::detail::StderrState* state_;
};

/// Standard input, created (with its buffer) on first use.
QUOR_API Stdin stdin();
/// Standard output, created (with its 1024-byte buffer) on first use.
QUOR_API Stdout stdout();
/// Standard error.
QUOR_API Stderr stderr();
inline Stdin stdin_() { return (stdin)(); }
inline Stdout stdout_() { return (stdout)(); }
inline Stderr stderr_() { return (stderr)(); }

/// Whether a stream is a terminal: `io::IsTerminal<decltype(s)>`, true for
/// the standard streams and their locks, which answer through is_terminal().
template <class T>
concept IsTerminal = requires(const T& t) {
    { t.is_terminal() } -> ::std::same_as<bool>;
};

/// A capture buffer for printed text, shareable between threads.
using LocalStream = ::quor::alloc::sync::Arc<sync::Mutex<Vec<u8>>>;

}  // namespace quor::std::io

namespace quor::std::io::stdio {

/// Formats `args` onto standard output (or into this thread's capture);
/// panics "failed printing to stdout: {error}" when the write fails.
QUOR_API void _print(const core::fmt::Arguments& args);
/// The same on standard error, with the label "stderr".
QUOR_API void _eprint(const core::fmt::Arguments& args);
/// As _eprint, but errors are ignored: for the panic machinery.
QUOR_API void attempt_print_to_stderr(const core::fmt::Arguments& args);
/// Installs `sink` as the calling thread's capture and returns the
/// previous one: from then on print, eprint and panic messages of this
/// thread append to it instead of reaching descriptors 1 and 2 (None
/// stops capturing). Panics "cannot access a Thread Local Storage value
/// during or after destruction" when the thread's locals are gone.
QUOR_API Option<LocalStream> set_output_capture(Option<LocalStream> sink,
                                                ::std::source_location here = ::std::source_location::current());
/// As set_output_capture, but AccessError instead of the panic (the sink
/// is dropped then).
QUOR_API core::result::Result<Option<LocalStream>, thread::AccessError> try_set_output_capture(Option<LocalStream> sink);
/// When this thread has a capture installed, calls `write(out, context)`
/// with a writer that appends to it (the capture is taken from the slot
/// meanwhile and held under its lock, a poisoned lock used as it is) and
/// returns true; otherwise returns false without calling it. For the
/// panic hook, which otherwise writes to standard error.
QUOR_API bool with_output_capture(void (*write)(Write& out, void* context), void* context);
/// The standard-output clean-up at exit (run once, by rt::cleanup): what
/// standard output holds is flushed and later writes go straight to the
/// descriptor. Skipped when another thread holds standard output.
QUOR_API void cleanup();

}  // namespace quor::std::io::stdio

namespace quor::core::fmt {
// "Stdin { .. }" and the like: the streams show nothing of their state.
#define QUOR_STDIO_OPAQUE_DEBUG(T)                                                  \
    template <>                                                                     \
    struct Debug<std::io::T> {                                                      \
        static Result fmt(const std::io::T&, Formatter& f) { return f.debug_struct(#T).finish_non_exhaustive(); } \
    };
QUOR_STDIO_OPAQUE_DEBUG(Stdin)
QUOR_STDIO_OPAQUE_DEBUG(StdinLock)
QUOR_STDIO_OPAQUE_DEBUG(Stdout)
QUOR_STDIO_OPAQUE_DEBUG(StdoutLock)
QUOR_STDIO_OPAQUE_DEBUG(Stderr)
QUOR_STDIO_OPAQUE_DEBUG(StderrLock)
#undef QUOR_STDIO_OPAQUE_DEBUG
}  // namespace quor::core::fmt

namespace quor::std::io::stdio::detail {
/// The sink of the printing calls: _print or _eprint.
struct ToStream {
    using Output = void;
    using Target = void (*)(const core::fmt::Arguments&);
    static void take(const core::fmt::Arguments& args, Target print) { print(args); }
};
}  // namespace quor::std::io::stdio::detail

namespace quor {

/// Prints formatted text to standard output: `print("x = {}"_f, x)`.
template <class... A>
inline void print(const core::fmt::FormatAt<::std::type_identity_t<A>...>& fmt, const A&... values) {
    core::fmt::detail::with_values<std::io::stdio::detail::ToStream, core::fmt::Passed<A>...>(
        *fmt.tables, &std::io::stdio::_print, values...);
}
/// Prints formatted text and a newline to standard output.
template <class... A>
inline void println(const core::fmt::FormatLineAt<::std::type_identity_t<A>...>& fmt, const A&... values) {
    core::fmt::detail::with_values<std::io::stdio::detail::ToStream, core::fmt::Passed<A>...>(
        *fmt.tables, &std::io::stdio::_print, values...);
}
/// Prints a newline to standard output.
inline void println() { print("\n"_f); }
/// Prints formatted text to standard error.
template <class... A>
inline void eprint(const core::fmt::FormatAt<::std::type_identity_t<A>...>& fmt, const A&... values) {
    core::fmt::detail::with_values<std::io::stdio::detail::ToStream, core::fmt::Passed<A>...>(
        *fmt.tables, &std::io::stdio::_eprint, values...);
}
/// Prints formatted text and a newline to standard error.
template <class... A>
inline void eprintln(const core::fmt::FormatLineAt<::std::type_identity_t<A>...>& fmt, const A&... values) {
    core::fmt::detail::with_values<std::io::stdio::detail::ToStream, core::fmt::Passed<A>...>(
        *fmt.tables, &std::io::stdio::_eprint, values...);
}
/// Prints a newline to standard error.
inline void eprintln() { eprint("\n"_f); }

}  // namespace quor

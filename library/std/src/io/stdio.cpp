// The standard streams, printing, and the clean-up of standard output at
// exit.
#include <quor/std/io/stdio.hpp>

#include <new>

#include <quor/core/panicking.hpp>
#include <quor/std/io/error.hpp>
#include <quor/std/io/impls.hpp>
#include <quor/std/sync/once_lock.hpp>

namespace quor::std::io {

namespace {

// A closed standard descriptor is a sink: reads see the end of input,
// writes succeed in full.
template <class T>
Result<T> handle_ebadf(Result<T> r, T closed_value) {
    if (r.is_err() && sys::unix::stdio::is_ebadf(r.error())) return Ok(static_cast<T&&>(closed_value));
    return r;
}

}  // namespace

Result<usize> StdinRaw::read(Slice<u8> buf) { return handle_ebadf(inner_.read(buf), usize(0)); }
Result<usize> StdinRaw::read_vectored(Slice<IoSliceMut> bufs) { return handle_ebadf(inner_.read_vectored(bufs), usize(0)); }
Result<usize> StdinRaw::read_to_end(Vec<u8>& vec) { return handle_ebadf(inner_.read_to_end(vec), usize(0)); }
Result<usize> StdinRaw::read_to_string(String& string) { return handle_ebadf(inner_.read_to_string(string), usize(0)); }

Result<usize> OutRaw::write(quor::Bytes buf) { return handle_ebadf(inner_.write(buf), buf.len()); }
Result<usize> OutRaw::write_vectored(Slice<const IoSlice> bufs) {
    usize total = 0;
    for (const IoSlice& b : bufs) total += b.len();
    return handle_ebadf(inner_.write_vectored(bufs), total);
}
Result<Unit> OutRaw::flush() { return handle_ebadf(inner_.flush(), Unit{}); }
Result<Unit> OutRaw::write_all(quor::Bytes buf) { return handle_ebadf(inner_.write_all(buf), Unit{}); }
Result<Unit> OutRaw::write_all_vectored(Slice<IoSlice> bufs) { return handle_ebadf(inner_.write_all_vectored(bufs), Unit{}); }
Result<Unit> OutRaw::write_fmt(const core::fmt::Arguments& args) { return handle_ebadf(inner_.write_fmt(args), Unit{}); }

namespace stdio::detail {
void already_borrowed() { core::panicking::panic("already borrowed"); }
}  // namespace stdio::detail

namespace {

using stdio::detail::ExclusiveCell;
using stdio::detail::StderrState;
using stdio::detail::StdinState;
using stdio::detail::StdoutState;
using StdoutWriter = LineWriter<StdoutRaw>;

// The streams live until the process is gone: threads still running, and
// exit handlers, may print after main's return, so no destructor of
// theirs ever runs.
template <class T>
union Forever {
    T value;
    constexpr Forever() : value() {}
    ~Forever() {}
};

constinit Forever<sync::OnceLock<StdinState>> STDIN;
constinit Forever<sync::OnceLock<StdoutState>> STDOUT;
constinit StderrState STDERR;

StdoutState make_stdout(usize capacity) {
    return StdoutState(ExclusiveCell<StdoutWriter>(StdoutWriter(capacity, StdoutRaw())));
}

}  // namespace

Stdin stdin() {
    return Stdin(&STDIN.value.get_or_init([] { return StdinState(BufReader<StdinRaw>(STDIN_BUF_SIZE, StdinRaw())); }));
}
Stdout stdout() {
    return Stdout(&STDOUT.value.get_or_init([] { return make_stdout(1024); }));
}
Stderr stderr() { return Stderr(&STDERR); }

StdinLock Stdin::lock() const {
    // The poison flag is ignored: a reader that panicked leaves the buffer
    // consistent.
    auto r = state_->lock();
    if (r.is_ok()) return StdinLock(static_cast<decltype(r)&&>(r).unwrap_unchecked());
    return StdinLock(static_cast<decltype(r)&&>(r).unwrap_err_unchecked().into_inner());
}

Result<usize> StdoutLock::write(quor::Bytes buf) { return guard_->use()->write(buf); }
Result<usize> StdoutLock::write_vectored(Slice<const IoSlice> bufs) { return guard_->use()->write_vectored(bufs); }
Result<Unit> StdoutLock::flush() { return guard_->use()->flush(); }
Result<Unit> StdoutLock::write_all(quor::Bytes buf) { return guard_->use()->write_all(buf); }
Result<Unit> StdoutLock::write_all_vectored(Slice<IoSlice> bufs) { return guard_->use()->write_all_vectored(bufs); }

Result<usize> StderrLock::write(quor::Bytes buf) { return guard_->use()->write(buf); }
Result<usize> StderrLock::write_vectored(Slice<const IoSlice> bufs) { return guard_->use()->write_vectored(bufs); }
Result<Unit> StderrLock::flush() { return guard_->use()->flush(); }
Result<Unit> StderrLock::write_all(quor::Bytes buf) { return guard_->use()->write_all(buf); }
Result<Unit> StderrLock::write_all_vectored(Slice<IoSlice> bufs) { return guard_->use()->write_all_vectored(bufs); }

}  // namespace quor::std::io

namespace quor::std::io::stdio {

namespace {

// Set once any thread installs or clears a capture; until then printing
// never looks at the thread-local slot.
constinit bool OUTPUT_CAPTURE_USED = false;
QUOR_THREAD_LOCAL(Option<LocalStream>, OUTPUT_CAPTURE);

bool capture_used() { return __atomic_load_n(&OUTPUT_CAPTURE_USED, __ATOMIC_RELAXED); }

// The capture's buffer, locked; a writer that panicked while holding the
// lock left whole appends behind, so poison is ignored.
sync::MutexGuard<Vec<u8>> lock_capture(const LocalStream& stream) {
    // NOTE: Arc hands out const access only; locking is what a shared
    // mutex is for, so the const is dropped here.
    auto r = const_cast<sync::Mutex<Vec<u8>>&>(*stream).lock();
    if (r.is_ok()) return static_cast<decltype(r)&&>(r).unwrap_unchecked();
    return static_cast<decltype(r)&&>(r).unwrap_err_unchecked().into_inner();
}

// Appends formatted text to a byte vector.
class VecText final : public core::fmt::Write {
   public:
    explicit VecText(Vec<u8>& vec) : vec_(vec) {}
    core::fmt::Result write_str(Str s) override {
        vec_.extend_from_slice(s.as_bytes());
        return Ok();
    }

   private:
    Vec<u8>& vec_;
};

// The capture is out of its slot while it is written to: a print made
// meanwhile (a panic inside a text form, say) goes to the real stream
// instead of recursing into the capture.
Option<LocalStream> take_capture() {
    auto r = OUTPUT_CAPTURE.try_with([](Option<LocalStream>& slot) { return slot.take(); });
    if (r.is_err()) return {};
    return static_cast<decltype(r)&&>(r).unwrap_unchecked();
}
void put_back_capture(Option<LocalStream> stream) {
    (void)OUTPUT_CAPTURE.try_with([&](Option<LocalStream>& slot) { slot = static_cast<Option<LocalStream>&&>(stream); });
}

// Holds the capture while it is out of the slot and puts it back when the
// write ends, by returning or by a panic in a text form.
class TakenCapture {
   public:
    TakenCapture() : stream_(take_capture()) {}
    TakenCapture(const TakenCapture&) = delete;
    TakenCapture& operator=(const TakenCapture&) = delete;
    ~TakenCapture() {
        if (stream_.is_some()) put_back_capture(static_cast<Option<LocalStream>&&>(stream_));
    }
    bool is_some() const { return stream_.is_some(); }
    sync::MutexGuard<Vec<u8>> lock() const { return lock_capture(*stream_); }

   private:
    Option<LocalStream> stream_;
};

QUOR_COLD bool print_to_capture(const core::fmt::Arguments& args) {
    TakenCapture capture;
    if (!capture.is_some()) return false;
    auto buffer = capture.lock();
    VecText out(*buffer);
    (void)core::fmt::write(out, args);
    return true;
}

// True when this thread's output went into its capture buffer.
bool print_to_buffer_if_capture_used(const core::fmt::Arguments& args) {
    if (!capture_used()) [[likely]]
        return false;
    return print_to_capture(args);
}

template <class S>
void print_to(const core::fmt::Arguments& args, S stream, Str label) {
    if (print_to_buffer_if_capture_used(args)) return;
    Result<Unit> r = stream.write_fmt(args);
    if (r.is_err()) [[unlikely]]
        core::panicking::panic_fmt(core::fmt::format_args("failed printing to {}: {}"_f, label, r.error()).get());
}

}  // namespace

void _print(const core::fmt::Arguments& args) { print_to(args, stdout(), "stdout"); }
void _eprint(const core::fmt::Arguments& args) { print_to(args, stderr(), "stderr"); }

void attempt_print_to_stderr(const core::fmt::Arguments& args) {
    if (print_to_buffer_if_capture_used(args)) return;
    (void)stderr().write_fmt(args);
}

core::result::Result<Option<LocalStream>, thread::AccessError> try_set_output_capture(Option<LocalStream> sink) {
    if (sink.is_none() && !capture_used()) return Ok(Option<LocalStream>());
    __atomic_store_n(&OUTPUT_CAPTURE_USED, true, __ATOMIC_RELAXED);
    return OUTPUT_CAPTURE.try_with([&](Option<LocalStream>& slot) {
        Option<LocalStream> previous = slot.take();
        slot = static_cast<Option<LocalStream>&&>(sink);
        return previous;
    });
}

Option<LocalStream> set_output_capture(Option<LocalStream> sink, ::std::source_location here) {
    auto r = try_set_output_capture(static_cast<Option<LocalStream>&&>(sink));
    if (r.is_err()) [[unlikely]]
        thread::local::detail::access_failed(here);
    return static_cast<decltype(r)&&>(r).unwrap_unchecked();
}

bool with_output_capture(void (*write)(Write& out, void* context), void* context) {
    if (!capture_used()) return false;
    TakenCapture capture;
    if (!capture.is_some()) return false;
    auto buffer = capture.lock();
    VecWriter out(*buffer);
    write(out, context);
    return true;
}

void cleanup() {
    bool created_now = false;
    StdoutState& state = STDOUT.value.get_or_init([&] {
        created_now = true;
        return make_stdout(0);
    });
    if (created_now) return;
    // A thread holding standard output (perhaps for good) must not stall
    // the exit: then nothing is flushed.
    auto guard = state.try_lock();
    if (guard.is_none()) return;
    auto writer = (*guard)->use();
    // The old writer flushes as it goes (errors ignored); from now on every
    // write goes straight to the descriptor.
    StdoutWriter old(static_cast<StdoutWriter&&>(*writer));
    writer->~StdoutWriter();
    ::new (static_cast<void*>(&*writer)) StdoutWriter(0, StdoutRaw());
}

}  // namespace quor::std::io::stdio

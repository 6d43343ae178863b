// The standard streams and printing: buffering and the flush at exit,
// closed descriptors, failures, reentrancy, standard input, terminals.
#include "harness.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <quor/std/io/stdio.hpp>
#include <quor/std/panic.hpp>
#include <quor/std/process.hpp>
#include <quor/std/rt.hpp>
#include <quor/std/rt/lang_start.hpp>
#include <quor/std/thread/mod.hpp>

using namespace quor;
using namespace quor::test;
namespace io = quor::std::io;
namespace process = quor::std::process;

namespace {

// Argument vector in the shape a C main receives: one program name, then a null terminator that
// the count of 1 passed by start leaves out.
const u8* const g_argv[] = {reinterpret_cast<const u8*>("prog"), nullptr};

// Runs `main` under the runtime's own entry point, so a case goes through the real end of a
// program: the final flush, and exit code 101 after a panic. The result is returned as the exit
// code of the case.
template <class F>
int start(F main) {
    return int(quor::std::rt::lang_start(main, 1, g_argv));
}

// Feeds `text` to the child's descriptor 0 through a pipe (at most a pipe
// buffer's worth, so no reader is needed yet).
void stdin_from(Str text) {
    int p[2];
    // Setup failures leave with 120 or 121, codes that no test here expects, so they cannot pass
    // for a result.
    if (pipe(p) != 0) _exit(120);
    if (write(p[1], text.as_ptr(), text.len()) != isize(text.len())) _exit(121);
    // The write end has to be closed here: as long as one is open, a reader that has drained the
    // pipe blocks instead of seeing end of input.
    close(p[1]);
    dup2(p[0], 0);
    close(p[0]);
}

}  // namespace

// Output left in the buffer at the end: flushed by return and
// process::exit, lost by abort.
FRESH_CASE(buffered_then_return) {
    // With no newline the text stays in the buffer after print returns, so only the flush at the
    // end of lang_start can deliver it.
    return start([] { quor::print("kept"_f); });
}
FRESH_CASE(buffered_then_exit) {
    // process::exit does not return into lang_start, so the flush has to happen on the exit path
    // itself.
    return start([] { quor::print("kept"_f); process::exit(3); });
}
FRESH_CASE(buffered_then_abort) {
    return start([] { quor::print("lost"_f); process::abort(); });
}
FRESH_CASE(buffered_then_panic) {
    return start([] {
        quor::print("kept"_f);
        core::panicking::panic("main gives up");
    });
}

TEST(stdio, output_still_buffered_at_the_end) {
    auto returned = run_fresh("buffered_then_return");
    EXPECT_EQ(returned.exit_code, 0);
    EXPECT_EQ(returned.stdout_text, "kept"_s);
    auto exited = run_fresh("buffered_then_exit");
    EXPECT_EQ(exited.exit_code, 3);
    EXPECT_EQ(exited.stdout_text, "kept"_s);
    auto aborted = run_fresh("buffered_then_abort");
    // An abort ends the child by signal, so the signal is checked here and not an exit code.
    EXPECT_EQ(aborted.signal, SIGABRT);
    EXPECT_EQ(aborted.stdout_text, ""_s);
    auto panicked = run_fresh("buffered_then_panic");
    EXPECT_EQ(panicked.exit_code, 101);
    EXPECT_EQ(panicked.stdout_text, "kept"_s);
    // The expected text stops after the comma, before the source location, so that moving the code
    // does not break the test.
    EXPECT_TRUE(contains(panicked.stderr_text, "thread 'main' panicked at 'main gives up', "_s));
}

TEST(stdio, standard_output_passes_complete_lines_on) {
    // _exit skips the clean-up: only what was written out is seen.
    auto child = run_in_child([] {
        // The newline sends "one\n" out and leaves "tw" buffered. The next print completes that
        // line as "two 2\n", while "partial" never gets a newline and is lost at _exit.
        quor::print("one\ntw"_f);
        quor::println("o {}"_f, 2);
        quor::print("partial"_f);
        _exit(0);
    });
    EXPECT_EQ(child.stdout_text, "one\ntwo 2\n"_s);
    // A partial line longer than the 1024-byte buffer goes out unbuffered.
    auto long_line = run_in_child([] {
        // 1500 bytes without a newline: too long to be held in the buffer, so all of them must
        // arrive although _exit flushes nothing.
        char text[1500];
        memset(text, 'x', sizeof text);
        quor::print("{}"_f, Str::from_utf8_unchecked(text, sizeof text));
        _exit(0);
    });
    EXPECT_EQ(long_line.stdout_text.len(), usize(1500));
}

TEST(stdio, after_cleanup_standard_output_is_unbuffered) {
    auto child = run_in_child([] {
        quor::print("before "_f);
        // Writes out the pending "before " and turns buffering off. That is why "after", which has
        // no newline and is followed by _exit, still shows up.
        quor::std::rt::cleanup();
        quor::print("after"_f);
        quor::std::rt::cleanup();  // once only: nothing more happens
        _exit(0);
    });
    EXPECT_EQ(child.stdout_text, "before after"_s);
    // Clean-up before the first use makes the stream unbuffered at once.
    auto unused = run_in_child([] {
        quor::std::rt::cleanup();
        quor::print("direct"_f);
        _exit(0);
    });
    EXPECT_EQ(unused.stdout_text, "direct"_s);
}

namespace {
// Meeting point for two threads, the holder and the one that runs the clean-up. It is initialised
// in the child before the holder starts.
pthread_barrier_t g_hold;

// Takes the stdout lock, leaves "held" in the buffer and then sleeps without ever releasing the
// lock. The barrier is reached only after locking, so the clean-up cannot run before the stream is
// held.
void* hold_stdout(void*) {
    auto lock = io::stdout().lock();
    (void)io::write(lock, "held"_f);
    pthread_barrier_wait(&g_hold);
    pause();
    return nullptr;
}
}  // namespace

TEST(stdio, cleanup_skips_a_stream_held_by_another_thread) {
    auto child = run_in_child([] {
        pthread_barrier_init(&g_hold, nullptr, 2);
        pthread_t t;
        pthread_create(&t, nullptr, hold_stdout, nullptr);
        pthread_barrier_wait(&g_hold);
        quor::std::rt::cleanup();  // must not wait for the holder
        // Getting here at all shows that the clean-up did not block. Exit code 7 tells this from
        // an ordinary end, and _exit also ends the paused holder.
        _exit(7);
    });
    EXPECT_EQ(child.exit_code, 7);
    // "held" is missing because the clean-up could not take the lock and so left the buffer
    // unflushed.
    EXPECT_EQ(child.stdout_text, ""_s);
}

FRESH_CASE(print_to_dev_full) {
    int fd = open("/dev/full", O_WRONLY);
    // 77 means that the device could not be opened; the test then returns without checking
    // anything.
    if (fd < 0) return 77;
    dup2(fd, 1);
    close(fd);
    // The newline forces the write during println, so the error surfaces as a panic inside main
    // and not in the flush at exit.
    return start([] { quor::println("nowhere to go"_f); });
}

TEST(stdio, printing_to_a_full_device_panics) {
    auto child = run_fresh("print_to_dev_full");
    if (child.exit_code == 77) return;
    EXPECT_EQ(child.exit_code, 101);
    EXPECT_TRUE(contains(child.stderr_text, "panicked at 'failed printing to stdout: No space left on device (os error 28)', "_s));
}

TEST(stdio, eprint_failure_names_stderr) {
    auto child = run_in_child([] {
        int fd = open("/dev/full", O_WRONLY);
        if (fd < 0) _exit(77);
        // Keeps the original standard error reachable while descriptor 2 points at the full
        // device.
        int saved = dup(2);
        dup2(fd, 2);
        // The panic message cannot reach the full device either; catch it
        // and report through the saved descriptor.
        auto r = quor::std::panic::catch_unwind([] { quor::eprint("x"_f); });
        // Must come before the report below, which would otherwise fail on the full device as
        // well.
        dup2(saved, 2);
        if (r.is_ok()) _exit(1);
        auto payload = static_cast<decltype(r)&&>(r).unwrap_err_unchecked();
        // A panic with a formatted message carries a String. For another payload type the downcast
        // gives null, and the "?" printed instead makes the comparison fail.
        const String* text = payload.as_dyn().downcast_ref<String>();
        quor::eprint("{}"_f, text ? text->as_str() : Str("?"));
        _exit(0);
    });
    if (child.exit_code == 77) return;
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(child.stderr_text, "failed printing to stderr: No space left on device (os error 28)"_s);
}

// On a closed descriptor, reads report end of input (0 bytes) and writes claim full success (3 of
// 3 bytes), so a program started without standard streams does not panic when it prints.
TEST(stdio, closed_descriptors_are_sinks) {
    auto child = run_in_child([] {
        close(0);
        close(1);
        close(2);
        String line;
        auto r = io::stdin().read_line(line);
        Vec<u8> all;
        auto all_r = io::stdin().read_to_end(all);
        quor::println("gone {}"_f, 1);
        quor::eprintln("gone {}"_f, 2);
        io::StdoutRaw raw;
        auto w = raw.write(quor::Bytes(reinterpret_cast<const u8*>("abc"), 3));
        bool ok = r.is_ok() && r.value() == 0 && all_r.is_ok() && all_r.value() == 0 && w.is_ok() && w.value() == 3 &&
                  io::stdout().flush().is_ok();
        // With all three descriptors closed no text can carry the verdict, so it travels in the
        // exit code: 5 for success, 6 for failure.
        _exit(ok ? 5 : 6);
    });
    EXPECT_EQ(child.exit_code, 5);
}

namespace {
struct Nested {};
struct Empty {};
}  // namespace
template <>
struct quor::core::fmt::Display<Nested> {
    static Result fmt(const Nested&, Formatter& f) {
        // Prints from inside a text form, while the outer print of the same thread is still under
        // way. A lock that one thread cannot take twice would deadlock here.
        quor::print("inner"_f);
        return f.write_str("|");
    }
};
template <>
struct quor::core::fmt::Display<Empty> {
    static Result fmt(const Empty&, Formatter&) { return Ok(); }
};

TEST(stdio, printing_while_printing_is_reentrant) {
    auto child = run_in_child([] {
        // "<" is buffered first, the nested print appends "inner", then "|" and ">\n" follow. The
        // newline sends the whole line out as "<inner|>\n".
        quor::println("<{}>"_f, Nested{});
        // Here the two streams differ: the brackets and "|" go to standard error, while "inner"
        // goes to standard output.
        quor::eprintln("[{}]"_f, Nested{});
        _exit(0);
    });
    // The nested text comes first; the second "inner" stays in the buffer,
    // which _exit does not flush.
    EXPECT_EQ(child.stdout_text, "<inner|>\n"_s);
    EXPECT_EQ(child.stderr_text, "[|]\n"_s);
}

TEST(stdio, a_second_use_of_the_cell_panics) {
    // The first guard must still be alive when the second is requested; the overlap is what
    // triggers the panic.
    EXPECT_PANIC(
        {
            io::stdio::detail::ExclusiveCell<int> cell(1);
            auto first = cell.use();
            auto second = cell.use();
        },
        "already borrowed");
}

namespace {
// The thread number arrives as the pointer value itself, so no shared variable has to outlive the
// call. It must stay a single digit, as the test relies on lines of equal length.
void* print_lines(void* arg) {
    usize id = reinterpret_cast<usize>(arg);
    for (int i = 0; i < 200; ++i) quor::println("thread {} line {:03} {}"_f, id, i, "....................");
    return nullptr;
}
}  // namespace

TEST(stdio, lines_from_two_threads_never_interleave) {
    auto child = run_in_child([] {
        pthread_t a, b;
        pthread_create(&a, nullptr, print_lines, reinterpret_cast<void*>(1));
        pthread_create(&b, nullptr, print_lines, reinterpret_cast<void*>(2));
        // Both threads must be joined before _exit, which would cut off the lines still to be
        // printed.
        pthread_join(a, nullptr);
        pthread_join(b, nullptr);
        _exit(0);
    });
    // Every line is whole: "thread N line MMM ...................." (39 bytes).
    Str out = child.stdout_text;
    // 7 for "thread ", 1 digit, 6 for " line ", 3 digits, a space, 20 dots and the newline make 39
    // bytes; two threads with 200 lines each give 400 lines.
    EXPECT_EQ(out.len(), usize(400 * 39));
    usize bad = 0;
    // Walks in fixed steps of 39. Offset 7 holds the thread number, which is skipped because the
    // order of the two threads is not fixed; a torn line would put the fixed parts at the wrong
    // offsets.
    for (usize i = 0; i + 39 <= out.len(); i += 39) {
        const u8* p = out.as_bytes().as_ptr() + i;
        if (memcmp(p, "thread ", 7) != 0 || memcmp(p + 8, " line ", 6) != 0 || p[38] != '\n') ++bad;
    }
    EXPECT_EQ(bad, usize(0));
}

TEST(stdio, reading_lines_from_standard_input) {
    auto child = run_in_child([] {
        char text[10002];
        memset(text, 'y', 10000);
        text[10000] = '\n';
        text[10001] = 'z';
        stdin_from(Str::from_utf8_unchecked(text, sizeof text));
        String line;
        auto first = io::stdin().read_line(line);
        // The count includes the newline: 10000 + 1.
        bool ok = first.is_ok() && first.value() == 10001 && line.len() == 10001;
        // read_line appends, so without this the next line would be added to the first.
        line.clear();
        auto last = io::stdin().read_line(line);
        // The last line has no newline and is still delivered, as 1 byte. The call after it
        // returns 0, which marks the end of input.
        ok = ok && last.is_ok() && last.value() == 1 && line.as_str() == Str("z");
        auto end = io::stdin().read_line(line);
        ok = ok && end.is_ok() && end.value() == 0;
        _exit(ok ? 0 : 1);
    });
    EXPECT_EQ(child.exit_code, 0);

    auto lines = run_in_child([] {
        stdin_from("a\r\nbb\n\nccc"_s);
        // Both "\r\n" and "\n" are stripped, an empty line yields "[]", and the unterminated "ccc"
        // still counts as a line.
        for (auto&& line : io::stdin().lines()) quor::println("[{}]"_f, line.value());
        _exit(0);
    });
    EXPECT_EQ(lines.stdout_text, "[a]\n[bb]\n[]\n[ccc]\n"_s);

    auto mixed = run_in_child([] {
        stdin_from("head\nrest of it"_s);
        auto in = io::stdin();
        String line;
        (void)in.read_line(line);
        // What the buffer holds is served before the descriptor is read.
        String rest;
        auto r = in.read_to_string(rest);
        quor::println("{}|{}|{}"_f, line.as_str(), rest.as_str(), r.is_ok() ? r.value() : 0);
        _exit(0);
    });
    EXPECT_EQ(mixed.stdout_text, "head\n|rest of it|10\n"_s);

    auto invalid = run_in_child([] {
        stdin_from("ok\n\xff\xfe\n"_s);
        // Starts non-empty to show both effects: the first call appends, giving "keptok\n", and
        // the second meets invalid UTF-8, reports InvalidData and leaves the string as it was.
        String line = String::from("kept");
        (void)io::stdin().read_line(line);
        auto bad = io::stdin().read_line(line);
        // An unexpected success is printed as Other, so it fails the comparison instead of reading
        // an error that is not there.
        quor::println("{}|{:?}"_f, line.as_str(), bad.is_err() ? bad.error().kind() : io::ErrorKind::Other);
        _exit(0);
    });
    EXPECT_EQ(invalid.stdout_text, "keptok\n|InvalidData\n"_s);
}

TEST(stdio, terminals_and_text_forms) {
    static_assert(io::IsTerminal<io::Stdout> && io::IsTerminal<io::StdinLock> && io::IsTerminal<io::StderrLock>);
    EXPECT_EQ(render("{:?}"_f, io::stdin()), "Stdin { .. }"_s);
    EXPECT_EQ(render("{:?}"_f, io::stderr()), "Stderr { .. }"_s);
    auto child = run_in_child([] {
        {
            auto l = io::stdin().lock();
            quor::eprint("{:?} "_f, l);
        }
        quor::eprint("{:?} "_f, io::stdout());
        {
            auto l = io::stdout().lock();
            quor::eprint("{:?} "_f, l);
        }
        // This lock is still held while the next eprint writes to the same stream, so the line
        // also relies on the lock being reentrant.
        auto l = io::stderr().lock();
        quor::eprint("{:?} {}"_f, l, io::stdout().is_terminal());
        _exit(0);
    });
    EXPECT_EQ(child.stderr_text, "StdinLock { .. } Stdout { .. } StdoutLock { .. } StderrLock { .. } false"_s);

    auto pty = run_in_child([] {
        // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the child.
        // The other side can be opened only after grantpt and unlockpt.
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(77);
        int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (slave < 0) _exit(77);
        dup2(slave, 0);
        // Only descriptor 0 is a terminal here, so both answers of is_terminal are checked in one
        // child.
        _exit(io::stdin().is_terminal() && !io::stderr().is_terminal() ? 0 : 1);
    });
    if (pty.exit_code != 77) EXPECT_EQ(pty.exit_code, 0);
}

TEST(stdio, vectored_and_whole_writes_keep_order) {
    auto child = run_in_child([] {
        auto out = io::stdout();
        const io::IoSlice parts[] = {io::IoSlice("ab"_s.as_bytes()), io::IoSlice("c\nd"_s.as_bytes())};
        // The parts hold 2 + 3 bytes, so a successful call reports 1 to 5. The count becomes the
        // exit code, with 99 for an error.
        auto n = out.write_vectored(Slice<const io::IoSlice>(parts, 2));
        (void)out.write_all("e\n"_s.as_bytes());
        io::IoSlice err_parts[] = {io::IoSlice("x"_s.as_bytes()), io::IoSlice("y"_s.as_bytes())};
        (void)io::stderr().write_all_vectored(Slice<io::IoSlice>(err_parts, 2));
        (void)out.flush();
        _exit(n.is_ok() ? int(n.value()) : 99);
    });
    EXPECT_EQ(child.stdout_text, "abc\nde\n"_s);
    EXPECT_EQ(child.stderr_text, "xy"_s);
    EXPECT_TRUE(child.exit_code >= 1 && child.exit_code <= 5);
}

namespace {
// Does nothing, but must be installed as a handler: by default SIGALRM would end the process, and
// an ignored signal would not interrupt a blocked call.
void on_alarm(int) {}

// Interrupts this thread's blocking calls 20 ms from now (no SA_RESTART,
// so a blocked read or write returns EINTR).
void interrupt_soon() {
    struct sigaction sa {};
    sa.sa_handler = on_alarm;
    sigaction(SIGALRM, &sa, nullptr);
    itimerval t{};
    // One shot after 20000 microseconds; the interval stays zero, so the timer does not repeat.
    t.it_value.tv_usec = 20000;
    setitimer(ITIMER_REAL, &t, nullptr);
}
}  // namespace

TEST(stdio, interrupted_reads_and_writes_are_retried) {
    auto reader = run_in_child([] {
        int p[2];
        if (pipe(p) != 0) _exit(120);
        if (fork() == 0) {
            close(p[0]);
            // Sleeps 100 ms, well past the 20 ms alarm, so the parent is already blocked in its
            // read when the signal comes and no data has arrived yet.
            usleep(100000);
            (void)!write(p[1], "late\n", 5);
            _exit(0);
        }
        close(p[1]);
        dup2(p[0], 0);
        interrupt_soon();
        String line;
        auto r = io::stdin().read_line(line);
        _exit(r.is_ok() && line.as_str() == Str("late\n") ? 0 : 1);
    });
    EXPECT_EQ(reader.exit_code, 0);

    auto writer = run_in_child([] {
        int p[2];
        if (pipe(p) != 0) _exit(120);
        if (fork() == 0) {
            // The reader must drop its own copy of the write end, or its loop would never see end
            // of input.
            close(p[1]);
            usleep(100000);
            char buf[4096];
            usize total = 0;
            ssize_t n;
            while ((n = read(p[0], buf, sizeof buf)) > 0) total += usize(n);
            // 65536 filler bytes, the 4096-byte block and the 6 bytes of "after\n". A lost or
            // repeated part would change the sum.
            _exit(total == 65536 + 4096 + 6 ? 0 : 1);
        }
        close(p[0]);
        // Fill the pipe so that the print blocks until the reader wakes.
        static char fill[65536];
        (void)!write(p[1], fill, sizeof fill);
        dup2(p[1], 1);
        close(p[1]);
        interrupt_soon();
        char block[4096];
        memset(block, 'b', sizeof block);
        // Blocks on the full pipe until the alarm interrupts it. An error that was not retried
        // would panic here, and a retry that miscounted would change the reader's total.
        quor::println("{}after"_f, Str::from_utf8_unchecked(block, sizeof block));
        // Descriptor 1 is the last write end. Closing it before wait lets the reader finish; the
        // other way round, both processes would wait for each other.
        close(1);
        int status = 0;
        wait(&status);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
    });
    EXPECT_EQ(writer.exit_code, 0);
}

namespace {
io::LocalStream new_capture() { return io::LocalStream::emplace(Vec<u8>()); }
// The result points into the captured vector and is not a copy, and the lock is released on
// return. The stream must stay alive and unwritten for as long as the text is used.
Str captured(const io::LocalStream& s) {
    // The test reads the buffer after every writer is done.
    // A panic while printing into it poisons the lock; the bytes stay.
    auto r = const_cast<quor::std::sync::Mutex<Vec<u8>>&>(*s).lock();
    // A poisoned lock still hands out its guard through the error, so the bytes are read in either
    // case.
    const Vec<u8>& v = r.is_ok() ? *r.value() : *r.error().get_ref();
    return Str::from_utf8_unchecked(reinterpret_cast<const char*>(v.as_ptr()), v.len());
}
}  // namespace

TEST(stdio, output_capture_takes_prints_and_panic_messages) {
    // Nothing was ever installed: clearing is free and returns nothing.
    EXPECT_TRUE(io::stdio::set_output_capture(None).is_none());
    auto child = run_in_child([] {
        io::LocalStream sink = new_capture();
        // Installs a clone, so `sink` still refers to the same buffer and can be read once the
        // capture has ended.
        EXPECT_TRUE(io::stdio::set_output_capture(Option<io::LocalStream>(sink.clone())).is_none());
        quor::print("out {} "_f, 1);
        quor::eprint("err {} "_f, 2);
        // The capture is out of its slot while a print runs, so the nested print finds none and
        // "inner" goes to the real stream. The sink receives only "<|>\n".
        quor::println("<{}>"_f, Nested{});  // its inner print reaches the real stream
        auto r = quor::std::panic::catch_unwind([] { core::panicking::panic("boom"); });
        (void)r;
        Option<io::LocalStream> back = io::stdio::set_output_capture(None);
        // Clearing must hand back the very stream that was installed, not one with equal contents.
        bool same = back.is_some() && io::LocalStream::ptr_eq(*back, sink);
        quor::print("after "_f);
        quor::eprint("{}|{}"_f, same, captured(sink));
    });
    EXPECT_EQ(child.stdout_text, "innerafter "_s);
    // Standard error saw only the report printed after the capture ended.
    const Str head = "true|out 1 err 2 <|>\nthread '"_s;
    ASSERT_TRUE(child.stderr_text.len() > head.len());
    EXPECT_EQ(Str::from_utf8_unchecked(child.stderr_text.as_ptr(), head.len()), head);
    EXPECT_TRUE(contains(child.stderr_text, "' panicked at 'boom', "_s));
}

TEST(stdio, spawned_threads_inherit_the_capture) {
    auto child = run_in_child([] {
        io::LocalStream sink = new_capture();
        (void)io::stdio::set_output_capture(Option<io::LocalStream>(sink.clone()));
        quor::std::thread::spawn([] {
            quor::println("from the child"_f);
            // Started from a thread that itself only inherited the capture, so inheritance is
            // checked over two levels. Both joins finish before the sink is read.
            quor::std::thread::spawn([] { quor::eprintln("grandchild"_f); }).join().unwrap();
        }).join().unwrap();
        (void)io::stdio::set_output_capture(None);
        quor::print("{}"_f, captured(sink));
    });
    EXPECT_EQ(child.stdout_text, "from the child\ngrandchild\n"_s);
    EXPECT_EQ(child.stderr_text, ""_s);
}

namespace {
struct PanickingForm {};
}  // namespace
template <>
struct quor::core::fmt::Display<PanickingForm> {
    static Result fmt(const PanickingForm&, Formatter&) { core::panicking::panic("form gives up"); }
};

TEST(stdio, a_panicking_text_form_leaves_the_capture_installed) {
    auto child = run_in_child([] {
        io::LocalStream sink = new_capture();
        (void)io::stdio::set_output_capture(Option<io::LocalStream>(sink.clone()));
        // "a" reaches the sink before the form panics, and it stays there. The next print adds
        // "|b", so the sink ends as "a|b".
        auto r = quor::std::panic::catch_unwind([] { quor::print("a{}"_f, PanickingForm{}); });
        quor::print("|b"_f);
        (void)io::stdio::set_output_capture(None);
        quor::print("{}|{}"_f, r.is_err(), captured(sink));
    });
    // The panic came while the capture was out of its slot, so its message
    // reached standard error; the capture was back for the next print.
    EXPECT_EQ(child.stdout_text, "true|a|b"_s);
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_TRUE(contains(child.stderr_text, "panicked at 'form gives up'"_s));
}

namespace {
// Installs a capture from a thread-local destructor, after the capture
// slot itself was destroyed (keys are destroyed in the order of their
// first use, so this one, used after the slot, goes after it).
struct LateInstaller {
    // Runs while the thread is ending, when the slot it wants to fill can no longer be used.
    ~LateInstaller() { (void)io::stdio::set_output_capture(Option<io::LocalStream>(new_capture())); }
};
QUOR_THREAD_LOCAL(LateInstaller, LATE_INSTALLER);
}  // namespace

TEST(stdio, installing_a_capture_after_the_thread_locals_are_gone_panics) {
    auto child = run_in_child([] {
        quor::std::thread::spawn([] {
            (void)io::stdio::set_output_capture(Option<io::LocalStream>(new_capture()));
            (void)io::stdio::set_output_capture(None);
            // The first access creates the value and registers its destructor. It has to follow
            // the two calls above, which touch the capture slot first; the second of them also
            // leaves the slot empty.
            LATE_INSTALLER.with([](LateInstaller&) {});
        }).join().unwrap();
        _exit(0);
    });
    EXPECT_TRUE(contains(child.stderr_text, "cannot access a Thread Local Storage value during or after destruction"_s));
    // The panic is raised in a destructor during thread exit, where nothing can catch it, so the
    // whole process aborts and the _exit(0) is not what ends it.
    EXPECT_EQ(child.signal, SIGABRT);
}

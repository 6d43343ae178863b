// Backtraces: the panic-time printer in its short and full forms (in child
// processes, since the style is read once per process), the frame
// formatter, file names, and std::backtrace::Backtrace.
#include "harness.hpp"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <quor/alloc/fmt.hpp>
#include <quor/alloc/string.hpp>
#include <quor/backtrace/backtrace.hpp>
#include <quor/backtrace/print.hpp>
#include <quor/std/backtrace.hpp>
#include <quor/std/io/traits.hpp>
#include <quor/std/panic.hpp>
#include <quor/std/rt.hpp>
#include <quor/std/rt/lang_start.hpp>
#include <quor/std/sys_common/backtrace.hpp>
#include <quor/std/thread.hpp>

using namespace quor;
using namespace quor::test;
namespace bt = quor::std::backtrace_qr;
using quor::std::backtrace::Backtrace;
using quor::std::backtrace::BacktraceStatus;
using quor::std::sys_common::backtrace::output_filename;

// Text written by a function into a Formatter.
struct FmtFn {
    // A plain function pointer takes only lambdas without captures, so whatever the function needs
    // has to travel through context.
    quor::core::fmt::Result (*fn)(const void*, quor::core::fmt::Formatter&);
    // Not owned. Callers point it at a local that outlives the render_fn call, or pass null when
    // the function needs no data.
    const void* context;
};
template <>
struct quor::core::fmt::Display<FmtFn> {
    static Result fmt(const FmtFn& x, Formatter& f) { return x.fn(x.context, f); }
};
// Gives a function that needs a Formatter a real one: the pair is wrapped in an FmtFn, and
// formatting that with "{}" calls the function through the Display specialization above.
static String render_fn(const void* context, quor::core::fmt::Result (*fn)(const void*, quor::core::fmt::Formatter&)) {
    FmtFn x{fn, context};
    return quor::format("{}"_f, x);
}

namespace {

// ---- helpers ----------------------------------------------------------------

// The numbered lines ("  12: ...") of a printed backtrace: how many, the
// first and last numbers, and whether each carries an address.
struct Numbered {
    usize count = 0;
    // -1 stands for no numbered line seen so far, which no parsed number can be.
    long first = -1;
    long last = -1;
    // Stricter than the name: each number must be the previous one plus 1, so 3 followed by 5
    // clears it.
    bool ascending = true;
    // Stays true for text without any numbered line, so it says something only together with
    // count.
    bool all_have_address = true;  // "N:     0x... - "
};
// Returns a view into the same text. A line of spaces alone gives an empty view.
Str skip_spaces(Str s) {
    usize i = 0;
    while (i < s.len() && s.as_bytes()[i] == ' ') ++i;
    return s.slice(i, s.len());
}
// Scans the text line by line and skips what does not look like the start of a frame, so panic
// messages, "at" lines and the indented names of inlined callers do not count.
Numbered numbered_lines(Str text) {
    Numbered n;
    for (Str line : text.split('\n')) {
        Str t = skip_spaces(line);
        usize digits = 0;
        while (digits < t.len() && t.as_bytes()[digits] >= '0' && t.as_bytes()[digits] <= '9') ++digits;
        // The length test comes before the byte after the digits is read, since a line may end
        // with its last digit.
        if (digits == 0 || digits >= t.len() || t.as_bytes()[digits] != ':') continue;
        // For "  12:" the two spaces and two digits make 4, as do three spaces and one digit for "
        // 0:". A number at any other indentation is ordinary text.
        if (line.len() - t.len() + digits != 4) continue;  // right-aligned in four columns
        long value = 0;
        for (usize i = 0; i < digits; ++i) value = value * 10 + (t.as_bytes()[i] - '0');
        // The first number has nothing to be compared with, and last is still -1 at that point.
        if (n.last >= 0 && value != n.last + 1) n.ascending = false;
        if (n.first < 0) n.first = value;
        n.last = value;
        n.count += 1;
        Str rest = t.slice(digits + 1, t.len());
        Str addr = skip_spaces(rest);
        // In the short form the function's name follows the colon directly, so one such line is
        // enough to clear the flag.
        if (!(addr.starts_with("0x") && addr.contains(" - "))) n.all_have_address = false;
    }
    return n;
}

// ---- the programs the children run ------------------------------------------

__attribute__((noinline)) void bt_panicking_leaf() { quor::panic("leaf"); }
// Two lines below this one is the call in bt_middle, the line the trace must report for that
// frame. A line inserted between the two would make the constant wrong.
constexpr u32 MIDDLE_CALL_LINE = __LINE__ + 2;
__attribute__((noinline)) void bt_middle() {
    bt_panicking_leaf();
    // With something left to do after the call, the compiler cannot turn it into a jump, which
    // would remove bt_middle's frame from the stack.
    asm volatile("");
}
int bt_main() {
    bt_middle();
    return 0;
}

__attribute__((noinline)) void bt_recurse(int depth) {
    if (depth < 0) return;
    if (depth == 0) quor::panic("deep");
    bt_recurse(depth - 1);
    // As in bt_middle, this keeps the recursive call a real call, so that every level leaves a
    // frame behind.
    asm volatile("");
}
int bt_deep_main() {
    // Depth 150 down to 0 makes 151 nested calls, enough for the printer to reach its frame limit
    // long before it gets to bt_deep_main.
    bt_recurse(150);
    return 0;
}

__attribute__((noinline)) void bt_thread_body() {
    bt_middle();
    asm volatile("");
}
// Points at the spawn line, where the lambda calls bt_thread_body. In the trace this line belongs
// to the closure's frame on the new thread, not to bt_thread_main.
constexpr u32 BODY_CALL_LINE = __LINE__ + 2;
int bt_thread_main() {
    auto handle = quor::std::thread::spawn([] { bt_thread_body(); });
    // join consumes the handle, hence the cast to an rvalue. An error is the expected outcome, so
    // exit code 0 means that the panic ended the thread and reached its joiner.
    return static_cast<decltype(handle)&&>(handle).join().is_err() ? 0 : 1;
}
int bt_named_thread_main() {
    auto handle = quor::std::thread::Builder::new_().name(String::from("worker")).spawn([] { bt_thread_body(); });
    // Spawning through the Builder can fail and returns a result, so there is one more unwrap than
    // in bt_thread_main.
    return static_cast<decltype(handle)&&>(handle).unwrap().join().is_err() ? 0 : 1;
}

// Enters through the library's start routine instead of calling main directly, because the tests
// check what a whole program does after a panic, such as exit code 101. The argument list is
// empty, with just its closing null.
int run_main(int (*main)()) {
    const u8* argv[] = {nullptr};
    return int(quor::std::rt::lang_start(main, 0, argv));
}

}  // namespace

// The tests start these cases by name with run_fresh, each in a new process with its own
// environment.
FRESH_CASE(panic_in_main) { return run_main(&bt_main); }
FRESH_CASE(panic_deep) { return run_main(&bt_deep_main); }
FRESH_CASE(panic_in_thread) { return run_main(&bt_thread_main); }
FRESH_CASE(panic_in_named_thread) { return run_main(&bt_named_thread_main); }

// ---- panic-time backtraces ----------------------------------------------------

TEST(backtrace, short_form_from_the_panicking_function_to_the_entry) {
    // A null pointer closes the list in place of a length.
    const char* env[] = {"QUOR_BACKTRACE=1", nullptr};
    auto child = run_fresh("panic_in_main", env);
    EXPECT_EQ(child.exit_code, 101);
    Str err = child.stderr_text;
    EXPECT_TRUE(contains(err, "thread 'main' panicked at 'leaf', tests/std/backtrace_test.cpp:"_s));
    EXPECT_TRUE(contains(err, "\nstack backtrace:\n   0: "_s));
    // The frames of the program, each with its file, line and column.
    EXPECT_TRUE(contains(err, "bt_panicking_leaf\n             at "_s));
    EXPECT_TRUE(contains(err, "bt_middle\n             at "_s));
    EXPECT_TRUE(contains(err, "bt_main\n             at "_s));
    // The colon after the line number also requires a column to follow it.
    EXPECT_TRUE(contains(err, quor::format("backtrace_test.cpp:{}:"_f, MIDDLE_CALL_LINE).as_str()));
    // Neither the machinery above the end marker nor anything outside the
    // begin marker, nor the markers themselves.
    EXPECT_FALSE(contains(err, "__quor_end_short_backtrace"_s));
    EXPECT_FALSE(contains(err, "__quor_begin_short_backtrace"_s));
    EXPECT_FALSE(contains(err, "trace_unsynchronized"_s));
    EXPECT_FALSE(contains(err, "default_hook"_s));
    EXPECT_FALSE(contains(err, "lang_start_internal"_s));
    EXPECT_FALSE(contains(err, "quor_try"_s));
    EXPECT_TRUE(err.ends_with(
        "note: Some details are omitted, run with `QUOR_BACKTRACE=full` for a verbose backtrace.\n"_s));
    // That hint belongs to a panic with backtraces off, so it must not stand beside a printed
    // trace.
    EXPECT_FALSE(contains(err, "note: run with `QUOR_BACKTRACE=1`"_s));
    Numbered n = numbered_lines(err);
    EXPECT_EQ(n.first, 0);
    EXPECT_TRUE(n.ascending);
    EXPECT_FALSE(n.all_have_address);
}

TEST(backtrace, any_other_value_is_short_and_zero_is_off) {
    const char* yes[] = {"QUOR_BACKTRACE=yes", nullptr};
    auto child = run_fresh("panic_in_main", yes);
    EXPECT_TRUE(contains(child.stderr_text, "bt_middle\n"_s));
    EXPECT_TRUE(contains(child.stderr_text, "note: Some details are omitted"_s));
    const char* off[] = {"QUOR_BACKTRACE=0", nullptr};
    // With 0 the trace disappears and the hint on how to get one takes its place.
    child = run_fresh("panic_in_main", off);
    EXPECT_FALSE(contains(child.stderr_text, "stack backtrace:"_s));
    EXPECT_TRUE(contains(child.stderr_text, "note: run with `QUOR_BACKTRACE=1` environment variable to display a backtrace\n"_s));
}

TEST(backtrace, short_form_in_a_spawned_thread_ends_inside_its_closure) {
    const char* env[] = {"QUOR_BACKTRACE=1", nullptr};
    auto child = run_fresh("panic_in_thread", env);
    // The panic stays inside the thread: bt_thread_main gets an error from join and returns 0.
    EXPECT_EQ(child.exit_code, 0);
    Str err = child.stderr_text;
    EXPECT_TRUE(contains(err, "thread '<unnamed>' panicked at 'leaf'"_s));
    EXPECT_TRUE(contains(err, "\nstack backtrace:\n   0: "_s));
    EXPECT_TRUE(contains(err, "bt_panicking_leaf\n             at "_s));
    EXPECT_TRUE(contains(err, "bt_thread_body\n             at "_s));
    EXPECT_TRUE(contains(err, quor::format("backtrace_test.cpp:{}:"_f, BODY_CALL_LINE).as_str()));
    // The function that spawned the thread runs on another stack, so it can appear only if the
    // walk or the naming of the closure's frame goes wrong.
    EXPECT_FALSE(contains(err, "bt_thread_main"_s));
    EXPECT_FALSE(contains(err, "start_thread"_s));
    EXPECT_FALSE(contains(err, "__quor_begin_short_backtrace"_s));
    EXPECT_FALSE(contains(err, "catch_unwind"_s));
    EXPECT_TRUE(contains(err, "note: Some details are omitted"_s));
    EXPECT_TRUE(contains(run_fresh("panic_in_named_thread", env).stderr_text, "thread 'worker' panicked at 'leaf'"_s));
}

TEST(backtrace, full_form_shows_every_frame_with_its_address) {
    const char* env[] = {"QUOR_BACKTRACE=full", nullptr};
    auto child = run_fresh("panic_in_main", env);
    EXPECT_EQ(child.exit_code, 101);
    Str err = child.stderr_text;
    EXPECT_TRUE(contains(err, "\nstack backtrace:\n   0:     0x"_s));
    EXPECT_TRUE(contains(err, " - quor::std::backtrace_qr::trace_unsynchronized"_s));
    EXPECT_TRUE(contains(err, " - __quor_end_short_backtrace\n"_s));
    EXPECT_TRUE(contains(err, " - __quor_begin_short_backtrace\n"_s));
    EXPECT_TRUE(contains(err, "bt_middle\n                               at "_s));
    EXPECT_TRUE(contains(err, " - main\n"_s));
    // Nothing is left out of the full form, so neither of the two notes applies.
    EXPECT_FALSE(contains(err, "note:"_s));
    Numbered n = numbered_lines(err);
    EXPECT_EQ(n.first, 0);
    EXPECT_TRUE(n.ascending);
    EXPECT_TRUE(n.all_have_address);
    // The frames of the panic machinery and of the program start count here too. The program's own
    // part is only a few calls deep.
    EXPECT_TRUE(n.count > 15);
}

// The name may be printed with or without its anonymous namespace, so either spelling of the line
// passes.
TEST(backtrace, inlined_calls_print_as_further_name_lines) {
    const char* env[] = {"QUOR_BACKTRACE=1", nullptr};
    auto child = run_fresh("panic_in_main", env);
    // quor::panic is inlined into bt_panicking_leaf: one number, and the
    // caller's name line indented in place of it.
    EXPECT_TRUE(contains(child.stderr_text, "\n      (anonymous namespace)::bt_panicking_leaf\n             at "_s) ||
                contains(child.stderr_text, "\n      bt_panicking_leaf\n             at "_s));
}

TEST(backtrace, short_form_stops_after_the_frame_limit) {
    const char* env[] = {"QUOR_BACKTRACE=1", nullptr};
    auto child = run_fresh("panic_deep", env);
    EXPECT_EQ(child.exit_code, 101);
    Numbered n = numbered_lines(child.stderr_text);
    EXPECT_EQ(n.first, 0);
    EXPECT_TRUE(n.last <= long(quor::std::sys_common::backtrace::MAX_NB_FRAMES));
    // The upper bound alone would also hold for a walk that broke off early. More than 80 frames
    // shows that it got far into the recursion.
    EXPECT_TRUE(n.last > 80);
    EXPECT_FALSE(contains(child.stderr_text, "bt_deep_main"_s));
    EXPECT_TRUE(contains(child.stderr_text, "note: Some details are omitted"_s));
}

// ---- the frame formatter and file names --------------------------------------

namespace {

// One symbol in the raw pieces the formatter receives, so that the layout can be compared byte for
// byte with fixed addresses and names instead of those of a real walk.
struct Sample {
    void* ip;
    const char* name;  // null: no name
    const char* file;  // null: no file
    Option<u32> line;
    Option<u32> column;
};

// Prints `frames` (each a list of symbols) through BacktraceFmt.
template <usize N>
String print_frames(bt::PrintFmt format, const Sample (&symbols)[N], const usize (&frame_sizes)[N], Str cwd = "/home/q") {
    // render_fn passes on a single pointer, so the arguments are bundled here. The struct lives
    // until print_frames returns, which is after the formatting.
    struct Show {
        bt::PrintFmt format;
        const Sample* symbols;
        const usize* sizes;
        Str cwd;
    } show{format, symbols, frame_sizes, cwd};
    struct Adapter {
        const Show* s;
    };
    return render_fn(
        &show, [](const void* p, core::fmt::Formatter& f) -> core::fmt::Result {
            const Show& s = *static_cast<const Show*>(p);
            // The formatter leaves file names to this callback, which brings in the working
            // directory that short names are made relative to.
            auto print_path = [&](core::fmt::Formatter& pf, bt::BytesOrWideString file) {
                return output_filename(pf, file, s.format, quor::std::path::Path(s.cwd));
            };
            bt::BacktraceFmt out(f, s.format, print_path);
            usize at = 0;
            // The sizes array is as long as the symbol array, though there may be fewer frames
            // than symbols, so a 0 closes it early. With {2, 1, 0} frame 0 takes symbols 0 and 1,
            // frame 1 takes symbol 2, and the 0 stops the loop.
            for (usize i = 0; i < N && at < N; ++i) {
                if (s.sizes[i] == 0) break;
                // One frame object serves all symbols of a frame, which is why they share one
                // number and the later ones print without it.
                bt::BacktraceFrameFmt frame = out.frame();
                for (usize k = 0; k < s.sizes[i]; ++k, ++at) {
                    const Sample& sym = s.symbols[at];
                    Option<bt::SymbolName> name;
                    if (sym.name) name = bt::SymbolName::new_(Bytes(reinterpret_cast<const u8*>(sym.name), __builtin_strlen(sym.name)));
                    Option<bt::BytesOrWideString> file;
                    if (sym.file) file = bt::BytesOrWideString::bytes(Bytes(reinterpret_cast<const u8*>(sym.file), __builtin_strlen(sym.file)));
                    // A missing name goes in as a null pointer; otherwise the pointer refers into
                    // name, which lives until the end of this round. A formatting error ends the
                    // whole rendering at once.
                    QUOR_TRY(frame.print_raw_with_column(sym.ip, name.is_some() ? &*name : nullptr, file, sym.line, sym.column));
                }
            }
            return out.finish();
        });
}

}  // namespace

TEST(backtrace_fmt, short_and_full_layouts) {
    // The first two symbols share this address, as an inlined function and its caller do, and are
    // grouped into one frame by the sizes below.
    void* ip = reinterpret_cast<void*>(0x4011d6);
    const Sample symbols[] = {
        {ip, "_ZN4demo5innerEv", "/home/q/src/demo.cpp", 12, 5},
        {ip, "outer", "/home/q/src/demo.cpp", 20, None},
        {reinterpret_cast<void*>(0x401000), nullptr, nullptr, None, None},
    };
    const usize sizes[] = {2, 1, 0};
    // The mangled name is printed as demo::inner(), while "outer" is no mangled name and stays as
    // it is. Without a column, the location ends after the line number 20.
    EXPECT_EQ(print_frames(bt::PrintFmt::Short, symbols, sizes).as_str(),
              "   0: demo::inner()\n"
              "             at ./src/demo.cpp:12:5\n"
              "      outer\n"
              "             at ./src/demo.cpp:20\n"
              "   1: <unknown>\n"_s);
    // The full form adds the address and keeps the absolute path, although the working directory
    // is the same.
    EXPECT_EQ(print_frames(bt::PrintFmt::Full, symbols, sizes).as_str(),
              "   0:           0x4011d6 - demo::inner()\n"
              "                               at /home/q/src/demo.cpp:12:5\n"
              "                           outer\n"
              "                               at /home/q/src/demo.cpp:20\n"
              "   1:           0x401000 - <unknown>\n"_s);
}

TEST(backtrace_fmt, short_form_skips_null_addresses_and_lines_need_file_and_line) {
    // Each of the last two symbols lacks one half of a location, the second its line and the third
    // its file, so neither may get an "at" line.
    const Sample symbols[] = {
        {nullptr, "gone", "/x.cpp", 1, 1},
        {reinterpret_cast<void*>(0x10), "no_line", "/x.cpp", None, None},
        {reinterpret_cast<void*>(0x20), "no_file", nullptr, 7, 3},
    };
    const usize sizes[] = {1, 1, 1};
    // The frame with a null address still takes its number.
    EXPECT_EQ(print_frames(bt::PrintFmt::Short, symbols, sizes).as_str(), "   1: no_line\n   2: no_file\n"_s);
    // The full form does show the null address, right-aligned in the same width as any other.
    EXPECT_TRUE(contains(print_frames(bt::PrintFmt::Full, symbols, sizes).as_str(), "   0:                0x0 - gone\n"_s));
}

TEST(backtrace_fmt, output_filename_shortens_only_short_absolute_names_under_cwd) {
    // Shortening needs the short format, a known working directory and a path below it. A trailing
    // slash on the directory makes no difference. A name that is not valid UTF-8 keeps its full
    // path, with the bad byte shown as the replacement character EF BF BD.
    struct Case {
        const char* file;
        bt::PrintFmt format;
        const char* cwd;  // null: unknown
        Str shown;
    } cases[] = {
        {"/home/q/src/main.cpp", bt::PrintFmt::Short, "/home/q", "./src/main.cpp"},
        {"/home/q/src/main.cpp", bt::PrintFmt::Short, "/home/q/", "./src/main.cpp"},
        {"/home/q/src/main.cpp", bt::PrintFmt::Full, "/home/q", "/home/q/src/main.cpp"},
        {"/home/q/src/main.cpp", bt::PrintFmt::Short, nullptr, "/home/q/src/main.cpp"},
        {"/home/qq/main.cpp", bt::PrintFmt::Short, "/home/q", "/home/qq/main.cpp"},  // components, not bytes
        {"src/main.cpp", bt::PrintFmt::Short, "/home/q", "src/main.cpp"},
        {"/home/q/\xff.cpp", bt::PrintFmt::Short, "/home/q", "/home/q/\xef\xbf\xbd.cpp"},
        {"/usr/include/x.h", bt::PrintFmt::Short, "/", "./usr/include/x.h"},
    };
    for (const Case& c : cases) {
        struct Arg {
            const Case* c;
        } arg{&c};
        String out = render_fn(
            &arg, [](const void* p, core::fmt::Formatter& f) {
                const Case& k = *static_cast<const Arg*>(p)->c;
                // Stays None when the row gives no directory, which is how an unknown working
                // directory reaches output_filename.
                Option<quor::std::path::Path> cwd;
                if (k.cwd) cwd = quor::std::path::Path(Str::from_utf8_unchecked(k.cwd, __builtin_strlen(k.cwd)));
                return output_filename(
                    f, bt::BytesOrWideString::bytes(Bytes(reinterpret_cast<const u8*>(k.file), __builtin_strlen(k.file))),
                    k.format, cwd);
            });
        EXPECT_EQ(out.as_str(), c.shown);
    }
    // Names in 16-bit units are not converted here, so even two plain letters come out as
    // <unknown>.
    static const u16 wide[] = {'a', 'b'};
    String out = render_fn(
        nullptr, [](const void*, core::fmt::Formatter& f) {
            return output_filename(f, bt::BytesOrWideString::wide(Slice<const u16>(wide, 2)), bt::PrintFmt::Short, None);
        });
    EXPECT_EQ(out.as_str(), "<unknown>"_s);
}

// ---- std::backtrace::Backtrace -----------------------------------------------

namespace {

// Out of line, so that its name is the first one a short trace shows. The empty asm statement
// after the capture keeps that call from becoming a jump.
__attribute__((noinline)) Backtrace bt_capture_here(bool force) {
    Backtrace b = force ? Backtrace::force_capture() : Backtrace::capture();
    asm volatile("" ::: "memory");
    return b;
}

// Exit status: 0 disabled, 1 captured, 2 something else.
int status_code() {
    // Uses capture rather than force_capture, so the environment given to the process decides the
    // status.
    Backtrace b = bt_capture_here(false);
    switch (b.status()) {
        case BacktraceStatus::Disabled:
            // A disabled trace must also print its two fixed texts and hold no frames. If not, the
            // exit code is 2, which no row of the table expects.
            if (!(quor::format("{}|{:?}"_f, b, b).as_str() == "disabled backtrace|<disabled>"_s)) return 2;
            return b.frames().is_empty() ? 0 : 2;
        case BacktraceStatus::Captured: return 1;
        default: return 2;
    }
}

}  // namespace

FRESH_CASE(capture_status) { return status_code(); }

TEST(backtrace_type, capture_follows_the_environment) {
    // QUOR_LIB_BACKTRACE wins when it has a usable value: 1 and 0 give 0, while 0 and 1 give 1.
    // Without one, QUOR_BACKTRACE decides. Entries without an equals sign carry no value, and
    // values other than 0 switch capturing on.
    struct Case {
        const char* env[3];
        int status;
    } cases[] = {
        {{"QUOR_BACKTRACE", "QUOR_LIB_BACKTRACE", nullptr}, 0},
        {{"QUOR_BACKTRACE=1", "QUOR_LIB_BACKTRACE", nullptr}, 1},
        {{"QUOR_BACKTRACE=0", "QUOR_LIB_BACKTRACE", nullptr}, 0},
        {{"QUOR_BACKTRACE=1", "QUOR_LIB_BACKTRACE=0", nullptr}, 0},
        {{"QUOR_BACKTRACE=0", "QUOR_LIB_BACKTRACE=1", nullptr}, 1},
        {{"QUOR_BACKTRACE", "QUOR_LIB_BACKTRACE=full", nullptr}, 1},
        {{"QUOR_BACKTRACE=1", "QUOR_LIB_BACKTRACE=\xff", nullptr}, 1},  // not text: the other variable
    };
    // Each row needs a fresh process, because a setting read once would otherwise carry over to
    // the next row.
    for (const Case& c : cases) EXPECT_EQ(run_fresh("capture_status", c.env).exit_code, c.status);
}

TEST(backtrace_type, force_capture_display_and_debug) {
    // The forced capture works whatever variables the test run itself was started with.
    Backtrace b = bt_capture_here(true);
    ASSERT_EQ(b.status(), BacktraceStatus::Captured);
    EXPECT_EQ(quor::format("{:?}"_f, b.status()).as_str(), "Captured"_s);

    String plain = quor::format("{}"_f, b);
    // From the caller of force_capture on, short form: no header, no note.
    EXPECT_TRUE(plain.as_str().starts_with("   0: "_s));
    // The first line must already name the caller, so the frames of the capture itself have been
    // cut off.
    EXPECT_TRUE(contains(plain.as_str().split('\n').next().unwrap_or(""), "bt_capture_here"_s));
    EXPECT_FALSE(contains(plain.as_str(), "Backtrace::force_capture"_s));
    EXPECT_FALSE(contains(plain.as_str(), "stack backtrace"_s));
    EXPECT_FALSE(contains(plain.as_str(), "note:"_s));
    EXPECT_TRUE(contains(plain.as_str(), "backtrace_test.cpp:"_s));

    // Every frame, the capture machinery included, with addresses.
    String full = quor::format("{:#}"_f, b);
    EXPECT_TRUE(contains(full.as_str(), " - quor::std::backtrace::Backtrace::force_capture()\n"_s));
    EXPECT_TRUE(contains(full.as_str(), " - quor::std::backtrace_qr::trace_unsynchronized"_s));
    EXPECT_TRUE(numbered_lines(full.as_str()).all_have_address);
    // Both texts come from the same captured trace, so the difference in count is the frames that
    // the short form leaves out.
    EXPECT_TRUE(numbered_lines(full.as_str()).count > numbered_lines(plain.as_str()).count);

    String debug = quor::format("{:?}"_f, b);
    EXPECT_TRUE(debug.as_str().starts_with("Backtrace [{ fn: \""_s));
    EXPECT_TRUE(contains(debug.as_str(), "bt_capture_here\", file: \""_s));
    EXPECT_TRUE(contains(debug.as_str(), "backtrace_test.cpp\", line: "_s));
    EXPECT_TRUE(debug.as_str().ends_with(" }]"_s));
    // The debug form starts at the caller too, just as the plain one does.
    EXPECT_FALSE(contains(debug.as_str(), "Backtrace::force_capture"_s));

    // frames() gives every frame, resolved.
    Slice<const quor::std::backtrace::BacktraceFrame> frames = b.frames();
    EXPECT_TRUE(frames.len() > 3);
    bool named = false;
    for (const auto& f : frames)
        for (const auto& s : f.symbols)
            if (s.name.is_some() && s.lineno.is_some()) named = true;
    EXPECT_TRUE(named);
    EXPECT_TRUE(quor::format("{:?}"_f, frames[0].frame).as_str().starts_with("Actual(Frame { ip: 0x"_s));
}

TEST(backtrace_type, resolution_is_shared_by_threads) {
    // Nothing formats this trace before the threads start, so its first uses meet in the four
    // format calls below.
    Backtrace b = bt_capture_here(true);
    struct Shared {
        const Backtrace* b;
        usize lines[4];
    } shared{&b, {}};
    pthread_t t[4];
    for (usize i = 0; i < 4; ++i) {
        struct Arg {
            Shared* s;
            usize i;
        };
        // Static, because each thread reads its argument after the loop round that started it may
        // have ended. Each round fills its own element, so no thread sees another's index.
        static Arg args[4];
        args[i] = Arg{&shared, i};
        pthread_create(&t[i], nullptr, [](void* p) -> void* {
            Arg& a = *static_cast<Arg*>(p);
            // Every thread writes only its own slot, and the slots are read after the joins, so
            // they need no lock.
            a.s->lines[a.i] = numbered_lines(quor::format("{}"_f, *a.s->b).as_str()).count;
            return nullptr;
        }, &args[i]);
    }
    for (pthread_t& th : t) pthread_join(th, nullptr);
    for (usize n : shared.lines) EXPECT_EQ(n, shared.lines[0]);
    EXPECT_TRUE(shared.lines[0] > 0);
}

TEST(backtrace_type, disabled_and_moved) {
    Backtrace d = Backtrace::disabled();
    EXPECT_EQ(d.status(), BacktraceStatus::Disabled);
    EXPECT_EQ(quor::format("{} {:?}"_f, d, d).as_str(), "disabled backtrace <disabled>"_s);
    Backtrace b = bt_capture_here(true);
    // The captured frames must travel with the move. Only the new object is used from here on.
    Backtrace moved = static_cast<Backtrace&&>(b);
    EXPECT_TRUE(contains(quor::format("{}"_f, moved).as_str(), "bt_capture_here"_s));
}

// ---- faults while printing ------------------------------------------------------

namespace {

// An io::Write that panics on its first write, and collects afterwards.
class FaultyWriter final : public quor::std::io::Write {
   public:
    // With true every write panics; with false every write succeeds and is added to the text.
    explicit FaultyWriter(bool panics) : panics_(panics) {}
    quor::std::io::Result<usize> write(Bytes buf) override {
        if (panics_) quor::panic("writer fails");
        // The bytes are taken as UTF-8 without a check, so the writer suits only output known to
        // be text, such as that of the backtrace printer.
        text_.push_str(Str::from_utf8_unchecked(reinterpret_cast<const char*>(buf.as_ptr()), buf.len()));
        // Reporting the whole buffer as written spares the caller a second write for the rest.
        return Ok(buf.len());
    }
    quor::std::io::Result<Unit> flush() override { return Ok(Unit{}); }
    Str text() const { return text_.as_str(); }

   private:
    bool panics_;
    String text_;
};

}  // namespace

// The panic's hook would print a backtrace while the printing thread holds
// the lock: it prints none instead of waiting for ever.
TEST(backtrace, a_panic_while_printing_does_not_wait_for_its_own_lock) {
    auto child = run_in_child([] {
        // With the style set to Short the hook would normally print a trace. Without this line its
        // absence at the end would prove nothing.
        quor::std::panic::set_backtrace_style(quor::std::panic::BacktraceStyle::Short);
        auto r = quor::std::panic::catch_unwind([] {
            FaultyWriter w(true);
            (void)quor::std::sys_common::backtrace::print(w, bt::PrintFmt::Short);
        });
        EXPECT_TRUE(r.is_err());
        // A second print from the same thread has to succeed, which shows that unwinding out of
        // the first one released the lock.
        FaultyWriter ok(false);
        EXPECT_TRUE(quor::std::sys_common::backtrace::print(ok, bt::PrintFmt::Full).is_ok());
        EXPECT_TRUE(ok.text().starts_with("stack backtrace:\n   0: "_s));
        // Expectations that fail in here are recorded in the child only, so the exit code has to
        // carry them to the parent.
        if (current_failed()) _exit(1);
    });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_TRUE(contains(child.stderr_text, "panicked at 'writer fails'"_s));
    // The second print went into the writer's own text, so a trace on standard error could come
    // only from the hook.
    EXPECT_FALSE(contains(child.stderr_text, "stack backtrace:"_s));
}

TEST(backtrace, a_panic_in_the_walk_callback_aborts) {
    auto child = run_in_child([] {
        // The panic starts below the stack walker's own frames and must not unwind through them.
        // The message still appears, and then the process aborts.
        bt::trace_unsynchronized([](const bt::Frame&) -> bool { quor::panic("inside the walk"); });
    });
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_TRUE(contains(child.stderr_text, "panicked at 'inside the walk'"_s));
}

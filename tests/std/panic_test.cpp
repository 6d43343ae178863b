// Panics that unwind: catching, payloads, counters, the default hook's
// lines and every abort rule.
#include "harness.hpp"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#include <unwind.h>

namespace std {
// Declared by hand so that std_terminate_is_a_panic_that_cannot_unwind can call it without a
// standard header.
[[noreturn]] void terminate() noexcept;
}

#include <quor/alloc/string.hpp>
#include <quor/core/panic.hpp>
#include <quor/panic_runtime/panic_runtime.hpp>
#include <quor/std/panic.hpp>
#include <quor/std/rt/lang_start.hpp>

using namespace quor;
using namespace quor::test;
namespace panic = quor::std::panic;
namespace panicking = quor::std::panicking;

namespace {

// Records destruction order.
char g_order[16];
// Doubles as the write position in g_order. A test that checks the order must set it to 0 first,
// because nothing resets it between tests.
int g_order_len = 0;

struct Noisy {
    char name;
    // Appends with no bounds check, so a test may destroy at most 16 of these after a reset; the
    // longest sequence expected here is the six of "cxdyca".
    ~Noisy() { g_order[g_order_len++] = name; }
};

// Kept out of line so that the unwinder has a real frame to cross. The local is alive when the
// panic starts, so its letter can be recorded only by this frame's clean-up.
[[gnu::noinline]] void inner() {
    Noisy c{'c'};
    quor::panic("boom");
}
[[gnu::noinline]] void middle() {
    Noisy b{'b'};
    inner();
}
// The return is not reached, since middle() ends in a panic. The int result makes catch_unwind
// handle a closure that has a value to give back on success.
[[gnu::noinline]] int outer() {
    Noisy a{'a'};
    middle();
    return 1;
}

// Has no local to destroy, so the frame offers the unwinder no clean-up to enter. The raise then
// fails while still searching for a handler, before any frame is unwound.
[[gnu::noinline]] void must_not_unwind() noexcept { quor::panic("inside noexcept"); }

// A call that pushes stack arguments (the frame's unwind information then
// records their size at the call): the landing pad must run with the stack
// pointer that the code after the call has, the pushed arguments gone. The
// destructor records the stack pointer it was called with.
[[gnu::noinline, gnu::noipa]] void seven_to_nine(long, long, long, long, long, long, long a7, long a8, long a9) {
    // The caller passes x, x + 1 and x + 2 here, so the sum is 3x + 3. It is zero for x = -1,
    // which returns normally, and 6 for x = 1, which panics.
    if (a7 + a8 + a9 != 0) quor::panic("stack arguments");
}
// Reports through pointers instead of globals: the value shows that the landing pad found the
// object intact, the address shows which stack pointer the destructor was called with.
struct Stored {
    long value;
    long* out;
    usize* caller_sp;
    // Must stay out of line: the builtin gives the canonical frame address of the function it is
    // in, which marks the caller's stack pointer at the call only if the destructor has a frame of
    // its own.
    [[gnu::noinline]] ~Stored() {
        *out = value;
        *caller_sp = reinterpret_cast<usize>(__builtin_dwarf_cfa());
    }
};
// The object is built before the call, so its destructor runs after a normal return and also from
// the landing pad. Those are the two paths whose stack pointers the test compares.
[[gnu::noinline]] void pushes_arguments(long x, long* out, usize* caller_sp) {
    Stored s{x * 3, out, caller_sp};
    seven_to_nine(1, 2, 3, 4, 5, 6, x, x + 1, x + 2);
}

}  // namespace

// The frames nest as outer, middle, inner, so their letters must come out as c, b, a. The payload
// is then taken out of the result to show that it survived the unwind.
TEST(panic, catch_unwind_runs_every_destructor_innermost_first) {
    g_order_len = 0;
    auto r = panic::catch_unwind([] { return outer(); });
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(Str::from_utf8_unchecked(g_order, g_order_len), "cba"_s);
    BoxAny payload = static_cast<decltype(r)&&>(r).unwrap_err();
    // A plain literal travels as a Str. A formatted message becomes a String instead, as
    // formatted_message_payload_is_a_string checks.
    ASSERT_TRUE(payload.is<Str>());
    EXPECT_EQ(*payload.downcast_ref<Str>(), "boom"_s);
    EXPECT_FALSE(panicking::panicking());
    // The count has to fall back to zero after a catch, or a later panic on this thread would be
    // treated as a nested one and abort.
    EXPECT_EQ(panicking::panic_count::get_count(), usize(0));
}

// If the landing pad kept the pushed arguments on the stack, the destructor would see a different
// stack pointer when unwinding than after a normal return, and the two recorded addresses would
// differ.
TEST(panic, landing_pad_after_a_call_with_stack_arguments) {
    long stored = 0;
    // The same road in every run, so that the frames sit at the same depth.
    auto run = [&](long x, usize* sp) {
        return panic::catch_unwind([&] { pushes_arguments(x, &stored, sp); }).is_err();
    };
    // The run that does not panic comes first and supplies the reference address for the panicking
    // runs below.
    usize returned_sp = 0;
    EXPECT_FALSE(run(-1, &returned_sp));  // -1 + 0 + 1: no panic
    EXPECT_EQ(stored, -3L);
    // Both values make the sum nonzero: 1 + 2 + 3 = 6 and 1000 + 1001 + 1002 = 3003. The
    // destructor must then store 3 and 3000.
    for (long x : {1L, 1000L}) {
        // Starts at zero in each round, so a destructor that was skipped cannot pass by leaving an
        // older address behind.
        usize unwound_sp = 0;
        EXPECT_TRUE(run(x, &unwound_sp));
        EXPECT_EQ(stored, x * 3);
        EXPECT_EQ(unwound_sp, returned_sp);
    }
}

// Covers both result shapes: a closure that returns a value, and one that returns void and so can
// only report success.
TEST(panic, catch_unwind_passes_values_through) {
    auto r = panic::catch_unwind([] { return 42; });
    ASSERT_TRUE(r.is_ok());
    EXPECT_EQ(r.value(), 42);
    auto v = panic::catch_unwind([] {});
    EXPECT_TRUE(v.is_ok());
}

// Formatting happens at run time, so the payload has to own its text; 7 fills the placeholder and
// gives "value 7 too big".
TEST(panic, formatted_message_payload_is_a_string) {
    auto r = panic::catch_unwind([] { quor::panic("value {} too big"_f, 7); });
    ASSERT_TRUE(r.is_err());
    BoxAny payload = static_cast<decltype(r)&&>(r).unwrap_err();
    ASSERT_TRUE(payload.is<String>());
    EXPECT_EQ(payload.downcast_ref<String>()->as_str(), "value 7 too big"_s);
}

// Both panics happen in one process, because the note about backtraces is limited to one per
// process. Each is caught, so the case can go on and return.
FRESH_CASE(two_panics) {
    (void)panic::catch_unwind([] { quor::panic("boom"); });
    (void)panic::catch_unwind([] { quor::panic("again"); });
    return 0;
}

TEST(panic, default_hook_line_and_note_once) {
    // The entry has no '=' and no value. backtrace_setting_from_environment expects the Off style
    // for the same entry, and the note is expected in that state.
    const char* env[] = {"QUOR_BACKTRACE", nullptr};
    auto child = run_fresh("two_panics", env);
    EXPECT_EQ(child.exit_code, 0);
    const Str note = "note: run with `QUOR_BACKTRACE=1` environment variable to display a backtrace\n"_s;
    Str err = child.stderr_text;
    Str boom = "thread 'main' panicked at 'boom', "_s;
    // The first panic's line, then the note, then the second panic's line
    // without a note.
    ASSERT_TRUE(err.len() > boom.len() && __builtin_memcmp(err.as_ptr(), boom.as_ptr(), boom.len()) == 0);
    // again_at stays 0 if the second panic's line is missing, and the final order check then
    // fails, since no position is below 0.
    usize notes = 0, note_at = 0, again_at = 0;
    // Walks over each byte offset and compares in place. The remaining length is tested before
    // each comparison so that it does not read past the captured text.
    for (usize i = 0; i < err.len(); ++i) {
        const char* rest = err.as_ptr() + i;
        usize left = err.len() - i;
        if (left >= note.len() && __builtin_memcmp(rest, note.as_ptr(), note.len()) == 0) {
            ++notes;
            note_at = i;
        }
        // 35 is the byte length of the literal compared here, up to and including the space after
        // the comma.
        if (left >= 35 && __builtin_memcmp(rest, "thread 'main' panicked at 'again', ", 35) == 0)
            again_at = i;
    }
    EXPECT_EQ(notes, usize(1));
    EXPECT_TRUE(note_at < again_at);
}

// The hook's line goes out whole at every length, below, at and above the
// size of the message buffer (512 bytes): the message is 27 bytes in.
TEST(panic, default_hook_prints_long_messages_whole) {
    static char text[2000];
    for (usize i = 0; i < sizeof text; ++i) text[i] = char('a' + i % 26);
    // With 27 bytes in front, 484 reaches byte 511, 485 fills the 512 bytes exactly and 486 is one
    // too many. The rest lie well to either side, down to an empty message.
    const usize lengths[] = {0, 400, 484, 485, 486, 512, 1000, 1999};
    for (usize n : lengths) {
        Str msg = Str::from_utf8_unchecked(text, n);
        // Nothing catches this panic, so it ends the process and has to run in a child.
        auto child = run_in_child([&] { quor::panic("{}"_f, msg); });
        EXPECT_TRUE(child.exit_code != 0);
        Str err = child.stderr_text;
        Str head = "thread 'main' panicked at '"_s;
        // Checked before the slices below, which read the head, the n message bytes and the three
        // bytes of "', " without further length checks.
        ASSERT_TRUE(err.len() > head.len() + n + 3);
        EXPECT_EQ(Str::from_utf8_unchecked(err.as_ptr(), head.len()), head);
        EXPECT_EQ(Str::from_utf8_unchecked(err.as_ptr() + head.len(), n), msg);
        EXPECT_EQ(Str::from_utf8_unchecked(err.as_ptr() + head.len() + n, 3), "', "_s);
        EXPECT_TRUE(contains(err, "panic_test.cpp:"_s));
    }
}

// Hands the style back as the exit status, which is how the parent reads a value out of the fresh
// process.
FRESH_CASE(style) { return int(panic::get_backtrace_style().unwrap()); }

// Sets the style before the first query. The test runs it with the environment asking for Full, so
// Off in the exit status proves that the explicit setting wins.
FRESH_CASE(style_overridden) {
    panic::set_backtrace_style(panic::BacktraceStyle::Off);
    return int(panic::get_backtrace_style().unwrap());
}

TEST(panic, backtrace_setting_from_environment) {
    // The missing value and "0" turn backtraces off, "full" selects Full, and the remaining
    // entries select Short, whatever their text.
    struct Case {
        const char* env;
        panic::BacktraceStyle style;
    } cases[] = {{"QUOR_BACKTRACE", panic::BacktraceStyle::Off},      {"QUOR_BACKTRACE=0", panic::BacktraceStyle::Off},
                 {"QUOR_BACKTRACE=full", panic::BacktraceStyle::Full}, {"QUOR_BACKTRACE=1", panic::BacktraceStyle::Short},
                 {"QUOR_BACKTRACE=yes", panic::BacktraceStyle::Short}, {"QUOR_BACKTRACE=", panic::BacktraceStyle::Short}};
    for (const Case& c : cases) {
        // Each row needs its own process, so that a style settled for one environment cannot
        // answer for the next.
        const char* env[] = {c.env, nullptr};
        EXPECT_EQ(run_fresh("style", env).exit_code, int(c.style));
    }
    const char* full[] = {"QUOR_BACKTRACE=full", nullptr};
    EXPECT_EQ(run_fresh("style_overridden", full).exit_code, int(panic::BacktraceStyle::Off));
}

// A payload that is not text cannot be shown in the hook's line, so a fixed phrase stands in its
// place, while the catcher still gets the int itself.
TEST(panic, panic_any_prints_box_dyn_any) {
    auto child = run_in_child([] {
        auto r = panic::catch_unwind([] { panic::panic_any(42); });
        BoxAny p = static_cast<decltype(r)&&>(r).unwrap_err();
        // The type is tested first, so the value is not read through a failed downcast. Exit
        // status 7 means success and 1 means a wrong payload.
        _exit(p.is<int>() && *p.downcast_ref<int>() == 42 ? 7 : 1);
    });
    EXPECT_EQ(child.exit_code, 7);
    EXPECT_TRUE(contains(child.stderr_text, "panicked at 'Box<dyn Any>', "_s));
}

TEST(panic, resume_unwind_prints_nothing_and_is_caught_again) {
    auto child = run_in_child([] {
        unsetenv("QUOR_BACKTRACE");
        // With backtraces off, the hook's output stays down to its own line, which the parent
        // counts.
        panic::set_backtrace_style(panic::BacktraceStyle::Off);
        auto first = panic::catch_unwind([] { panic::panic_any(5); });
        BoxAny payload = static_cast<decltype(first)&&>(first).unwrap_err();
        // Sends the caught payload through a second unwind. This is not a new panic, so the hook
        // must stay silent, yet the payload must arrive with its type unchanged.
        auto r = panic::catch_unwind([&] { panic::resume_unwind(static_cast<BoxAny&&>(payload)); });
        BoxAny again = static_cast<decltype(r)&&>(r).unwrap_err();
        // Status 3 also requires that the thread no longer counts as panicking, so the resumed
        // unwind has to balance the panic count just as an ordinary panic does.
        _exit(again.is<int>() && !panicking::panicking() ? 3 : 1);
    });
    EXPECT_EQ(child.exit_code, 3);
    // Only the first panic ran the hook.
    Str err = child.stderr_text;
    EXPECT_TRUE(contains(err, "panicked at"_s));
    usize n = 0;
    // Adds one for each offset where the 11 bytes of "panicked at" match; the loop bound keeps the
    // last comparison inside the text.
    for (usize i = 0; i + 11 <= err.len(); ++i) n += __builtin_memcmp(err.as_ptr() + i, "panicked at", 11) == 0;
    EXPECT_EQ(n, usize(1));
}

// The search for a handler runs off the end of the stack, which the unwinder reports as code 5.
// The hook has already printed its line by then.
TEST(panic, uncaught_panic_fails_to_initiate) {
    auto child = run_in_child([] { quor::panic("nobody catches"); });
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_TRUE(contains(child.stderr_text, "panicked at 'nobody catches'"_s));
    EXPECT_TRUE(contains(child.stderr_text, "fatal runtime error: failed to initiate panic, error 5\n"_s));
}

namespace {
// The flag makes the panic conditional, so the caller keeps a normal path on which its local must
// be destroyed.
[[gnu::noinline]] void may_panic(bool really) {
    if (really) quor::panic("inside noexcept with a destructor");
}
// The local's destructor runs on the normal path, so the frame keeps a
// clean-up that the panic may not run.
[[gnu::noinline]] void must_not_unwind_with_cleanup(bool really) noexcept {
    Noisy local{'n'};
    may_panic(really);
}
}  // namespace

// Depending on optimisation, g++ either leaves such a frame out of its
// call-site table (the raise fails with code 3) or gives it a landing pad
// that calls std::terminate (a panic that cannot unwind). Both abort.
TEST(panic, panic_reaching_noexcept_frame_with_cleanups_cannot_unwind) {
    auto child = run_in_child([] { (void)panic::catch_unwind([] { must_not_unwind_with_cleanup(true); }); });
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_TRUE(contains(child.stderr_text, "panicked at 'inside noexcept with a destructor'"_s));
    Str err = child.stderr_text;
    bool failed_raise = contains(err, "fatal runtime error: failed to initiate panic, error 3\n"_s);
    // Needs both messages: the hook's line for the second, non-unwinding panic and the abort
    // notice that follows it.
    bool terminated =
        contains(err, "panicked at 'panic in a function that cannot unwind', library/core/src/panicking:123:5"_s) &&
        contains(err, "thread caused non-unwinding panic. aborting.\n"_s);
    EXPECT_TRUE(failed_raise || terminated);
}

// The leading :: in the call picks the global namespace, because quor::std is visible here too.
// The reported location is the fixed one of non-unwinding panics, not this file.
TEST(panic, std_terminate_is_a_panic_that_cannot_unwind) {
    auto child = run_in_child([] { ::std::terminate(); });
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_TRUE(contains(child.stderr_text,
                         "panicked at 'panic in a function that cannot unwind', library/core/src/panicking:123:5\n"_s));
    EXPECT_TRUE(contains(child.stderr_text, "thread caused non-unwinding panic. aborting.\n"_s));
}

// Unlike the previous noexcept case, this frame has nothing to destroy, so a failed raise with
// code 3 is the one accepted outcome.
TEST(panic, panic_reaching_noexcept_frame_aborts) {
    auto child = run_in_child([] { (void)panic::catch_unwind([] { must_not_unwind(); }); });
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_TRUE(contains(child.stderr_text, "fatal runtime error: failed to initiate panic, error 3\n"_s));
}

namespace {
struct PanicsOnDrop {
    // Destructors are noexcept by default. Without noexcept(false) the panic would meet the
    // noexcept rule instead of the nested panic rule under test.
    ~PanicsOnDrop() noexcept(false) { quor::panic("from a destructor"); }
};
}  // namespace

// The unwind of "first" runs the destructor, which panics while the count is still raised. The
// hook prints that second panic and then the process aborts, so the catch is not reached.
TEST(panic, panic_while_panicking_aborts_after_the_hook) {
    auto child = run_in_child([] {
        (void)panic::catch_unwind([] {
            PanicsOnDrop d;
            quor::panic("first");
        });
    });
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_TRUE(contains(child.stderr_text, "panicked at 'from a destructor'"_s));
    EXPECT_TRUE(contains(child.stderr_text, "thread panicked while panicking. aborting.\n"_s));
}

// The surrounding catch_unwind must make no difference: this kind of panic aborts once the hook
// has printed.
TEST(panic, non_unwinding_panic_aborts_after_the_hook) {
    auto child = run_in_child([] { (void)panic::catch_unwind([] { core::panicking::panic_nounwind("no unwinding"); }); });
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_TRUE(contains(child.stderr_text, "panicked at 'no unwinding', library/core/src/panicking:123:5\n"_s));
    EXPECT_TRUE(contains(child.stderr_text, "thread caused non-unwinding panic. aborting.\n"_s));
}

// Once the switch is set, a panic writes its message by a shorter route without the thread's name
// and aborts even inside catch_unwind. The child keeps the switch away from the other tests.
TEST(panic, always_abort_skips_the_hook) {
    auto child = run_in_child([] {
        panic::always_abort();
        (void)panic::catch_unwind([] { quor::panic("late"); });
    });
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_FALSE(contains(child.stderr_text, "thread 'main'"_s));
    EXPECT_TRUE(contains(child.stderr_text, "panicked at 'late', "_s));
    EXPECT_TRUE(contains(child.stderr_text, "\npanicked after panic::always_abort(), aborting.\n"_s));
}

namespace {
// Has nothing to release, because the exceptions that use it have static storage.
void foreign_cleanup(_Unwind_Reason_Code, _Unwind_Exception*) {}
}  // namespace

// Two ways of being foreign are tried: a different exception class, and the right class with a
// canary that is not this library's.
TEST(panic, foreign_exceptions_are_refused) {
    auto child = run_in_child([] {
        static _Unwind_Exception foreign{};
        foreign.exception_class = 0x474E5543432B2B00;  // another runtime's class
        foreign.exception_cleanup = &foreign_cleanup;
        (void)panic::catch_unwind([] { _Unwind_RaiseException(&foreign); });
    });
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_TRUE(contains(child.stderr_text, "fatal runtime error: Quor cannot catch foreign exceptions\n"_s));

    auto other_copy = run_in_child([] {
        static quor::panic_runtime::Exception fake{};
        // What matters is the address of this variable. The class matches, so the canary pointer
        // is what tells the exception apart from the library's own.
        static const u8 other_canary = 0;
        fake.exception_class = quor::panic_runtime::QUOR_EXCEPTION_CLASS;
        fake.canary = &other_canary;
        (void)panic::catch_unwind([] { _Unwind_RaiseException(reinterpret_cast<_Unwind_Exception*>(&fake)); });
    });
    EXPECT_EQ(other_copy.signal, SIGABRT);
    EXPECT_TRUE(contains(other_copy.stderr_text, "fatal runtime error: Quor cannot catch foreign exceptions\n"_s));
}

namespace {

// ---- unwinds the library's driver resumes after each clean-up -----------

// Rethrown from a function that the catch block calls: the unwind goes on
// from a frame below the one that caught.
[[gnu::noinline]] void rethrow_here() {
    // Built after the exception was caught, so it belongs to the second leg of the unwind. The
    // bare throw needs an exception that is being handled, so this may be called only from a catch
    // block.
    Noisy d{'d'};
    throw;
}
// On the first leg the unwind destroys inner's local and then x, and stops here. On the second it
// destroys d in the callee, then y, then c, and goes on to the caller.
[[gnu::noinline]] void catch_and_rethrow_deeper() {
    Noisy c{'c'};
    try {
        Noisy x{'x'};
        inner();
    } catch (...) {
        Noisy y{'y'};
        rethrow_here();
    }
}
[[gnu::noinline]] int outer_of_rethrow() {
    Noisy a{'a'};
    catch_and_rethrow_deeper();
    return 1;
}

// A forced unwind from `inner_forced` through three frames with
// destructors; the stop function ends the process once it sees a frame
// above them, with the order the destructors ran in as the status.
_Unwind_Exception g_forced{};
_Unwind_Reason_Code stop_above_outer(int, _Unwind_Action actions, _Unwind_Exception_Class, _Unwind_Exception*,
                                     _Unwind_Context*, void*) {
    // Status 0 means all three letters came in order. Otherwise the status is 10 plus the count:
    // 12 if the stack ended after two destructors, 13 for three in the wrong order.
    if ((actions & _UA_END_OF_STACK) || g_order_len == 3)
        _exit(Str::from_utf8_unchecked(g_order, g_order_len) == "cba"_s ? 0 : 10 + g_order_len);
    // Tells the unwinder to carry on with this frame, so its clean-up runs before the stop
    // function is asked again.
    return _URC_NO_REASON;
}
[[gnu::noinline]] void inner_forced() {
    Noisy c{'c'};
    g_forced.exception_class = 0x5445535400464F52;  // "TEST\0FOR"
    (void)_Unwind_ForcedUnwind(&g_forced, &stop_above_outer, nullptr);
}
[[gnu::noinline]] void middle_forced() {
    Noisy b{'b'};
    inner_forced();
}
[[gnu::noinline]] void outer_forced() {
    Noisy a{'a'};
    middle_forced();
}

// Writes its name to standard error when destroyed.
struct Loud {
    char name;
    // Writes straight to the descriptor, because the process is about to abort and letters kept in
    // memory would be lost. The negation quiets the warning about an unused result, which a cast
    // alone does not do in g++.
    ~Loud() { (void)!write(2, &name, 1); }
};
[[gnu::noinline]] void raise_foreign(_Unwind_Exception* foreign) {
    Loud c{'c'};
    _Unwind_RaiseException(foreign);
}
[[gnu::noinline]] void foreign_through_frames(_Unwind_Exception* foreign) {
    Loud b{'b'};
    raise_foreign(foreign);
}

// Frames with destructors, more than the raise keeps cursors for: each
// destructor records its depth.
int g_depths[64];
// Needs a reset before each run. The deepest run records 41 entries, which fits the 64 slots; the
// destructor does not check the bound.
int g_ndepths = 0;
struct Depth {
    int depth;
    ~Depth() { g_depths[g_ndepths++] = depth; }
};
// Builds one object per level before going deeper and panics at level 0. Starting at 3, the
// destructors therefore record 0, 1, 2, 3.
[[gnu::noinline]] void recurse_then_panic(int depth) {
    if (depth < 0) return;
    Depth d{depth};
    if (depth == 0) quor::panic("deep");
    recurse_then_panic(depth - 1);
    // Leaves something to do after the recursive call, so that it is not in tail position.
    asm volatile("");
}

// A destructor that, while a panic unwinds through it, raises and catches
// a second unwind of its own (resume_unwind runs no hook and no abort check).
bool g_inner_caught = false;
// The inner unwind is caught within the destructor, so nothing escapes from it into the outer
// unwind, which is still in progress.
struct UnwindsInside {
    ~UnwindsInside() {
        auto r = panic::catch_unwind([] {
            // 100 lies outside the depths used by the outer unwind, so it marks where the inner
            // one ran.
            Depth inner{100};
            panic::resume_unwind(BoxAny::new_(7));
        });
        g_inner_caught = r.is_err();
    }
};
[[gnu::noinline]] void unwinds_inside(int depth) {
    Depth d{depth};
    // Declared after d, so it is destroyed first: the inner unwind's 100 is recorded before this
    // frame's own depth.
    UnwindsInside u;
    recurse_then_panic(depth - 1);
}

}  // namespace

// The outer unwind must resume where it stood once the destructor has finished an unwind of its
// own. Lost or shared state would show as missing, repeated or reordered depths.
TEST(unwind, an_unwind_inside_a_destructor_leaves_the_outer_one_whole) {
    g_ndepths = 0;
    g_inner_caught = false;
    auto r = panic::catch_unwind([] {
        Depth outer{6};
        unwinds_inside(5);
    });
    ASSERT_TRUE(r.is_err());
    EXPECT_TRUE(g_inner_caught);
    // 0..4 below, then the inner unwind's 100, then 5 and 6.
    const int expected[] = {0, 1, 2, 3, 4, 100, 5, 6};
    ASSERT_EQ(g_ndepths, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(g_depths[i], expected[i]);
    EXPECT_EQ(panicking::panic_count::get_count(), usize(0));
}

TEST(unwind, deep_unwind_runs_every_destructor_once_innermost_first) {
    for (int depth : {3, 15, 16, 17, 40}) {
        g_ndepths = 0;
        auto r = panic::catch_unwind([&] { recurse_then_panic(depth); });
        ASSERT_TRUE(r.is_err());
        // The exact count comes first, since a destructor run twice would raise it and a skipped
        // one would lower it. Depth 16, for example, must leave 17 entries.
        ASSERT_EQ(g_ndepths, depth + 1);
        for (int i = 0; i <= depth; ++i) EXPECT_EQ(g_depths[i], i);
    }
}

TEST(unwind, rethrow_from_below_the_catching_frame_runs_every_destructor_once) {
    g_order_len = 0;
    auto r = panic::catch_unwind([] { return outer_of_rethrow(); });
    ASSERT_TRUE(r.is_err());
    // In order: inner's c, the try block's x, d from the rethrowing callee, y from the catch
    // block, then c and a from the outer frames.
    EXPECT_EQ(Str::from_utf8_unchecked(g_order, g_order_len), "cxdyca"_s);
    BoxAny payload = static_cast<decltype(r)&&>(r).unwrap_err();
    ASSERT_TRUE(payload.is<Str>());
    EXPECT_EQ(*payload.downcast_ref<Str>(), "boom"_s);
    EXPECT_EQ(panicking::panic_count::get_count(), usize(0));
}

TEST(unwind, forced_unwind_runs_the_destructors_and_asks_the_stop_function) {
    auto child = run_in_child([] {
        // The stop function decides by this counter, so it must be zero before the unwind starts.
        g_order_len = 0;
        outer_forced();
        _exit(2);  // the forced unwind came back
    });
    EXPECT_EQ(child.exit_code, 0);
}

// The letters come first in the output, so the frames are unwound before the catch refuses the
// exception and aborts.
TEST(unwind, foreign_exception_runs_the_destructors_before_it_is_refused) {
    auto child = run_in_child([] {
        static _Unwind_Exception foreign{};
        foreign.exception_class = 0x474E5543432B2B00;  // another runtime's class
        foreign.exception_cleanup = &foreign_cleanup;
        (void)panic::catch_unwind([] {
            Loud a{'a'};
            foreign_through_frames(&foreign);
        });
    });
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_TRUE(child.stderr_text.starts_with("cba"_s));
    EXPECT_TRUE(contains(child.stderr_text, "fatal runtime error: Quor cannot catch foreign exceptions\n"_s));
}

TEST(panic, deleting_a_panic_is_fatal) {
    auto child = run_in_child([] {
        void* exception = nullptr;
        auto body = [](void*) { quor::panic("deleted"); };
        // A result of 1 means that the panic was caught and its exception handed over through the
        // pointer. Deleting it runs the exception's clean-up function, which is fatal for a panic
        // that was not taken over properly.
        if (quor_try(body, nullptr, &exception) == 1) _Unwind_DeleteException(static_cast<_Unwind_Exception*>(exception));
    });
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_TRUE(contains(child.stderr_text, "fatal runtime error: Quor panics must be rethrown\n"_s));
}

namespace {
// A value whose text form panics with another such value: each panic's
// message panics again while the hook renders it.
struct Bomb {};
}  // namespace

template <>
struct quor::core::fmt::Display<Bomb> {
    // Never produces text. Rendering the first message panics, rendering that panic's message
    // panics again, and the third has to abort before its hook, or the chain would have no end.
    static Result fmt(const Bomb&, Formatter&) { quor::panic("{}"_f, Bomb{}); }
};

TEST(panic, third_nested_panic_aborts_before_the_hook) {
    auto child = run_in_child([] { (void)panic::catch_unwind([] { quor::panic("{}"_f, Bomb{}); }); });
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_TRUE(contains(child.stderr_text, "thread panicked while processing panic. aborting.\n"_s));
}

namespace {
int panicking_main() { quor::panic("main gives up"); }
int returning_main() { return 3; }
}  // namespace

FRESH_CASE(main_panics) {
    // An empty argument list: the count is 0 and the array holds just its null terminator.
    const u8* argv[] = {nullptr};
    return int(quor::std::rt::lang_start(&panicking_main, 0, argv));
}
FRESH_CASE(main_returns) {
    const u8* argv[] = {nullptr};
    return int(quor::std::rt::lang_start(&returning_main, 0, argv));
}

// A panic that escapes main becomes exit status 101 instead of an abort, while a normal return
// value, here 3, is passed on unchanged.
TEST(panic, program_exit_status) {
    auto panicked = run_fresh("main_panics");
    EXPECT_EQ(panicked.exit_code, 101);
    EXPECT_TRUE(contains(panicked.stderr_text, "thread 'main' panicked at 'main gives up', "_s));
    EXPECT_EQ(run_fresh("main_returns").exit_code, 3);
}

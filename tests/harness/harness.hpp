// A small test runner that depends only on libquor and the C library.
//
//   TEST(fmt, pads_center) { EXPECT_EQ(render("{:*^8}"_f, "hello"_s), "*hello**"_s); }
//
// Checks print both sides with their Debug (or Display) forms. Cases that
// must see an abort, an exit status or standard-error text run in a child
// process through run_in_child().
#pragma once

#include <quor/core/fmt.hpp>

namespace quor::test {

using namespace quor::literals;

struct TestCase {
    const char* suite;
    const char* name;
    void (*body)();
    TestCase* next;
};

/// Registers a test at start-up (a plain constructor; the harness is the
/// one place where a global constructor is the point).
struct Registrar {
    Registrar(TestCase* tc);
};

/// A fixed-capacity text sink for rendering in tests.
class TextBuffer final : public core::fmt::Write {
   public:
    core::fmt::Result write_str(Str s) override;
    Str as_str() const { return Str::from_utf8_unchecked(data_, len_); }
    void clear() { len_ = 0; }
    usize calls() const { return calls_; }

   private:
    static constexpr usize CAP = 1 << 16;
    char data_[CAP];
    usize len_ = 0;
    usize calls_ = 0;
};

/// Renders a format string into a thread-local buffer; the view is valid
/// until the next render.
Str render_args(const core::fmt::Arguments& args);
template <core::fmt::FixedString S, class... A>
Str render(core::fmt::FormatString<S> fmt, const A&... values) {
    return render_args(core::fmt::format_args(fmt, values...).get());
}

/// Prints a failure line and marks the current test failed.
void report_failure(const char* file, int line, const core::fmt::Arguments& what);
/// True when the current test has failed; ASSERT_* uses it to stop.
bool current_failed();

/// What a child process did.
struct ChildResult {
    int exit_code;    // -1 when killed by a signal
    int signal;       // 0 when it exited
    Str stdout_text;  // valid until the next run_in_child
    Str stderr_text;
};
/// Runs `body` in a forked child with its standard output and error
/// captured, and waits for it.
ChildResult run_in_child(void (*body)(void*), void* context);
template <class F>
ChildResult run_in_child(F&& f) {
    return run_in_child([](void* c) { (*static_cast<F*>(c))(); }, &f);
}
/// A case run only in a fresh process (see run_fresh), registered with
/// FRESH_CASE. The process's exit status is the case's result.
struct FreshCase {
    const char* name;
    int (*body)();
    FreshCase* next;
};
struct FreshRegistrar {
    FreshRegistrar(FreshCase* fc);
};
/// Runs the FRESH_CASE `name` in a new process image of this test program
/// (fork, then exec), so that no state of this process carries over;
/// `env` is a null-terminated list of "NAME=value" entries to set and
/// "NAME" entries to remove first.
ChildResult run_fresh(const char* name, const char* const* env = nullptr);

/// True when `text` contains `needle`.
bool contains(Str text, Str needle);
/// True when the program runs under valgrind: its simulated processor
/// answers cpuid differently and runs code some 50 times slower, so large
/// sweeps shrink and processor checks stand aside.
bool under_valgrind();

template <class T>
concept HasDebug = requires(const T& v, core::fmt::Formatter& f) { core::fmt::Debug<T>::fmt(v, f); };
template <class T>
concept HasDisplay = requires(const T& v, core::fmt::Formatter& f) { core::fmt::Display<T>::fmt(v, f); };

/// How a checked value is shown in a failure message.
template <class T>
core::fmt::ArgumentV1 shown(const T& v) {
    if constexpr (HasDebug<T>)
        return core::fmt::ArgumentV1::debug(v);
    else if constexpr (HasDisplay<T>)
        return core::fmt::ArgumentV1::display(v);
    else
        return core::fmt::ArgumentV1::display(Str("<value>"));
}

template <class L, class R>
bool check_eq(const L& l, const R& r, const char* ls, const char* rs, const char* file, int line) {
    if (l == r) return true;
    Str lt = Str::from_utf8_unchecked(ls, __builtin_strlen(ls));
    Str rt = Str::from_utf8_unchecked(rs, __builtin_strlen(rs));
    auto a = shown(l);
    auto b = shown(r);
    report_failure(file, line,
                   core::fmt::format_args("expected {} == {}\n    left: {}\n   right: {}"_f, lt, rt, a, b).get());
    return false;
}
template <class L, class R>
bool check_ne(const L& l, const R& r, const char* ls, const char* rs, const char* file, int line) {
    if (!(l == r)) return true;
    Str lt = Str::from_utf8_unchecked(ls, __builtin_strlen(ls));
    Str rt = Str::from_utf8_unchecked(rs, __builtin_strlen(rs));
    auto a = shown(l);
    report_failure(file, line, core::fmt::format_args("expected {} != {}\n    both: {}"_f, lt, rt, a).get());
    return false;
}
bool check_true(bool v, const char* text, const char* file, int line);

/// A plain literal suffix for test strings: "abc"_s is a Str.
consteval Str operator""_s(const char* s, usize n) { return Str::from_utf8_unchecked(s, n); }

}  // namespace quor::test

#define QUOR_TEST_CAT2(a, b) a##b
#define QUOR_TEST_CAT(a, b) QUOR_TEST_CAT2(a, b)

#define TEST(suite, name)                                                                         \
    static void quor_test_##suite##_##name();                                                     \
    static ::quor::test::TestCase quor_test_case_##suite##_##name{#suite, #name,                  \
                                                                  &quor_test_##suite##_##name, nullptr}; \
    static ::quor::test::Registrar quor_test_reg_##suite##_##name{&quor_test_case_##suite##_##name}; \
    static void quor_test_##suite##_##name()

#define FRESH_CASE(name)                                                                          \
    static int quor_fresh_##name();                                                                \
    static ::quor::test::FreshCase quor_fresh_case_##name{#name, &quor_fresh_##name, nullptr};     \
    static ::quor::test::FreshRegistrar quor_fresh_reg_##name{&quor_fresh_case_##name};            \
    static int quor_fresh_##name()

#define EXPECT_EQ(a, b) ((void)::quor::test::check_eq((a), (b), #a, #b, __FILE__, __LINE__))
#define EXPECT_NE(a, b) ((void)::quor::test::check_ne((a), (b), #a, #b, __FILE__, __LINE__))
#define EXPECT_TRUE(a) ((void)::quor::test::check_true(static_cast<bool>(a), #a, __FILE__, __LINE__))
#define EXPECT_FALSE(a) ((void)::quor::test::check_true(!static_cast<bool>(a), "!(" #a ")", __FILE__, __LINE__))
#define ASSERT_EQ(a, b) \
    do {                \
        if (!::quor::test::check_eq((a), (b), #a, #b, __FILE__, __LINE__)) return; \
    } while (0)
#define ASSERT_TRUE(a) \
    do {               \
        if (!::quor::test::check_true(static_cast<bool>(a), #a, __FILE__, __LINE__)) return; \
    } while (0)

/// Expects `stmt` to panic with a message containing `msg` (checked in a
/// child process through the default hook's line on standard error).
#define EXPECT_PANIC(stmt, msg)                                                                          \
    do {                                                                                                 \
        auto quor_child_ = ::quor::test::run_in_child([&] { stmt; });                                   \
        EXPECT_TRUE(quor_child_.exit_code != 0);                                                         \
        if (!::quor::test::contains(quor_child_.stderr_text, ::quor::Str(msg))) {                         \
            const ::quor::Str quor_wanted_ = msg;                                                        \
            ::quor::test::report_failure(                                                                \
                __FILE__, __LINE__,                                                                      \
                ::quor::core::fmt::format_args("expected a panic with {}\n  stderr: {}"_f, quor_wanted_,    \
                                               quor_child_.stderr_text)                                  \
                    .get());                                                                             \
        }                                                                                                \
    } while (0)

// Formatting into a new String: the static-text shortcut, the capacity
// estimate and the panic of a failing form.
#include "harness.hpp"

#include <signal.h>
#include <string.h>

#include <quor/alloc/fmt.hpp>
#include <quor/std/panic.hpp>

using namespace quor;
using namespace quor::test;

namespace {

struct Failing {};

}  // namespace

template <>
struct quor::core::fmt::Display<Failing> {
    static Result fmt(const Failing&, Formatter& f) {
        (void)f.write_str("partial");
        return Err(Error{});
    }
};

TEST(format, static_text_is_copied_exactly) {
    String s = format("plain {{text}}"_f);
    EXPECT_EQ(s, "plain {text}"_s);
    EXPECT_EQ(s.capacity(), s.len());
    String e = format(""_f);
    EXPECT_EQ(e.capacity(), usize(0));
}

TEST(format, capacity_estimate) {
    struct Case {
        core::fmt::Arguments args;
        usize estimate;
    };
    int x = 1;
    auto a = core::fmt::format_args("{}123456789012345"_f, x);   // empty first piece, 15 bytes
    auto b = core::fmt::format_args("{}1234567890123456"_f, x);  // 16 bytes
    auto c = core::fmt::format_args("a{}23456789012345"_f, x);   // non-empty first piece
    auto d = core::fmt::format_args("{}{}"_f, x, x);
    const Case cases[] = {{a.get(), 0}, {b.get(), 32}, {c.get(), 30}, {d.get(), 0}};
    for (const Case& k : cases) EXPECT_EQ(k.args.estimated_capacity(), k.estimate);

    // A text that fits the 256-byte stack buffer gets exactly its length,
    // whatever the estimate; an empty one allocates nothing.
    String est32 = alloc::fmt::format(b.get());
    EXPECT_EQ(est32, "11234567890123456"_s);
    EXPECT_EQ(est32.capacity(), usize(17));
    String est0 = alloc::fmt::format(a.get());
    EXPECT_EQ(est0, "1123456789012345"_s);
    EXPECT_EQ(est0.capacity(), usize(16));
    Str empty = ""_s;
    EXPECT_EQ(format("{}"_f, empty).capacity(), usize(0));
}

TEST(format, a_long_text_leaves_the_stack_buffer_intact) {
    // Texts around the buffer's size, written in pieces and characters that
    // straddle its end: the text is whole, and a spilled one starts at the
    // larger of the estimate and twice what it had.
    String piece = String::from("abé😀c");
    for (usize n = 250; n <= 270; ++n) {
        String expected;
        for (usize i = 0; i < n; ++i) expected.push_str("x"_s);
        expected.push_str(piece.as_str());
        String pad;
        for (usize i = 0; i < n; ++i) pad.push('x');
        String got = format("{}{}"_f, pad, piece);
        EXPECT_EQ(got, expected);
        EXPECT_TRUE(got.capacity() >= got.len());
        String chars = format("{}{}{}{}"_f, pad, U'é', U'😀', U'z');
        EXPECT_EQ(chars.len(), n + 2 + 4 + 1);
    }
    String big;
    for (usize i = 0; i < 1000; ++i) big.push('y');
    auto args = core::fmt::format_args("{} and more text after it: {}"_f, big, big);
    String spilled = alloc::fmt::format(args.get());
    EXPECT_EQ(spilled.len(), usize(2025));
    EXPECT_TRUE(spilled.capacity() >= args.get().estimated_capacity());
}

TEST(format, values_and_nested_arguments) {
    String name = String::from("wörld");
    EXPECT_EQ(format("hello {}! {:>3}|{:<3}|{:^5}"_f, name, 7, U'é', "ab"_s), "hello wörld!   7|é  | ab  "_s);
    int five = 5;
    auto inner = core::fmt::format_args("<{}>"_f, five);
    EXPECT_EQ(format("[{}]"_f, inner.get()), "[<5>]"_s);
}

TEST(format, a_failing_form_panics) {
    auto child = run_in_child([] { (void)format("x{}"_f, Failing{}); }); const u32 line = __LINE__;
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_TRUE(contains(child.stderr_text,
                         "panicked at 'a formatting trait implementation returned an error: Error', "_s));
    EXPECT_TRUE(contains(child.stderr_text, render("fmt_test.cpp:{}:"_f, line)));
    // Caught, the panic has freed the partial text on its way out.
    auto caught = quor::std::panic::catch_unwind([] { return format("{}{}"_f, String::from("abc"), Failing{}); });
    ASSERT_TRUE(caught.is_err());
    BoxAny payload = static_cast<decltype(caught)&&>(caught).unwrap_err();
    EXPECT_EQ(payload.downcast_ref<String>()->as_str(), "a formatting trait implementation returned an error: Error"_s);
    EXPECT_PANIC((void)alloc::string::to_string(Failing{}),
                 "a Display implementation returned an error unexpectedly: Error");
}

// A character array shows the text before its first NUL, never more than
// its N bytes, and bytes that are not UTF-8 as U+FFFD.
TEST(format, character_arrays_are_bounded_and_decoded_lossily) {
    struct Record {
        char name[4];
        char next[8];
    } r;
    memcpy(r.name, "abcd", 4);  // no NUL inside the array
    memcpy(r.next, "LEAKED!", 8);
    EXPECT_EQ(format("{}"_f, r.name).as_str(), "abcd"_s);
    EXPECT_EQ(format("{:?}"_f, r.name).as_str(), "\"abcd\""_s);
    EXPECT_EQ(format("[{:>6}]"_f, r.name).as_str(), "[  abcd]"_s);

    char cut[8] = "ab\0cd";
    EXPECT_EQ(format("{}|{:?}"_f, cut, cut).as_str(), "ab|\"ab\""_s);

    char bad[6] = {'a', char(0xFF), 'b', char(0xE2), char(0x82), 0};  // stray byte, cut sequence
    EXPECT_EQ(format("{}"_f, bad).as_str(), "a\uFFFDb\uFFFD"_s);
    EXPECT_EQ(format("{:?}"_f, bad).as_str(), "\"a\uFFFDb\uFFFD\""_s);
    EXPECT_EQ(format("[{:*^6}]"_f, bad).as_str(), "[*a\uFFFDb\uFFFD*]"_s);
    EXPECT_EQ(format("[{:.2}]"_f, bad).as_str(), "[a\uFFFD]"_s);
    EXPECT_EQ(format("[{:<5.3}]"_f, bad).as_str(), "[a\uFFFDb  ]"_s);
    char tab[4] = {'\t', char(0xC3), '"', 0};
    EXPECT_EQ(format("{:?}"_f, tab).as_str(), "\"\\t\uFFFD\\\"\""_s);
}

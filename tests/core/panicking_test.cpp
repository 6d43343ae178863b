// The panic entry points: messages and caller locations.
#include "harness.hpp"

#include <quor/core/panic.hpp>
#include <quor/core/panic/panic_info.hpp>
#include <signal.h>

using namespace quor;
using namespace quor::test;

TEST(panicking, bounds_check_names_len_index_and_caller) {
    int data[3] = {1, 2, 3};
    Slice<int> s(data);
    // The panic ends its process with SIGABRT, so it runs in a child whose signal and error output
    // are then examined.
    auto child = run_in_child([&] { (void)s[5]; });
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_TRUE(contains(child.stderr_text, "thread 'main' panicked at 'index out of bounds: the len is 3 but the index is 5', "_s));
    // The number is the source line of the s[5] expression above, so adding or removing lines
    // before that expression means changing it here.
    EXPECT_TRUE(contains(child.stderr_text, "panicking_test.cpp:14:"_s));
}

TEST(panicking, slice_ranges) {
    int data[4] = {1, 2, 3, 4};
    Slice<int> s(data);
    EXPECT_PANIC((void)s.slice(2, 1), "slice index starts at 2 but ends at 1");
    EXPECT_PANIC((void)s.slice(0, 10), "range end index 10 out of range for slice of length 4");
    EXPECT_PANIC((void)s.slice_from(5), "range start index 5 out of range for slice of length 4");
    // An inclusive end at the maximum usize has no successor to serve as an exclusive end, hence a
    // message of its own.
    EXPECT_PANIC((void)s.slice_inclusive(0, usize(-1)), "attempted to index slice up to maximum usize");
    int other[2] = {0, 0};
    EXPECT_PANIC(s.copy_from_slice(Slice<const int>(other)),
                 "source slice length (2) does not match destination slice length (4)");
}

TEST(panicking, unwrap_and_expect) {
    Option<int> none;
    EXPECT_PANIC((void)Option<int>(none).unwrap(), "called `Option::unwrap()` on a `None` value");
    EXPECT_PANIC((void)Option<int>(none).expect("needed a value"), "panicked at 'needed a value'");
    using R = Result<int, int>;
    R err = Err(7);
    // The error value is printed after the message, so its type must be printable.
    EXPECT_PANIC((void)R(err).unwrap(), "called `Result::unwrap()` on an `Err` value: 7");
}

TEST(panicking, assertion_texts) {
    auto child = run_in_child([] {
        int a = 1, b = 2;
        // The null last argument means no extra message: the closing quote follows directly after
        // the right value.
        core::panicking::assert_failed_inner(core::panicking::AssertKind::Eq, core::fmt::ArgumentV1::debug(a),
                                             core::fmt::ArgumentV1::debug(b), nullptr);
    });
    EXPECT_TRUE(contains(child.stderr_text, "assertion failed: `(left == right)`\n  left: `1`,\n right: `2`'"_s));
}

TEST(panicking, nounwind_has_fixed_location) {
    // The expected location is a fixed text and not this call's position, so moving the test does
    // not affect it.
    auto child = run_in_child([] { core::panicking::panic_cannot_unwind(); });
    EXPECT_TRUE(contains(child.stderr_text,
                         "panicked at 'panic in a function that cannot unwind', library/core/src/panicking:123:5"_s));
}

TEST(panicking, location_display_and_panic_info_without_message) {
    Location loc = Location::internal_constructor("src/a.q", 7, 10, 3);
    EXPECT_EQ(render("{}"_f, loc), "src/a.q:10:3"_s);
    static const core::panic::NoPayload none{};
    // With a null message the text goes straight from "panicked at" to the location, without
    // quotes.
    core::panic::PanicInfo info{core::any::DynAny::of(none), nullptr, &loc, true};
    EXPECT_EQ(render("{}"_f, info), "panicked at src/a.q:10:3"_s);
}

TEST(panicking, assert_helpers) {
    EXPECT_PANIC(quor::assert_eq(1, 2), "assertion failed: `(left == right)`\n  left: `1`,\n right: `2`'");
    // The formatted message is appended after the right value and a colon, inside the same quotes.
    EXPECT_PANIC(quor::assert_eq(1, 2, "values {} and {}"_f, 1, 2),
                 "assertion failed: `(left == right)`\n  left: `1`,\n right: `2`: values 1 and 2'");
    EXPECT_PANIC(quor::assert_ne(3, 3), "assertion failed: `(left != right)`\n  left: `3`,\n right: `3`'");
    // The pattern arrives as text and is shown without quotes, while the left value gets its debug
    // form.
    EXPECT_PANIC(core::panicking::assert_matches_failed(Option<int>(4), "None", nullptr),
                 "assertion failed: `(left matches right)`\n  left: `Some(4)`,\n right: `None`'");
    EXPECT_PANIC(QUOR_ASSERT(1 + 1 == 3), "panicked at 'assertion failed: 1 + 1 == 3'");
    EXPECT_PANIC(quor::unreachable(), "panicked at 'internal error: entered unreachable code'");
    EXPECT_PANIC(quor::panic(), "panicked at 'explicit panic'");
    // Assertions that hold must simply return; a panic here would not be caught by EXPECT_PANIC.
    quor::assert_eq(2, 2);
    quor::assert_ne(2, 3);
}

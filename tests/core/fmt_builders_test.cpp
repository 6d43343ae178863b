// The Debug builders: plain and pretty forms, nesting, failures and misuse.
#include "harness.hpp"

using namespace quor;
using namespace quor::test;
using core::fmt::Formatter;
using FmtResult = core::fmt::Result;

struct Point {
    int x;
    int y;
};
// The listed fields print in this order under the struct's own name, so Point{1, -2} becomes
// "Point { x: 1, y: -2 }"; changing the list changes the text expected in many tests below.
QUOR_DEBUG_STRUCT(Point, x, y)

namespace geo {
struct Segment {
    Point from;
    Point to;
};
}  // namespace geo
// The macro is used at global scope with the qualified name, yet the output starts with plain
// "Segment". Its fields print through the Debug form of Point, which therefore has to be set up
// first.
QUOR_DEBUG_STRUCT(geo::Segment, from, to)

struct Marker {};
// With no fields listed, the form is the bare name, without braces.
QUOR_DEBUG_STRUCT(Marker)

// A value whose Debug form is whatever its function builds, so that one
// table covers every builder.
struct Built {
    // A plain function pointer, so the lambdas that fill it cannot capture. Whatever a case prints
    // has to be created inside its lambda or be static.
    FmtResult (*build)(Formatter&);
};
template <>
struct quor::core::fmt::Debug<Built> {
    // The caller's own formatter is handed on, which is how the choice between `{:?}` and `{:#?}`
    // reaches the builder under test.
    static FmtResult fmt(const Built& b, Formatter& f) { return b.build(f); }
};

// Text written as it is, newlines included, in one write_str.
struct Raw {
    Str text;
};
template <>
struct quor::core::fmt::Debug<Raw> {
    // Going straight to write_str avoids the quotes and escapes of Str's Debug form. A newline
    // thus reaches the pretty printer's indentation as a real newline and not as a backslash and
    // an n.
    static FmtResult fmt(const Raw& r, Formatter& f) { return f.write_str(r.text); }
};

namespace {

struct BuilderCase {
    Built value;
    Str plain;
    Str pretty;
};

// Each row gives one value with its plain and its pretty text. An unnamed tuple with one field
// keeps a trailing comma, "(5,)", while a named one does not, "Wrapper(5)"; an unnamed tuple
// without fields prints nothing at all. Builders without entries look the same in both forms, and
// so does a struct that has only the ".." marker.
const BuilderCase BUILDER_CASES[] = {
    {{[](Formatter& f) { return f.debug_struct("Unit").finish(); }}, "Unit", "Unit"},
    {{[](Formatter& f) { return f.debug_struct("S").field("a", 1).finish(); }}, "S { a: 1 }", "S {\n    a: 1,\n}"},
    {{[](Formatter& f) { return f.debug_struct("Name").finish_non_exhaustive(); }}, "Name { .. }", "Name { .. }"},
    {{[](Formatter& f) { return f.debug_struct("Name").field("a", 1).finish_non_exhaustive(); }},
     "Name { a: 1, .. }",
     "Name {\n    a: 1,\n    ..\n}"},
    {{[](Formatter& f) { return f.debug_tuple("Wrapper").field(5).finish(); }}, "Wrapper(5)", "Wrapper(\n    5,\n)"},
    {{[](Formatter& f) { return f.debug_tuple("").field(5).finish(); }}, "(5,)", "(\n    5,\n)"},
    {{[](Formatter& f) { return f.debug_tuple("").field(5).field(6).finish(); }}, "(5, 6)", "(\n    5,\n    6,\n)"},
    {{[](Formatter& f) { return f.debug_tuple("").finish(); }}, "", ""},
    {{[](Formatter& f) { return f.debug_tuple("None").finish(); }}, "None", "None"},
    {{[](Formatter& f) { return f.debug_list().finish(); }}, "[]", "[]"},
    {{[](Formatter& f) { return f.debug_list().entry(1).entry(2).finish(); }}, "[1, 2]", "[\n    1,\n    2,\n]"},
    {{[](Formatter& f) { return f.debug_set().finish(); }}, "{}", "{}"},
    {{[](Formatter& f) { return f.debug_set().entry(1).entry(2).finish(); }}, "{1, 2}", "{\n    1,\n    2,\n}"},
    {{[](Formatter& f) { return f.debug_map().finish(); }}, "{}", "{}"},
    {{[](Formatter& f) { return f.debug_map().entry(1, 2).key(3).value(4).finish(); }},
     "{1: 2, 3: 4}",
     "{\n    1: 2,\n    3: 4,\n}"},
    // Nesting: every line of an inner pretty value gets the outer indent too.
    {{[](Formatter& f) { return f.debug_list().entry(Point{1, 2}).finish(); }},
     "[Point { x: 1, y: 2 }]",
     "[\n    Point {\n        x: 1,\n        y: 2,\n    },\n]"},
    // A map value's first line follows its key; its further lines indent once.
    {{[](Formatter& f) { return f.debug_map().entry(7, Point{1, 2}).finish(); }},
     "{7: Point { x: 1, y: 2 }}",
     "{\n    7: Point {\n        x: 1,\n        y: 2,\n    },\n}"},
    {{[](Formatter& f) { return f.debug_map().entry(Point{1, 2}, 7).finish(); }},
     "{Point { x: 1, y: 2 }: 7}",
     "{\n    Point {\n        x: 1,\n        y: 2,\n    }: 7,\n}"},
    // Several newlines in one write, and a value that does not end its line.
    {{[](Formatter& f) { return f.debug_struct("T").field("t", Raw{"a\nb\n\nc"}).finish(); }},
     "T { t: a\nb\n\nc }",
     "T {\n    t: a\n    b\n    \n    c,\n}"},
    {{[](Formatter& f) { return f.debug_tuple("T").field(Raw{"first line of a long text\nsecond line, also long\n"}).finish(); }},
     "T(first line of a long text\nsecond line, also long\n)",
     "T(\n    first line of a long text\n    second line, also long\n    ,\n)"},
};

}  // namespace

TEST(builders, plain_and_pretty_forms) {
    for (const BuilderCase& c : BUILDER_CASES) {
        EXPECT_EQ(render("{:?}"_f, c.value), c.plain);
        EXPECT_EQ(render("{:#?}"_f, c.value), c.pretty);
    }
}

// The helpers must give the same text as the chained builders, for instance "S { a: 1 }" for one
// field. One to five fields have a function of their own; any other number goes through the forms
// that take arrays.
TEST(builders, one_call_helpers) {
    struct Case {
        Built value;
        Str plain;
    };
    const Case cases[] = {
        {{[](Formatter& f) { return f.debug_struct_field1_finish("S", "a", 1); }}, "S { a: 1 }"},
        {{[](Formatter& f) { return f.debug_struct_field2_finish("S", "a", 1, "b", 2); }}, "S { a: 1, b: 2 }"},
        {{[](Formatter& f) { return f.debug_struct_field3_finish("S", "a", 1, "b", 2, "c", 3); }},
         "S { a: 1, b: 2, c: 3 }"},
        {{[](Formatter& f) { return f.debug_struct_field4_finish("S", "a", 1, "b", 2, "c", 3, "d", 4); }},
         "S { a: 1, b: 2, c: 3, d: 4 }"},
        {{[](Formatter& f) { return f.debug_struct_field5_finish("S", "a", 1, "b", 2, "c", 3, "d", 4, "e", 5); }},
         "S { a: 1, b: 2, c: 3, d: 4, e: 5 }"},
        {{[](Formatter& f) {
             static constexpr Str names[] = {"a", "b"};
             int one = 1, two = 2;
             // The arguments refer to their values, so `one` and `two` are named locals that live
             // until the finish call has returned.
             const core::fmt::ArgumentV1 values[] = {core::fmt::ArgumentV1::debug(one),
                                                     core::fmt::ArgumentV1::debug(two)};
             // Names and values are paired by index, "a" with 1 and "b" with 2, and both arrays
             // must have the same length.
             return f.debug_struct_fields_finish("S", names, values);
         }},
         "S { a: 1, b: 2 }"},
        {{[](Formatter& f) { return f.debug_tuple_field1_finish("T", 1); }}, "T(1)"},
        {{[](Formatter& f) { return f.debug_tuple_field2_finish("T", 1, 2); }}, "T(1, 2)"},
        {{[](Formatter& f) { return f.debug_tuple_field3_finish("T", 1, 2, 3); }}, "T(1, 2, 3)"},
        {{[](Formatter& f) { return f.debug_tuple_field4_finish("T", 1, 2, 3, 4); }}, "T(1, 2, 3, 4)"},
        {{[](Formatter& f) { return f.debug_tuple_field5_finish("", 1, 2, 3, 4, 5); }}, "(1, 2, 3, 4, 5)"},
        {{[](Formatter& f) {
             int one = 1;
             const core::fmt::ArgumentV1 values[] = {core::fmt::ArgumentV1::debug(one)};
             // The array form follows the same rule as the builder: a single unnamed field gets
             // the trailing comma.
             return f.debug_tuple_fields_finish("", values);
         }},
         "(1,)"},
    };
    for (const Case& c : cases) EXPECT_EQ(render("{:?}"_f, c.value), c.plain);
}

// Entries come out in the order of the source array. The set is not sorted, so {3, 1} stays "{3,
// 1}", and each Pair gives one map entry, so {1, 10} becomes "1: 10".
TEST(builders, bulk_entries) {
    struct Pair {
        int key;
        int value;
    };
    Built list{[](Formatter& f) {
        int xs[] = {3, 1, 2};
        // The list is given a Slice, while the set and the map below are given the arrays
        // themselves; entries() has to accept both.
        return f.debug_list().entries(Slice<const int>(xs)).finish();
    }};
    Built set{[](Formatter& f) {
        int xs[] = {3, 1};
        return f.debug_set().entries(xs).finish();
    }};
    Built map{[](Formatter& f) {
        Pair ps[] = {{1, 10}, {2, 20}};
        return f.debug_map().entries(ps).finish();
    }};
    EXPECT_EQ(render("{:?}"_f, list), "[3, 1, 2]"_s);
    EXPECT_EQ(render("{:?}"_f, set), "{3, 1}"_s);
    EXPECT_EQ(render("{:?}"_f, map), "{1: 10, 2: 20}"_s);
    // A bare array prints as a list without any builder in the calling code.
    int items[] = {3, 1, 2};
    EXPECT_EQ(render("{:?}"_f, items), "[3, 1, 2]"_s);
}

TEST(builders, derived_struct_form) {
    EXPECT_EQ(render("{:?}"_f, Point{1, -2}), "Point { x: 1, y: -2 }"_s);
    EXPECT_EQ(render("{:?}"_f, Marker{}), "Marker"_s);
    geo::Segment s{{1, 2}, {3, 4}};
    EXPECT_EQ(render("{:?}"_f, s), "Segment { from: Point { x: 1, y: 2 }, to: Point { x: 3, y: 4 } }"_s);
    // The inner structs are indented twice, eight spaces before their fields, because the outer
    // struct's indent is added to lines that the inner one has already indented.
    EXPECT_EQ(render("{:#?}"_f, s),
              "Segment {\n    from: Point {\n        x: 1,\n        y: 2,\n    },\n    to: Point {\n        x: 3,\n"
              "        y: 4,\n    },\n}"_s);
    // The placeholder's options reach the fields.
    EXPECT_EQ(render("{:+?}"_f, Point{1, 2}), "Point { x: +1, y: +2 }"_s);
    // The width applies to the separate field values and not to the struct as a whole: 1 becomes "
    // 1", while the names and braces are not padded.
    EXPECT_EQ(render("{:3?}"_f, Point{1, 2}), "Point { x:   1, y:   2 }"_s);
}

// PadAdapter against a model: four spaces before every line start that
// has text after it, for texts around the word-search threshold with two
// newlines at every pair of positions.
TEST(builders, pad_adapter_matches_model) {
    char text[40];
    // Length 0 is included because an empty write must leave the state as it was.
    for (usize len = 0; len <= sizeof text; ++len) {
        for (usize a = 0; a <= len; ++a) {
            // `b` starts at `a` and moves in steps of three. When both are equal there is one
            // newline, and a position equal to `len` lies past the text and adds none, so texts
            // with no newline are covered too.
            for (usize b = a; b <= len; b += 3) {
                // The letters run through the alphabet, so a dropped, repeated or moved byte shows
                // up in the comparison.
                for (usize i = 0; i < len; ++i) text[i] = (i == a || i == b) ? '\n' : char('a' + i % 26);
                // Large enough for the worst case: 40 characters with two newlines have at most
                // three line starts, which makes 40 + 3 * 4 = 52 bytes.
                char expected[256];
                usize n = 0;
                // Output begins at a line start, so the first character is indented as well.
                bool at_start = true;
                for (usize i = 0; i < len; ++i) {
                    // The indent is added when a character follows, not when the newline is seen.
                    // Text ending in a newline therefore gets no trailing spaces, while an empty
                    // line in the middle does get four, because its own newline counts as the
                    // character that follows.
                    if (at_start)
                        for (int k = 0; k < 4; ++k) expected[n++] = ' ';
                    expected[n++] = text[i];
                    at_start = text[i] == '\n';
                }
                TextBuffer out;
                // The state lives outside the adapter, so that it can be inspected after the
                // write.
                core::fmt::builders::PadAdapterState state;
                core::fmt::builders::PadAdapter pad(out, state);
                ASSERT_TRUE(pad.write_str(Str::from_utf8_unchecked(text, len)).is_ok());
                ASSERT_EQ(out.as_str(), Str::from_utf8_unchecked(expected, n));
                // The flag has to carry over to a later write, which may continue a line or start
                // one. Before any text it is true, hence the case of length 0.
                ASSERT_EQ(state.on_newline, len == 0 || text[len - 1] == '\n');
            }
        }
    }
}

namespace {

// A sink that fails its k-th write and records any write after that.
class FailingSink final : public core::fmt::Write {
   public:
    explicit FailingSink(usize fail_at) : fail_at_(fail_at) {}
    FmtResult write_str(Str) override {
        // Tested before the counter, so the failing write itself is not taken for a write after
        // the failure.
        if (failed_) written_after_failure_ = true;
        // Counting starts at 0, and the failing write is counted too: FailingSink(0) fails the
        // very first one.
        if (calls_++ == fail_at_) {
            failed_ = true;
            return Err(core::fmt::Error{});
        }
        return Ok();
    }
    usize calls_ = 0;
    bool failed_ = false;
    bool written_after_failure_ = false;

   private:
    usize fail_at_;
};

}  // namespace

TEST(builders, first_failure_is_kept_and_ends_writing) {
    // The values cover a nested struct, a map, an unnamed tuple and a list, so that a failure can
    // fall inside an inner value as well as between the outer builder's own pieces.
    Built nested{[](Formatter& f) {
        return f.debug_struct("S")
            .field("a", Point{1, 2})
            .field("b", 3)
            .finish_non_exhaustive();
    }};
    Built map{[](Formatter& f) { return f.debug_map().entry(1, Point{1, 2}).entry(3, 4).finish(); }};
    Built tuple{[](Formatter& f) { return f.debug_tuple("").field(1).finish(); }};
    Built list{[](Formatter& f) { return f.debug_list().entry(1).entry(Point{1, 2}).finish(); }};
    for (const Built* b : {&nested, &map, &tuple, &list}) {
        for (bool pretty : {false, true}) {
            // The largest usize is far beyond the number of writes made here, so the probe
            // succeeds and its counter tells how many writes the form takes. Plain and pretty are
            // probed separately because they split their text differently.
            FailingSink probe(usize(-1));
            ASSERT_TRUE(pretty ? core::fmt::write(probe, "{:#?}"_f, *b).is_ok()
                               : core::fmt::write(probe, "{:?}"_f, *b).is_ok());
            // Any k below the probe's count is a write that really happens, so each run must
            // return an error and must not touch the sink again.
            for (usize k = 0; k < probe.calls_; ++k) {
                FailingSink sink(k);
                auto r = pretty ? core::fmt::write(sink, "{:#?}"_f, *b) : core::fmt::write(sink, "{:?}"_f, *b);
                EXPECT_TRUE(r.is_err());
                EXPECT_FALSE(sink.written_after_failure_);
            }
        }
    }
}

TEST(builders, map_misuse_panics) {
    // A map entry has to go key, value, key, value. The three cases break this with a second key,
    // with a value that has no key, and with a finish while a key still waits for its value.
    EXPECT_PANIC(
        (void)render("{:?}"_f, Built{[](Formatter& f) { return f.debug_map().key(1).key(2).finish(); }}),
        "attempted to begin a new map entry without completing the previous one");
    EXPECT_PANIC((void)render("{:?}"_f, Built{[](Formatter& f) { return f.debug_map().value(1).finish(); }}),
                 "attempted to format a map value before its key");
    EXPECT_PANIC((void)render("{:#?}"_f, Built{[](Formatter& f) { return f.debug_map().key(1).finish(); }}),
                 "attempted to finish a map with a partial entry");
    // The panic names the caller's line.
    constexpr int line = __LINE__ + 1;
    Built misuse{[](Formatter& f) { return f.debug_map().key(1).finish(); }};
    // `line` is right only while the `misuse` lambda stands on the source line directly after it,
    // so nothing may be put between the two. The expected text is copied into `where` so that it
    // does not depend on the storage behind render's result while render runs again below.
    char where[64];
    Str text = render("fmt_builders_test.cpp:{}:"_f, line);
    __builtin_memcpy(where, text.as_ptr(), text.len());
    Str expected = Str::from_utf8_unchecked(where, text.len());
    EXPECT_PANIC((void)render("{:?}"_f, misuse), expected);
    // After a failed write the checks are skipped, like the writes.
    FailingSink sink(0);
    // The same chain panics above. Here the first write already fails, so finish has to return
    // that error and not complain about the missing value.
    Built lone_key{[](Formatter& f) { return f.debug_map().key(1).finish(); }};
    EXPECT_TRUE(core::fmt::write(sink, "{:?}"_f, lone_key).is_err());
}

TEST(builders, fields_finish_length_mismatch_panics_before_writing) {
    // The assertion is expected to fail, so the call runs in a child process and the test examines
    // what that process left on stderr.
    auto child = run_in_child([] {
        static constexpr Str names[] = {"a", "b"};
        int one = 1;
        // One value against two names, which the message reports as left 2 and right 1.
        const core::fmt::ArgumentV1 values[] = {core::fmt::ArgumentV1::debug(one)};
        TextBuffer out;
        Formatter f(out);
        (void)f.debug_struct_fields_finish("S", names, values);
    });
    EXPECT_TRUE(contains(child.stderr_text, "assertion failed: `(left == right)`\n  left: `2`,\n right: `1`"_s));
}

TEST(builders, vocabulary_forms) {
    // `none` is default constructed, which gives the empty Option.
    Option<int> some = 5, none;
    EXPECT_EQ(render("{:?} {:?}"_f, some, none), "Some(5) None"_s);
    EXPECT_EQ(render("{:#?}"_f, some), "Some(\n    5,\n)"_s);
    int x = 3;
    // An Option that holds a reference prints the value referred to, not an address.
    EXPECT_EQ(render("{:?}"_f, Option<const int&>(x)), "Some(3)"_s);
    Result<int, Option<int>> ok = Ok(1), err = Err(Option<int>(2));
    EXPECT_EQ(render("{:?} {:?}"_f, ok, err), "Ok(1) Err(Some(2))"_s);
    int data[] = {1, 2, 3};
    EXPECT_EQ(render("{:?}"_f, Slice<int>(data)), "[1, 2, 3]"_s);
    // A default constructed slice is empty and prints as the bare brackets.
    EXPECT_EQ(render("{:?}"_f, Slice<const int>()), "[]"_s);
    EXPECT_EQ(render("{:#?}"_f, Slice<int>(data)), "[\n    1,\n    2,\n    3,\n]"_s);
    Point points[] = {{1, 2}};
    EXPECT_EQ(render("{:?}"_f, Option<Slice<Point>>(Slice<Point>(points))), "Some([Point { x: 1, y: 2 }])"_s);
    EXPECT_EQ(render("{:?}"_f, Unit{}), "()"_s);
    EXPECT_EQ(render("{:?} {:?} {:?}"_f, core::panicking::AssertKind::Eq, core::panicking::AssertKind::Ne,
                     core::panicking::AssertKind::Match),
              "Eq Ne Match"_s);
    EXPECT_EQ(render("{:?} {:?} {:?}"_f, core::fmt::Alignment::Left, core::fmt::Alignment::Right,
                     core::fmt::Alignment::Center),
              "Left Right Center"_s);
    // The type is erased, so the stored 3 does not appear; the "..", as from
    // finish_non_exhaustive, shows that something is left out.
    EXPECT_EQ(render("{:?}"_f, core::any::DynAny::of(x)), "Any { .. }"_s);
}

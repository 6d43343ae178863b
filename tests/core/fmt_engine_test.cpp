// The format engine: table walking, padding, and the format-string front end.
#include "harness.hpp"

using namespace quor;
using namespace quor::test;

TEST(fmt, plain_text_and_arguments) {
    EXPECT_EQ(render("hello"_f), "hello"_s);
    EXPECT_EQ(render(""_f), ""_s);
    EXPECT_EQ(render("a{}b{}c"_f, 1, 2), "a1b2c"_s);
    // Doubled braces stand for one literal brace and take no argument, so the 7 goes to the real
    // placeholder.
    EXPECT_EQ(render("{{}}{}"_f, 7), "{}7"_s);
    // An explicit index may repeat an argument and use the arguments in any order.
    EXPECT_EQ(render("{1} {0} {1}"_f, 1, 2), "2 1 2"_s);
}

// The line forms append the newline to the string's own tables: a piece of
// its own after a final placeholder, the end of the last piece otherwise,
// with or without escaped braces.
TEST(fmt, line_forms_end_in_one_newline) {
    static TextBuffer s;  // large: kept off the stack
    (void)core::fmt::writeln(s, ""_f);
    (void)core::fmt::writeln(s, "a"_f);
    (void)core::fmt::writeln(s, "{}"_f, 7);
    (void)core::fmt::writeln(s, "a{}"_f, 7);
    (void)core::fmt::writeln(s, "{}b"_f, 7);
    (void)core::fmt::writeln(s, "{{"_f);
    (void)core::fmt::writeln(s, "{{{}}}"_f, 7);
    (void)core::fmt::writeln(s, "x{}}}"_f, 7);
    (void)core::fmt::writeln(s, "{{{}"_f, 7);
    (void)core::fmt::writeln(s, "{:>3}|"_f, 7);
    (void)core::fmt::writeln(s, "\u00e9{:<2}"_f, 7);
    (void)core::fmt::writeln(s, "{0}{0}"_f, 7);
    // All the lines share one buffer, so a missing or doubled newline would show up here. The
    // empty string gives a lone newline, and "{{{}}}" with 7 gives "{7}".
    EXPECT_EQ(s.as_str(), "\na\n7\na7\n7b\n{\n{7}\nx7}\n{7\n  7|\n\u00e97 \n77\n"_s);
}

TEST(fmt, pad_strings) {
    EXPECT_EQ(render("{:.2}"_f, "hello"_s), "he"_s);
    // Three fill characters are left over for "hello" in width 8. Centering puts one on the left
    // and two on the right, so the odd one goes to the right.
    EXPECT_EQ(render("{:*^8}"_f, "hello"_s), "*hello**"_s);
    // Width counts characters and not bytes: "é" is two bytes but one character, so two spaces are
    // added.
    EXPECT_EQ(render("{:3}|"_f, "é"_s), "é  |"_s);
    EXPECT_EQ(render("{:>5}|"_f, "ab"_s), "   ab|"_s);
    EXPECT_EQ(render("{:é<4}|"_f, "ab"_s), "abéé|"_s);
    // `1$` takes the width from argument 1, which is passed as a usize.
    EXPECT_EQ(render("{:1$}|"_f, "ab"_s, usize(4)), "ab  |"_s);
    // `.*` uses up two arguments, first the precision and then the value.
    EXPECT_EQ(render("{:.*}|"_f, usize(1), "ab"_s), "a|"_s);
}

TEST(fmt, pad_integral) {
    // Without an alignment numbers go to the right, where strings go to the left.
    EXPECT_EQ(render("{:4}"_f, -5), "  -5"_s);
    EXPECT_EQ(render("{:<4}|"_f, -5), "-5  |"_s);
    EXPECT_EQ(render("{:+}"_f, 5), "+5"_s);
    // The zeros go between sign and digits, and the sign counts towards the width: "-0042" is five
    // characters.
    EXPECT_EQ(render("{:05}"_f, -42), "-0042"_s);
    // Zero padding wins over the requested left alignment.
    EXPECT_EQ(render("{:<05}"_f, 42), "00042"_s);
    EXPECT_EQ(render("{}"_f, u64(18446744073709551615ull)), "18446744073709551615"_s);
    // The lowest i64 has to be written as a subtraction, because its magnitude alone does not fit
    // a signed 64-bit literal.
    EXPECT_EQ(render("{}"_f, i64(-9223372036854775807ll - 1)), "-9223372036854775808"_s);
}

namespace {

// A sink that records every write call, to see how the engine splits text.
class CallLog final : public core::fmt::Write {
   public:
    core::fmt::Result write_str(Str s) override {
        // The first 16 lengths are kept, while `calls` goes on counting beyond them.
        if (calls < 16) lens[calls] = s.len();
        ++calls;
        return text.write_str(s);
    }
    usize calls = 0;
    usize lens[16] = {};
    TextBuffer text;
};

// A sink that fails on the n-th write.
class FailingSink final : public core::fmt::Write {
   public:
    explicit FailingSink(usize fail_at) : fail_at_(fail_at) {}
    core::fmt::Result write_str(Str s) override {
        // The count starts at 0 and includes the failing write. Writes before it have already
        // reached `text`.
        if (calls++ == fail_at_) return Err(core::fmt::Error{});
        return text.write_str(s);
    }
    usize calls = 0;
    TextBuffer text;

   private:
    usize fail_at_;
};

// Has the type-erased shape that an argument entry needs. `v` must point to an int, since the cast
// is not checked.
core::fmt::Result show_int(const void* v, core::fmt::Formatter& f) {
    return core::fmt::Display<int>::fmt(*static_cast<const int*>(v), f);
}

}  // namespace

TEST(fmt_engine, pieces_and_arguments_without_specs) {
    const int a = 1, b = 2;
    // The table is built by hand from pairs of address and function, so `a` and `b` must outlive
    // the writes.
    const core::fmt::ArgumentV1 args[] = {{&a, &show_int}, {&b, &show_int}};
    {
        // No pieces and no arguments: nothing at all.
        CallLog log;
        EXPECT_TRUE(core::fmt::write(log, core::fmt::Arguments{nullptr, 0, nullptr, 0, nullptr, 0}).is_ok());
        EXPECT_EQ(log.calls, usize(0));
    }
    {
        // An empty piece between arguments is skipped; a trailing empty
        // piece is still written.
        const Str pieces[] = {"", "", ""};
        CallLog log;
        // Three writes: "1", "2" and the empty last piece. The empty pieces in front of the
        // arguments cause none.
        EXPECT_TRUE(core::fmt::write(log, core::fmt::Arguments{nullptr, 0, pieces, 3, args, 2}).is_ok());
        EXPECT_EQ(log.text.as_str(), "12"_s);
        EXPECT_EQ(log.calls, usize(3));
        EXPECT_EQ(log.lens[2], usize(0));
    }
    {
        // Pieces beyond the one after the last argument are never written.
        const Str pieces[] = {"<", ">", "!", "never"};
        CallLog log;
        // With two arguments, the piece at index 2 is the last one used.
        EXPECT_TRUE(core::fmt::write(log, core::fmt::Arguments{nullptr, 0, pieces, 4, args, 2}).is_ok());
        EXPECT_EQ(log.text.as_str(), "<1>2!"_s);
    }
}

TEST(fmt_engine, counts_from_arguments) {
    const int v = 7;
    const usize width = 4;
    const int not_a_count = 9;
    const core::fmt::ArgumentV1 args[] = {{&v, &show_int}, core::fmt::ArgumentV1::from_usize(width),
                                          {&not_a_count, &show_int}};
    using core::fmt::ArgSpec;
    using core::fmt::FormatCount;
    // Both specs print argument 0 and differ in where the width comes from: this one points to
    // argument 1, made by from_usize, and the next one to argument 2, an ordinary int.
    const ArgSpec from_count{FormatCount::unspecified(), FormatCount::from_argument(1), 0, U'*',
                             core::fmt::AlignCode::Right, 0};
    const ArgSpec from_non_count{FormatCount::unspecified(), FormatCount::from_argument(2), 0, U'*',
                                 core::fmt::AlignCode::Right, 0};
    const Str pieces[] = {"[", "]["};
    const ArgSpec specs[] = {from_count, from_non_count};
    TextBuffer out;
    // The 4 from argument 1 pads the first 7 to "***7". The 9 in argument 2 is not accepted as a
    // width, so the second 7 stands alone.
    EXPECT_TRUE(core::fmt::write(out, core::fmt::Arguments{specs, 2, pieces, 2, args, 3}).is_ok());
    // A width taken from an argument that is not a count is no width.
    EXPECT_EQ(out.as_str(), "[***7][7"_s);
}

TEST(fmt_engine, first_failure_stops_everything) {
    for (usize fail_at = 0; fail_at < 5; ++fail_at) {
        FailingSink sink(fail_at);
        auto r = core::fmt::write(sink, "a{}b{:>3}c"_f, 1, 2);
        EXPECT_TRUE(r.is_err());
        // The failing write is itself counted, so a total of fail_at + 1 means that nothing was
        // written after it.
        EXPECT_EQ(sink.calls, fail_at + 1);
    }
}

TEST(fmt_engine, number_parts) {
    using core::num::fmt::Formatted;
    using core::num::fmt::Part;
    {
        // Zero runs go out 64 characters at a time.
        const Part parts[] = {Part::zero(130)};
        CallLog log;
        core::fmt::Formatter f(log);
        EXPECT_TRUE(f.write_number_parts(Formatted{"", Slice<const Part>(parts)}).is_ok());
        EXPECT_EQ(log.calls, usize(3));
        EXPECT_EQ(log.lens[0], usize(64));
        EXPECT_EQ(log.lens[1], usize(64));
        EXPECT_EQ(log.lens[2], usize(2));
    }
    const Part parts[] = {Part::number(1234), Part::copy_of(Bytes(reinterpret_cast<const u8*>("."), 1)), Part::zero(2),
                          Part::number(5)};
    const Formatted num{"-", Slice<const Part>(parts)};
    // One for the sign, four digits, the point, two zeros and the final digit add up to 9.
    EXPECT_EQ(num.len(), usize(9));
    u8 buf[9];
    EXPECT_EQ(num.write(Slice<u8>(buf)).unwrap(), usize(9));
    EXPECT_EQ(Str::from_utf8_unchecked(Bytes(buf)), "-1234.005"_s);
    // One byte too small: write() must then return none and not a shortened number.
    u8 small[8];
    EXPECT_TRUE(num.write(Slice<u8>(small)).is_none());
    // The number is 9 characters long, so width 12 leaves three to fill. Unknown alignment puts
    // them on the left, and centering puts one left and two right. Zero padding goes after the
    // sign whatever the alignment, and a width of 5 cuts nothing off.
    struct Case {
        usize width;
        u32 flags;
        core::fmt::AlignCode align;
        Str expected;
    } cases[] = {
        {12, 0, core::fmt::AlignCode::Unknown, "   -1234.005"},
        {12, 0, core::fmt::AlignCode::Left, "-1234.005   "},
        {12, 0, core::fmt::AlignCode::Center, " -1234.005  "},
        {12, core::fmt::flag_mask(core::fmt::FlagV1::SignAwareZeroPad), core::fmt::AlignCode::Left, "-0001234.005"},
        {5, 0, core::fmt::AlignCode::Unknown, "-1234.005"},
    };
    for (const Case& c : cases) {
        TextBuffer out;
        core::fmt::Formatter f(out);
        f.set_width(c.width);
        f.set_flags(c.flags);
        f.set_align_code(c.align);
        f.set_fill(U'x' == 0 ? U'x' : U' ');
        EXPECT_TRUE(f.pad_number_parts(num).is_ok());
        EXPECT_EQ(out.as_str(), c.expected);
        // The padder restores what it changed.
        EXPECT_EQ(u8(f.align_code()), u8(c.align));
        EXPECT_EQ(f.fill(), U' ');
    }
}

// The digits come without a sign, and `nonneg` decides whether a minus is added. As the rows show,
// the prefix appears with 0x04 set and is dropped without it, 0x08 fills with zeros after sign and
// prefix, and 0x01 adds a plus. In the first row "0x" and "ff" take four of eight places, so four
// zeros go between them.
TEST(fmt_engine, pad_integral_cases) {
    struct Case {
        bool nonneg;
        Str prefix, digits;
        u32 flags;
        Option<usize> width;
        core::fmt::AlignCode align;
        Str expected;
    } cases[] = {
        {true, "0x", "ff", 0x04 | 0x08, usize(8), core::fmt::AlignCode::Unknown, "0x0000ff"},
        {true, "0x", "ff", 0x04, usize(8), core::fmt::AlignCode::Unknown, "    0xff"},
        {false, "", "5", 0, usize(4), core::fmt::AlignCode::Left, "-5  "},
        {true, "", "5", 0x01, {}, core::fmt::AlignCode::Unknown, "+5"},
        {false, "", "5", 0x08, usize(4), core::fmt::AlignCode::Left, "-005"},
        {true, "0b", "1", 0x00, usize(3), core::fmt::AlignCode::Center, " 1 "},
        {true, "0o", "7", 0x04, usize(2), core::fmt::AlignCode::Unknown, "0o7"},
    };
    for (const Case& c : cases) {
        TextBuffer out;
        core::fmt::Formatter f(out);
        f.set_flags(c.flags);
        f.set_width(c.width);
        f.set_align_code(c.align);
        EXPECT_TRUE(f.pad_integral(c.nonneg, c.prefix, c.digits).is_ok());
        EXPECT_EQ(out.as_str(), c.expected);
    }
}

TEST(fmt_engine, write_fmt_starts_with_fresh_options) {
    // The outer placeholder's width does not reach the inner arguments.
    const int one = 1, two = 2;
    // `inner` and the two ints are named locals because the arguments are formatted later, when
    // the outer render reaches its placeholder.
    auto inner = core::fmt::format_args("{}|{}"_f, one, two);
    EXPECT_EQ(render("[{:>9}]"_f, inner.get()), "[1|2]"_s);
    EXPECT_EQ(render("{:?}"_f, core::fmt::Error{}), "Error"_s);
    // Unlike nested arguments, the error's message is padded like a string: its 45 characters get
    // five spaces in front.
    EXPECT_EQ(render("{:>50}"_f, core::fmt::Error{}), "     an error occurred when formatting an argument"_s);
    EXPECT_EQ(render("{:?}"_f, core::fmt::Alignment::Center), "Center"_s);
}

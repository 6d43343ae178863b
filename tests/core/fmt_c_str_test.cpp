// C strings (`const char*`, `char*` and character arrays) display as their
// bytes up to the NUL, decoded lossily, with width, precision and fill
// counted in characters, and their Debug form is that text quoted and
// escaped; a null pointer panics either way. `{:p}` shows the address.
#include "harness.hpp"

#include <quor/alloc/fmt.hpp>

using namespace quor;
using namespace quor::test;

TEST(fmt_c_str, displays_its_bytes_lossily) {
    struct Case {
        const char* text;
        Str want_plain, want_padded, want_cut;  // "{}", "{:*^9}", "{:.3}"
    };
    const Case cases[] = {
        {"", "", "*********", ""},
        {"plain", "plain", "**plain**", "pla"},
        {"h\xc3\xa9llo", "h\xc3\xa9llo", "**h\xc3\xa9llo**", "h\xc3\xa9l"},
        // A stray byte, a truncated sequence and a surrogate's encoding each
        // become one U+FFFD per maximal invalid piece.
        {"a\xff" "b", "a\uFFFDb", "***a\uFFFDb***", "a\uFFFDb"},
        {"\xe2\x82x", "\uFFFDx", "***\uFFFDx****", "\uFFFDx"},
        {"\xed\xa0\x80!", "\uFFFD\uFFFD\uFFFD!", "**\uFFFD\uFFFD\uFFFD!***", "\uFFFD\uFFFD\uFFFD"},
        {"\xf0\x9f\x98", "\uFFFD", "****\uFFFD****", "\uFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(render("{}"_f, c.text), c.want_plain);
        EXPECT_EQ(render("{:*^9}"_f, c.text), c.want_padded);
        EXPECT_EQ(render("{:.3}"_f, c.text), c.want_cut);
    }
    char buffer[] = "mutable";
    char* mut = buffer;
    EXPECT_EQ(render("[{:>9}]"_f, mut), Str("[  mutable]"));
    EXPECT_EQ(render("{:-<6.2}|"_f, static_cast<const char*>("a\x80\x80z")), Str("a\uFFFD----|"));
}

TEST(fmt_c_str, character_arrays_stop_at_their_end) {
    // Filled by C code: no NUL, and a byte that is not UTF-8. Nothing past
    // the array is read.
    struct {
        char no_nul[4] = {'a', 'b', '\xff', 'd'};
        char after[4] = {'X', 'Y', 'Z', 0};
    } filled;
    EXPECT_EQ(render("{}"_f, filled.no_nul), Str("ab\uFFFDd"));
    EXPECT_EQ(render("{:?}"_f, filled.no_nul), Str("\"ab\uFFFDd\""));
    char early[8] = "ab\0cd";
    EXPECT_EQ(render("[{:^4}] {:?}"_f, early, early), Str("[ ab ] \"ab\""));
    EXPECT_EQ(render("{} {:?}"_f, "literal", "t\tab"), Str("literal \"t\\tab\""));
}

TEST(fmt_c_str, debug_quotes_and_escapes_the_lossy_text) {
    struct Case {
        const char* text;
        Str want;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"say \"hi\"\t'x'\\\n", "\"say \\\"hi\\\"\\t'x'\\\\\\n\""},
        {"h\xc3\xa9\x01\x7f", "\"h\xc3\xa9\\u{1}\\u{7f}\""},
        // Each maximal invalid piece is one U+FFFD, which is printable.
        {"a\xff" "b\xe2\x82", "\"a\uFFFDb\uFFFD\""},
        {"\xed\xa0\x80\"", "\"\uFFFD\uFFFD\uFFFD\\\"\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(render("{:?}"_f, c.text), c.want);
        // Width and fill do not apply to the quoted form, as for Str.
        EXPECT_EQ(render("{:>12?}"_f, c.text), c.want);
    }
    char buffer[] = "mut\table";
    char* mut = buffer;
    EXPECT_EQ(render("{:?}"_f, mut), Str("\"mut\\table\""));
    EXPECT_EQ(render("{:?}"_f, Some(static_cast<const char*>("in"))), Str("Some(\"in\")"));

    // The address is still there for the asking.
    const char* text = "address";
    EXPECT_EQ(format("{:p}"_f, text).as_str(), format("{:#x}"_f, reinterpret_cast<usize>(text)).as_str());
    EXPECT_EQ(format("{:p}"_f, mut).as_str(), format("{:#x}"_f, reinterpret_cast<usize>(mut)).as_str());
}

TEST(fmt_c_str, null_pointer_panics) {
    const char* null = nullptr;
    char* null_mut = nullptr;
    EXPECT_PANIC((void)render("{}"_f, null), "formatted a null `const char*` as text");
    EXPECT_PANIC((void)render("{:?}"_f, null), "formatted a null `const char*` as text");
    EXPECT_PANIC((void)render("{:?}"_f, null_mut), "formatted a null `const char*` as text");
    EXPECT_EQ(render("{:p}"_f, null), Str("0x0"));
}

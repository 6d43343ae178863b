// C strings (`const char*`, `char*` and character arrays) display as their
// bytes up to the NUL, decoded lossily, with width, precision and fill
// counted in characters; a null pointer panics.
#include "harness.hpp"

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

TEST(fmt_c_str, null_pointer_panics) {
    const char* null = nullptr;
    EXPECT_PANIC((void)render("{}"_f, null), "formatted a null `const char*` as text");
}

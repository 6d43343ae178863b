// The everyday text members of Str: trimming (White_Space, or a pattern),
// strip_prefix/strip_suffix, split_at, split_once/rsplit_once, lines and
// split_whitespace.
#include "harness.hpp"

#include <quor/alloc/fmt.hpp>
#include <quor/alloc/string.hpp>
#include <quor/core/char/methods.hpp>

using namespace quor;
using namespace quor::test;

namespace {

// The pieces an iterator yields, joined by '|', from the front or (with
// `back`) from the back.
template <class I>
String joined(I it, bool back = false) {
    String out;
    bool first = true;
    auto step = [&] {
        if constexpr (requires { it.next_back(); })
            if (back) return it.next_back();
        return it.next();
    };
    while (Option<Str> piece = step()) {
        if (!first) out += "|";
        out += *piece;
        first = false;
    }
    return out;
}

String show(const Option<Str::SplitAt>& s) { return format("{:?}"_f, s); }

}  // namespace

TEST(str_methods, trim_white_space) {
    struct Case {
        Str text, trim, start, end;
    };
    const Case cases[] = {
        {"", "", "", ""},
        {"plain", "plain", "plain", "plain"},
        {"  a b  ", "a b", "a b  ", "  a b"},
        {"\t\n\x0B\x0C\r x \r\n", "x", "x \r\n", "\t\n\x0B\x0C\r x"},
        {" \t\u3000 ", "", "", ""},
        {"\u00A0\u1680x\u2000\u200A\u2028\u2029\u202F\u205F\u3000\u0085", "x", "x\u2000\u200A\u2028\u2029\u202F\u205F\u3000\u0085",
         "\u00A0\u1680x"},
        // Not White_Space: zero-width space, the Mongolian vowel separator,
        // the byte-order mark, U+001C (a separator control).
        {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},
        {"\u180Ex\uFEFF\x1C", "\u180Ex\uFEFF\x1C", "\u180Ex\uFEFF\x1C", "\u180Ex\uFEFF\x1C"},
        {" \u00E9t\u00E9 ", "\u00E9t\u00E9", "\u00E9t\u00E9 ", " \u00E9t\u00E9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text.trim(), c.trim);
        EXPECT_EQ(c.text.trim_start(), c.start);
        EXPECT_EQ(c.text.trim_end(), c.end);
    }
    // The pieces stay inside the text: trimming all of it leaves an empty
    // view at the end (start) or at the beginning (end).
    Str blank = "  ";
    EXPECT_TRUE(blank.trim_start().as_ptr() == blank.as_ptr() + 2);
    EXPECT_TRUE(blank.trim_end().as_ptr() == blank.as_ptr());
}

TEST(str_methods, trim_agrees_with_the_character_property_everywhere) {
    // Every scalar value on both sides of a letter: trimmed exactly when
    // it is White_Space.
    usize white = 0;
    for (u32 cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp < 0xE000) continue;
        char text[9];
        u8 buf[4];
        usize n = core::char_::encode_utf8(Char(cp), Slice<u8>(buf)).len();
        __builtin_memcpy(text, buf, n);
        text[n] = 'a';
        __builtin_memcpy(text + n + 1, buf, n);
        Str s = Str::from_utf8_unchecked(text, 2 * n + 1);
        const bool ws = core::char_::is_whitespace(Char(cp));
        white += ws;
        if ((s.trim() == Str("a")) != ws || (s.trim_start().len() == n + 1) != ws ||
            (s.trim_end().len() == n + 1) != ws || s.split_whitespace().next() != Some(ws ? Str("a") : s)) {
            EXPECT_EQ(cp, u32(0));  // names the first code point that disagrees
            break;
        }
    }
    EXPECT_EQ(white, usize(25));
}

TEST(str_methods, strip_and_trim_a_pattern) {
    Str text = "--a-b--";
    EXPECT_EQ(text.strip_prefix("-"), Some(Str("-a-b--")));
    EXPECT_EQ(text.strip_prefix('-'), Some(Str("-a-b--")));
    EXPECT_EQ(text.strip_suffix(Str("b--")), Some(Str("--a-")));
    EXPECT_EQ(text.strip_suffix(String::from("--")), Some(Str("--a-b")));
    EXPECT_TRUE(text.strip_prefix("a").is_none());
    EXPECT_TRUE(text.strip_suffix(U'\u00E9').is_none());
    EXPECT_EQ(text.strip_prefix(""), Some(text));
    EXPECT_EQ(Str("\u00E9t\u00E9").strip_suffix(U'\u00E9'), Some(Str("\u00E9t")));
    // A character pattern matches whole characters only: U+00E9 ends in the
    // byte A9, which U+00A9 ends in too.
    EXPECT_TRUE(Str("\u00A9").strip_suffix(U'\u00E9').is_none());

    struct Case {
        Str text, pat, start, end, both;
    };
    const Case cases[] = {
        {"xxaxx", "x", "axx", "xxa", "a"},
        {"aaa", "aa", "a", "a", "a"},  // taken one match after another, never overlapping
        {"abab", "ab", "", "", ""},
        {"abc", "", "abc", "abc", "abc"},  // the empty pattern removes nothing
        {"", "x", "", "", ""},
        {"\u00E9\u00E9x\u00E9", "\u00E9", "x\u00E9", "\u00E9\u00E9x", "x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text.trim_start_matches(c.pat), c.start);
        EXPECT_EQ(c.text.trim_end_matches(c.pat), c.end);
        EXPECT_EQ(c.text.trim_matches(c.pat), c.both);
    }
    EXPECT_EQ(Str("001200").trim_matches('0'), Str("12"));
    EXPECT_EQ(Str("\u00E9\u00E9x\u00E9").trim_start_matches(U'\u00E9'), Str("x\u00E9"));
}

TEST(str_methods, split_at_and_split_once) {
    Str text = "k\u00E9y=v=al";
    EXPECT_EQ(text.split_at(4), (Str::SplitAt{"k\u00E9y", "=v=al"}));
    EXPECT_EQ(text.split_at(0), (Str::SplitAt{"", text}));
    EXPECT_EQ(text.split_at(text.len()), (Str::SplitAt{text, ""}));
    EXPECT_PANIC((void)text.split_at(2), "byte index 2 is not a char boundary");
    EXPECT_PANIC((void)text.split_at(99), "byte index 99 is out of bounds");

    struct Case {
        Str text, pat, once, rsplit_once;
    };
    const Case cases[] = {
        {"key=value", "=", "Some((\"key\", \"value\"))", "Some((\"key\", \"value\"))"},
        {"a=b=c", "=", "Some((\"a\", \"b=c\"))", "Some((\"a=b\", \"c\"))"},
        {"a::b::c", "::", "Some((\"a\", \"b::c\"))", "Some((\"a::b\", \"c\"))"},
        {"aaaa", "aa", "Some((\"\", \"aa\"))", "Some((\"aa\", \"\"))"},
        {"none", "=", "None", "None"},
        {"", "=", "None", "None"},
        {"abc", "", "Some((\"\", \"abc\"))", "Some((\"abc\", \"\"))"},
        {"x\u00E9y\u00E9z", "\u00E9", "Some((\"x\", \"y\u00E9z\"))", "Some((\"x\u00E9y\", \"z\"))"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show(c.text.split_once(c.pat)).as_str(), c.once);
        EXPECT_EQ(show(c.text.rsplit_once(c.pat)).as_str(), c.rsplit_once);
        // A one-character pattern gives the same through the character searcher.
        if (c.pat.chars().count() == 1) {
            Char ch = *c.pat.chars().next();
            EXPECT_EQ(show(c.text.split_once(ch)).as_str(), c.once);
            EXPECT_EQ(show(c.text.rsplit_once(ch)).as_str(), c.rsplit_once);
        }
    }
    auto [key, value] = *Str("name = quor").split_once(" = ");
    EXPECT_EQ(key, Str("name"));
    EXPECT_EQ(value, Str("quor"));
}

TEST(str_methods, lines) {
    struct Case {
        Str text, want;  // the lines joined by '|'
        usize count;
    };
    const Case cases[] = {
        {"", "", 0},
        {"\n", "", 1},
        {"one", "one", 1},
        {"one\n", "one", 1},
        {"one\ntwo", "one|two", 2},
        {"one\r\ntwo\r\n", "one|two", 2},
        {"a\n\nb\n\n", "a||b|", 4},
        {"\r\n\r\n", "|", 2},
        // A carriage return ends a line only before a line feed.
        {"a\rb\r", "a\rb\r", 1},
        {"a\r\r\nb", "a\r|b", 2},
        {"\u00E9\n\u00E8", "\u00E9|\u00E8", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(joined(c.text.lines()).as_str(), c.want);
        usize n = 0;
        for (Str line : c.text.lines()) n += (void(line), 1);
        EXPECT_EQ(n, c.count);
        // From the back: the same lines in the other order.
        EXPECT_EQ(joined(c.text.lines(), true).as_str(), joined(c.want.rsplit('|')).as_str());
    }
    // Both ends meet in the middle without losing or repeating a line.
    auto it = Str("1\n2\r\n3\n4\n").lines();
    EXPECT_EQ(it.next(), Some(Str("1")));
    EXPECT_EQ(it.next_back(), Some(Str("4")));
    EXPECT_EQ(it.next_back(), Some(Str("3")));
    EXPECT_EQ(it.next(), Some(Str("2")));
    EXPECT_TRUE(it.next().is_none() && it.next_back().is_none());
}

TEST(str_methods, split_whitespace) {
    struct Case {
        Str text, want;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n ", ""},
        {"one", "one"},
        {"  one  two\tthree\n", "one|two|three"},
        {"a\u3000b\u00A0c\u2028d\u0085e", "a|b|c|d|e"},
        {"zero\u200Bwidth", "zero\u200Bwidth"},
        {"\u00E9 \u00E8", "\u00E9|\u00E8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(joined(c.text.split_whitespace()).as_str(), c.want);
        EXPECT_EQ(joined(c.text.split_whitespace(), true).as_str(), joined(c.want.rsplit('|')).as_str());
    }
    auto it = Str(" a b  c d ").split_whitespace();
    EXPECT_EQ(it.next_back(), Some(Str("d")));
    EXPECT_EQ(it.next(), Some(Str("a")));
    EXPECT_EQ(it.next_back(), Some(Str("c")));
    EXPECT_EQ(it.next(), Some(Str("b")));
    EXPECT_TRUE(it.next().is_none() && it.next_back().is_none());
    EXPECT_EQ(it.remainder().len(), usize(0));
}

namespace {

// The model of lines(): split at every "\n"; drop the empty piece after a
// final "\n"; a piece that a "\n" ended loses one "\r" at its end.
Vec<Str> model_lines(Str text) {
    Vec<Str> out;
    for (Str piece : text.split('\n')) out.push(piece);
    if (!out.is_empty() && out[out.len() - 1].is_empty()) (void)out.pop();
    for (usize i = 0; i < out.len(); ++i) {
        const bool ended = out[i].as_ptr() + out[i].len() < text.as_ptr() + text.len();
        if (ended && out[i].ends_with('\r')) out[i] = out[i].slice(0, out[i].len() - 1);
    }
    return out;
}

// The model of split_whitespace(): the non-empty pieces between white-space
// characters, found one character at a time.
Vec<Str> model_words(Str text) {
    Vec<Str> out;
    usize start = 0;
    for (auto [i, c] : text.char_indices()) {
        if (!core::char_::is_whitespace(c)) continue;
        if (i > start) out.push(text.slice(start, i));
        start = i + core::char_::len_utf8(c);
    }
    if (start < text.len()) out.push(text.slice_from(start));
    return out;
}

// Walks `it` taking pieces from the front and the back as the bits of
// `pattern` say (1: back), and returns them in text order.
template <class I>
Vec<Str> walk_both_ends(I it, u32 pattern) {
    Vec<Str> front, back;
    for (u32 k = 0;; ++k) {
        const bool from_back = (pattern >> (k % 32)) & 1;
        Option<Str> piece = from_back ? it.next_back() : it.next();
        if (piece.is_none()) break;
        (from_back ? back : front).push(*piece);
    }
    while (Option<Str> b = back.pop()) front.push(*b);
    return front;
}

}  // namespace

TEST(str_methods, lines_and_words_match_a_model_on_every_short_text) {
    // Every text of up to five characters from an alphabet of the
    // separators and their look-alikes, walked from the front, the back
    // and both ends in turn.
    const Str alphabet[] = {"a", " ", "\n", "\r", "\u3000", "\u00E9"};
    constexpr usize K = sizeof alphabet / sizeof alphabet[0];
    const u32 patterns[] = {0, ~u32(0), 0x55555555, 0x33333333, 0x9E3779B9};
    usize texts = 0;
    for (usize len = 0; len <= 5; ++len) {
        usize total = 1;
        for (usize i = 0; i < len; ++i) total *= K;
        for (usize code = 0; code < total; ++code) {
            String text;
            for (usize i = 0, c = code; i < len; ++i, c /= K) text += alphabet[c % K];
            const Str t = text.as_str();
            const Vec<Str> lines = model_lines(t), words = model_words(t);
            for (u32 p : patterns) {
                if (!(walk_both_ends(t.lines(), p) == lines) || !(walk_both_ends(t.split_whitespace(), p) == words)) {
                    EXPECT_EQ(render("{:?} pattern {:x}"_f, t, p), Str(""));  // names the first text that differs
                    return;
                }
            }
            ++texts;
        }
    }
    EXPECT_EQ(texts, usize(9331));
}

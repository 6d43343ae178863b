// The debug forms of characters and strings and the string escapes.
#include <string.h>

#include <quor/core/str/escape.hpp>

#include "harness.hpp"

using namespace quor;
using namespace quor::test;
namespace str = quor::core::str;

namespace {

// Records every write as its text followed by '|', and fails the write
// numbered `fail_at` (counting from 1; 0: never).
class LogSink final : public core::fmt::Write {
   public:
    explicit LogSink(usize fail_at = 0) : fail_at_(fail_at) {}
    core::fmt::Result write_str(Str s) override {
        // The counter is raised before the comparison, which makes the numbering start at 1 and
        // leaves 0 free to mean no failure. A failed write adds nothing to the log.
        if (++writes_ == fail_at_) return Err(core::fmt::Error{});
        // The current write is already counted here, so this marks a write that comes after the
        // failed one.
        if (failed_after()) after_failure_ = true;
        memcpy(buf_ + len_, s.as_ptr(), s.len());
        len_ += s.len();
        // The separator is added for an empty write too, which then shows up as two bars in a row.
        buf_[len_++] = '|';
        return Ok();
    }
    // The result points into this sink's buffer and must not outlive the sink.
    Str log() const { return Str::from_utf8_unchecked(buf_, len_); }
    bool wrote_after_failure() const { return after_failure_; }

   private:
    bool failed_after() const { return fail_at_ != 0 && writes_ > fail_at_; }
    char buf_[1024];
    usize len_ = 0;
    usize writes_ = 0;
    usize fail_at_;
    bool after_failure_ = false;
};

// The caller supplies the sink because the returned text refers to its buffer; a sink local to
// this function would leave it dangling.
template <class T>
Str log_debug(const T& v, LogSink& sink) {
    (void)core::fmt::write(sink, "{:?}"_f, v);
    return sink.log();
}

struct DebugCase {
    Str text;
    Str debug;
};
const DebugCase STR_CASES[] = {
    {"", "\"\""},
    {"plain text", "\"plain text\""},
    {"\"'\t\u0301", "\"\\\"'\\t\\u{301}\""},  // quote, single quote, tab, combining accent
    {"e\u0301", "\"e\\u{301}\""},             // an extender is escaped wherever it stands
    {"back\\slash", "\"back\\\\slash\""},
    {"\r\n\0", "\"\\r\\n\\0\""},
    {"\x01\x7F", "\"\\u{1}\\u{7f}\""},
    {"nb\u00A0sp", "\"nb\\u{a0}sp\""},
    {"soft\u00ADhyphen", "\"soft\\u{ad}hyphen\""},
    {"\u0085", "\"\\u{85}\""},
    {"\u2028", "\"\\u{2028}\""},
    {"€ \uFFFD é ∑ 😀", "\"€ \uFFFD é ∑ 😀\""},
    {"\U000E0001x", "\"\\u{e0001}x\""},
    {"\uE000", "\"\\u{e000}\""},
};

}  // namespace

TEST(fmt, debug_of_str) {
    for (const DebugCase& t : STR_CASES) EXPECT_EQ(render("{:?}"_f, t.text), t.debug);
    EXPECT_EQ(render("{:?}"_f, "literal"), "\"literal\""_s);
    // Width, precision and fill do not apply.
    EXPECT_EQ(render("{:>10?}|{:.1?}"_f, "ab"_s, "ab"_s), "\"ab\"|\"ab\""_s);
}

// The quote rules are the reverse of those for strings: a character escapes the single quote and
// leaves the double quote as it is.
TEST(fmt, debug_of_char) {
    const DebugCase cases[] = {
        {"a", "'a'"},       {"'", "'\\''"},     {"\"", "'\"'"},          {"\\", "'\\\\'"},
        {"\0", "'\\0'"},    {"\n", "'\\n'"},    {"\u0301", "'\\u{301}'"}, {"\u00A0", "'\\u{a0}'"},
        {"😀", "'😀'"},     {"\x7F", "'\\u{7f}'"},
    };
    for (const DebugCase& t : cases) {
        usize i = 0;
        // Reads the first character from the row's UTF-8 bytes, so that the table can use string
        // literals for characters of any length; `i` receives the position after it.
        Char c = core::char_::detail::decode_forward(t.text.as_bytes().as_ptr(), i);
        EXPECT_EQ(render("{:?}"_f, c), t.debug);
    }
    EXPECT_EQ(render("{:5?}|"_f, U'x'), "'x'|"_s);
}

// A string's unescaped runs go out in one write_str each, possibly empty;
// quotes and escapes one character at a time.
TEST(fmt, debug_of_str_writes_runs) {
    LogSink a;
    // Six writes: the opening quote, the run "ab", the backslash, the "t", the run "cd" and the
    // closing quote.
    EXPECT_EQ(log_debug("ab\tcd"_s, a), "\"|ab|\\|t|cd|\"|"_s);
    LogSink b;
    // The runs before and after the tab are both empty and are still written.
    EXPECT_EQ(log_debug("\t"_s, b), "\"||\\|t||\"|"_s);
    LogSink c;
    EXPECT_EQ(log_debug("é"_s, c), "\"|é|\"|"_s);
    LogSink d;
    EXPECT_EQ(log_debug(U'\n', d), "'|\\|n|'|"_s);
}

TEST(fmt, debug_forms_stop_at_the_first_failure) {
    // Six is the number of writes the string form makes, so the loop fails each of them once.
    for (usize k = 1; k <= 6; ++k) {
        LogSink s(k);
        EXPECT_TRUE(core::fmt::write(s, "{:?}"_f, "ab\tcd"_s).is_err());
        EXPECT_FALSE(s.wrote_after_failure());
        LogSink c(k);
        // The character form takes four writes: quote, backslash, "n", quote. For k of 5 and 6 the
        // failure is never reached and the write succeeds.
        EXPECT_EQ(core::fmt::write(c, "{:?}"_f, U'\n').is_err(), k <= 4);
        EXPECT_FALSE(c.wrote_after_failure());
    }
}

namespace {
struct StrEscapeCase {
    Str text;
    Str debug;
    Str default_;
    Str unicode;
};
const StrEscapeCase STR_ESCAPE_CASES[] = {
    {"", "", "", ""},
    {"ab", "ab", "ab", "\\u{61}\\u{62}"},
    {"\u0301a", "\\u{301}a", "\\u{301}a", "\\u{301}\\u{61}"},  // an extender first is escaped
    {"a\u0301", "a\u0301", "a\\u{301}", "\\u{61}\\u{301}"},    // after a letter it is not
    {"'\"\\", "\\'\\\"\\\\", "\\'\\\"\\\\", "\\u{27}\\u{22}\\u{5c}"},
    {"tab\there\n", "tab\\there\\n", "tab\\there\\n", "\\u{74}\\u{61}\\u{62}\\u{9}\\u{68}\\u{65}\\u{72}\\u{65}\\u{a}"},
    {"\0é\u00A0😀", "\\0é\\u{a0}😀", "\\u{0}\\u{e9}\\u{a0}\\u{1f600}", "\\u{0}\\u{e9}\\u{a0}\\u{1f600}"},
    {"x\U000E0020", "x\\u{e0020}", "x\\u{e0020}", "\\u{78}\\u{e0020}"},  // an extender that is not printable
};

template <class It>
Str collect(It it, char* buf) {
    // `len` moves on by the bytes each character takes in UTF-8. The result refers to the caller's
    // buffer, so the next call with the same buffer overwrites it.
    usize len = 0;
    while (Option<Char> c = it.next()) len += core::fmt::encode_utf8_raw(*c, reinterpret_cast<u8*>(buf + len));
    return Str::from_utf8_unchecked(buf, len);
}

template <class It>
bool size_hint_holds(It it) {
    usize n = 0;
    // Counting on a copy leaves `it` at its start, so the hint is asked for the same characters
    // that were counted. The hint need not be exact, but an upper bound must be present.
    for (It copy = it; copy.next().is_some();) ++n;
    core::char_::SizeHint h = it.size_hint();
    return h.lower <= n && h.upper.is_some() && n <= *h.upper;
}
}  // namespace

TEST(str, escapes_of_a_string) {
    char buf[256];
    for (const StrEscapeCase& t : STR_ESCAPE_CASES) {
        // The same escapes are read in two ways, through Display and through next(), and both must
        // give the same text.
        EXPECT_EQ(render("{}"_f, str::escape_debug(t.text)), t.debug);
        EXPECT_EQ(render("{}"_f, str::escape_default(t.text)), t.default_);
        EXPECT_EQ(render("{}"_f, str::escape_unicode(t.text)), t.unicode);
        EXPECT_EQ(collect(str::escape_debug(t.text), buf), t.debug);
        EXPECT_EQ(collect(str::escape_default(t.text), buf), t.default_);
        EXPECT_EQ(collect(str::escape_unicode(t.text), buf), t.unicode);
        EXPECT_TRUE(size_hint_holds(str::escape_debug(t.text)));
        EXPECT_TRUE(size_hint_holds(str::escape_default(t.text)));
        EXPECT_TRUE(size_hint_holds(str::escape_unicode(t.text)));
    }
}

TEST(str, escapes_resume_and_show_their_state) {
    // The iterator yields four characters: backslash, "t", "a" and "b". After the first, the "t"
    // is still pending in `front` while "ab" waits undecoded in `rest`.
    str::EscapeDebug e = str::escape_debug("\tab");
    EXPECT_EQ(e.next(), Option<Char>(U'\\'));
    EXPECT_EQ(render("{}"_f, e), "tab"_s);  // Display writes what is left, without consuming
    EXPECT_EQ(render("{:?}"_f, e), "EscapeDebug { front: EscapeDebug { state: Char('t') }, rest: \"ab\" }"_s);
    usize n = 0;
    // The loop takes the three remaining characters from `e` itself and not from a copy, so next()
    // finds nothing afterwards.
    for (Char c : e) n += c != 0;
    EXPECT_EQ(n, usize(3));
    EXPECT_TRUE(e.next().is_none());
    // Before the first next() no character has been taken from the text: `front` is an already
    // finished escape and `rest` holds the whole string.
    EXPECT_EQ(render("{:?}"_f, str::escape_unicode("x")),
              "EscapeUnicode { front: EscapeUnicode { c: '\\0', state: Done, hex_digit_idx: 0 }, rest: \"x\" }"_s);
}

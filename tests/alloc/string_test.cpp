// String: appending characters of every width, editing at byte indices
// (including with parts of itself), and the sink and text forms.
#include "harness.hpp"

#include <quor/alloc/fmt.hpp>

using namespace quor;
using namespace quor::test;

namespace {

Str sub(Str s, usize a, usize b) { return Str::from_utf8_unchecked(s.as_ptr() + a, b - a); }

String concat(Str a, Str b, Str c) {
    String out;
    out.push_str(a);
    out.push_str(b);
    out.push_str(c);
    return out;
}

}  // namespace

TEST(string, push_encodes_each_width) {
    struct Case {
        Char c;
        Str bytes;
    };
    const Case cases[] = {
        {U'\0', Str::from_utf8_unchecked("\0", 1)},
        {U'A', "A"},
        {U'\x7f', "\x7f"},
        {U'\x80', "\xc2\x80"},
        {U'é', "\xc3\xa9"},
        {U'\u07ff', "\xdf\xbf"},
        {U'\u0800', "\xe0\xa0\x80"},
        {U'€', "\xe2\x82\xac"},
        {U'\uffff', "\xef\xbf\xbf"},
        {U'\U00010000', "\xf0\x90\x80\x80"},
        {U'😀', "\xf0\x9f\x98\x80"},
        {U'\U0010ffff', "\xf4\x8f\xbf\xbf"},
    };
    for (const Case& k : cases) {
        String s;
        s.push(k.c);
        EXPECT_EQ(s.as_str(), k.bytes);
        String w;
        (void)w.write_char(k.c);
        EXPECT_EQ(w.as_str(), k.bytes);
        EXPECT_EQ(s.pop(), Some(k.c));
        EXPECT_TRUE(s.is_empty());
    }
    String first;
    first.push(U'a');
    EXPECT_EQ(first.capacity(), usize(8));
}

TEST(string, every_scalar_value_round_trips_through_push_and_pop) {
    String s;
    usize bytes = 0;
    for (u32 c = 0; c <= 0x10FFFF; ++c) {
        if (c == 0xD800) c = 0xE000;
        s.push(Char(c));
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    EXPECT_EQ(s.len(), bytes);
    for (u32 c = 0x10FFFF + 1; c-- > 0;) {
        if (c == 0xDFFF) c = 0xD7FF;
        Option<Char> got = s.pop();
        if (got != Some(Char(c))) {
            EXPECT_EQ(got, Some(Char(c)));
            return;
        }
    }
    EXPECT_TRUE(s.pop().is_none());
}

TEST(string, push_str_and_insert_str_accept_parts_of_themselves) {
    Str base = "aé€😀b";
    usize bounds[8];
    usize nb = 0;
    for (usize i = 0; i <= base.len(); ++i)
        if (base.is_char_boundary(i)) bounds[nb++] = i;
    for (usize a = 0; a < nb; ++a) {
        for (usize b = a; b < nb; ++b) {
            Str piece = sub(base, bounds[a], bounds[b]);
            for (usize at = 0; at < nb; ++at) {
                String s = String::from(base);
                s.insert_str(bounds[at], sub(s.as_str(), bounds[a], bounds[b]));
                String want = concat(sub(base, 0, bounds[at]), piece, sub(base, bounds[at], base.len()));
                if (s != want) {
                    EXPECT_EQ(s, want);
                    return;
                }
            }
            String p = String::from(base);
            p.push_str(sub(p.as_str(), bounds[a], bounds[b]));
            EXPECT_EQ(p, concat(base, piece, ""));
        }
    }
}

TEST(string, editing_at_byte_indices) {
    String s = String::from("añb€");
    EXPECT_EQ(s.remove(1), U'ñ');
    EXPECT_EQ(s.as_str(), "ab€"_s);
    s.insert(2, U'😀');
    EXPECT_EQ(s.as_str(), "ab😀€"_s);
    String tail = s.split_off(2);
    EXPECT_EQ(s.as_str(), "ab"_s);
    EXPECT_EQ(tail.as_str(), "😀€"_s);
    tail.truncate(4);
    EXPECT_EQ(tail.as_str(), "😀"_s);
    tail.truncate(10);
    EXPECT_EQ(tail.as_str(), "😀"_s);
    String r = String::from("a1é2€3😀");
    r.retain([](Char c) { return c < U'0' || c > U'9'; });
    EXPECT_EQ(r.as_str(), "aé€😀"_s);
    EXPECT_EQ(String::from("héllo").into_bytes().len(), usize(6));

    String e = String::from("é");
    EXPECT_PANIC(e.truncate(1), "assertion failed: self.is_char_boundary(new_len)");
    EXPECT_PANIC(e.insert(1, U'x'), "assertion failed: self.is_char_boundary(idx)");
    EXPECT_PANIC((void)e.split_off(1), "assertion failed: self.is_char_boundary(at)");
    EXPECT_PANIC((void)e.remove(2), "cannot remove a char from the end of a string");
}

TEST(string, sink_and_text_forms) {
    String s = String::with_capacity(4);
    (void)core::fmt::write(s, "{}-{:>4}|{}"_f, 12, "ab"_s, U'€');
    EXPECT_EQ(s.as_str(), "12-  ab|€"_s);
    EXPECT_EQ(render("[{:>6}]"_f, String::from("hé")), "[    hé]"_s);
    EXPECT_EQ(render("[{:.1}]"_f, String::from("hé")), "[h]"_s);
    EXPECT_EQ(alloc::string::to_string(-42), "-42"_s);
    EXPECT_EQ(render("{:?}"_f, String::from("a\"é\n")), "\"a\\\"é\\n\""_s);
    Vec<String> names;
    names.push(String::from("x"));
    names.push(String::from("y'"));
    EXPECT_EQ(render("{:?}"_f, names), "[\"x\", \"y'\"]"_s);
    EXPECT_EQ(String::from("abc").clone().capacity(), usize(3));
    EXPECT_TRUE(String::from("abc") < String::from("abd"));
    EXPECT_TRUE(String::from("ab") < "abc"_s);
    EXPECT_EQ(String::from("x"), "x"_s);
    String moved = String::from("abc");
    String taken = static_cast<String&&>(moved);
    EXPECT_TRUE(moved.is_empty());
    EXPECT_EQ(taken, "abc"_s);

    Cow<Str> borrowed = Cow<Str>::Borrowed("text");
    EXPECT_TRUE(borrowed.is_borrowed());
    EXPECT_EQ(render("{}"_f, borrowed), "text"_s);
    borrowed.to_mut().push_str("!");
    EXPECT_TRUE(borrowed.is_owned());
    EXPECT_EQ(borrowed.as_str(), "text!"_s);
    EXPECT_EQ(static_cast<Cow<Str>&&>(borrowed).into_owned(), "text!"_s);
}

// String: appending characters of every width, editing at byte indices
// (including with parts of itself), and the sink and text forms.
#include "harness.hpp"

#include <quor/alloc/fmt.hpp>
#include <quor/core/str/validations.hpp>

using namespace quor;
using namespace quor::test;
using alloc::string::FromUtf16Error;
using alloc::string::FromUtf8Error;

namespace {

// Nothing is checked here: the caller must pass a <= b <= length, both on character boundaries.
// The result refers to the bytes of `s` and is valid only as long as they are.
Str sub(Str s, usize a, usize b) { return Str::from_utf8_unchecked(s.as_ptr() + a, b - a); }

// Builds the expected text in a new String whose buffer is separate from its inputs, so the model
// does not depend on the self-referring edits it is compared with.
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
    // The rows stand on both sides of each change of width: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF
    // and 0x10000, up to the last scalar value. The NUL row states its length, since that byte is
    // part of the text.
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
        // Popping must give back the whole character, and the empty string after it shows that
        // exactly its bytes were removed.
        EXPECT_EQ(s.pop(), Some(k.c));
        EXPECT_TRUE(s.is_empty());
    }
    String first;
    first.push(U'a');
    // One byte is needed, but a growing byte buffer starts at 8.
    EXPECT_EQ(first.capacity(), usize(8));
}

TEST(string, every_scalar_value_round_trips_through_push_and_pop) {
    String s;
    usize bytes = 0;
    for (u32 c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are not scalar values, so the count jumps from 0xD800 straight to 0xE000,
        // which is then pushed in this same round.
        if (c == 0xD800) c = 0xE000;
        s.push(Char(c));
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    EXPECT_EQ(s.len(), bytes);
    // The decrement sits in the condition, so the body sees 0x10FFFF down to 0 and the unsigned
    // counter ends the loop without a `c >= 0` test that would always be true.
    for (u32 c = 0x10FFFF + 1; c-- > 0;) {
        // Coming down, the jump goes from 0xDFFF to 0xD7FF, the mirror of the one above.
        if (c == 0xDFFF) c = 0xD7FF;
        Option<Char> got = s.pop();
        // A plain comparison comes first, so the expectation is evaluated only for a mismatch, and
        // the first one ends the test instead of repeating for a million characters.
        if (got != Some(Char(c))) {
            EXPECT_EQ(got, Some(Char(c)));
            return;
        }
    }
    EXPECT_TRUE(s.pop().is_none());
}

TEST(string, push_str_and_insert_str_accept_parts_of_themselves) {
    Str base = "aé€😀b";
    // The base text has five characters and so six boundaries: 0, 1, 3, 6, 10 and 11. A base with
    // more than seven characters would need a larger array.
    usize bounds[8];
    usize nb = 0;
    for (usize i = 0; i <= base.len(); ++i)
        if (base.is_char_boundary(i)) bounds[nb++] = i;
    for (usize a = 0; a < nb; ++a) {
        for (usize b = a; b < nb; ++b) {
            Str piece = sub(base, bounds[a], bounds[b]);
            for (usize at = 0; at < nb; ++at) {
                String s = String::from(base);
                // The argument points into the buffer being edited. Growth can move that buffer,
                // and making room shifts the bytes after the insertion point, so the source may
                // lie before, after or across the gap. The loops go through all of these
                // positions.
                s.insert_str(bounds[at], sub(s.as_str(), bounds[a], bounds[b]));
                String want = concat(sub(base, 0, bounds[at]), piece, sub(base, bounds[at], base.len()));
                if (s != want) {
                    EXPECT_EQ(s, want);
                    return;
                }
            }
            String p = String::from(base);
            // Appending has the same hazard: growth may release the buffer that the argument still
            // points into.
            p.push_str(sub(p.as_str(), bounds[a], bounds[b]));
            EXPECT_EQ(p, concat(base, piece, ""));
        }
    }
}

TEST(string, editing_at_byte_indices) {
    String s = String::from("añb€");
    // The index counts bytes, but the whole two-byte character is removed.
    EXPECT_EQ(s.remove(1), U'ñ');
    EXPECT_EQ(s.as_str(), "ab€"_s);
    s.insert(2, U'😀');
    EXPECT_EQ(s.as_str(), "ab😀€"_s);
    String tail = s.split_off(2);
    EXPECT_EQ(s.as_str(), "ab"_s);
    EXPECT_EQ(tail.as_str(), "😀€"_s);
    tail.truncate(4);
    EXPECT_EQ(tail.as_str(), "😀"_s);
    // A length beyond the end changes nothing, even though 10 is no boundary of this text.
    tail.truncate(10);
    EXPECT_EQ(tail.as_str(), "😀"_s);
    String r = String::from("a1é2€3😀");
    r.retain([](Char c) { return c < U'0' || c > U'9'; });
    EXPECT_EQ(r.as_str(), "aé€😀"_s);
    EXPECT_EQ(String::from("héllo").into_bytes().len(), usize(6));

    // The only character takes two bytes, so index 1 falls inside it, 2 is the end and 3 is past
    // the end. `remove` has a separate message for each of the three.
    String e = String::from("é");
    EXPECT_PANIC(e.truncate(1), "assertion failed: self.is_char_boundary(new_len)");
    EXPECT_PANIC(e.insert(1, U'x'), "assertion failed: self.is_char_boundary(idx)");
    EXPECT_PANIC((void)e.split_off(1), "assertion failed: self.is_char_boundary(at)");
    EXPECT_PANIC((void)e.remove(2), "cannot remove a char from the end of a string");
    EXPECT_PANIC((void)e.remove(1), "byte index 1 is not a char boundary; it is inside 'é' (bytes 0..2) of `é`");
    EXPECT_PANIC((void)e.remove(3), "byte index 3 is out of bounds of `é`");
}

TEST(string, from_utf8_takes_the_buffer_or_hands_it_back) {
    Vec<u8> good = Vec<u8>::from({0x68, 0xC3, 0xA9});
    const u8* p = good.as_ptr();
    String s = String::from_utf8(static_cast<Vec<u8>&&>(good)).unwrap();
    EXPECT_EQ(s, "hé"_s);
    // The valid bytes become the text without a copy, so the address stays the same.
    EXPECT_TRUE(s.as_ptr() == p);

    struct Case {
        Vec<u8> bytes;
        usize valid_up_to;
        Str display;
        Str debug;
    };
    // 0xFF cannot occur in UTF-8, so the first error has a length. The second input stops in the
    // middle of a three-byte sequence that more bytes could complete, so its error length is None.
    Case cases[] = {
        {Vec<u8>::from({0x61, 0xFF, 0x62}), 1, "invalid utf-8 sequence of 1 bytes from index 1",
         "FromUtf8Error { bytes: [97, 255, 98], error: Utf8Error { valid_up_to: 1, error_len: Some(1) } }"},
        {Vec<u8>::from({0xE2, 0x82}), 0, "incomplete utf-8 byte sequence from index 0",
         "FromUtf8Error { bytes: [226, 130], error: Utf8Error { valid_up_to: 0, error_len: None } }"},
    };
    for (Case& c : cases) {
        // The conversion consumes `c.bytes`, so the copy keeps the content for comparison and `q`
        // keeps the address. Together they show that the error returns the original buffer and not
        // an equal one.
        Vec<u8> copy = c.bytes.clone();
        const u8* q = c.bytes.as_ptr();
        auto r = String::from_utf8(static_cast<Vec<u8>&&>(c.bytes));
        ASSERT_TRUE(r.is_err());
        FromUtf8Error e = static_cast<decltype(r)&&>(r).unwrap_err();
        EXPECT_EQ(render("{}"_f, e), c.display);
        EXPECT_EQ(render("{:?}"_f, e), c.debug);
        EXPECT_EQ(e.as_bytes(), Bytes(copy.as_slice()));
        EXPECT_EQ(e.utf8_error().valid_up_to(), c.valid_up_to);
        Vec<u8> back = static_cast<FromUtf8Error&&>(e).into_bytes();
        EXPECT_TRUE(back.as_ptr() == q);
    }
    EXPECT_EQ(FromUtf8Error::description(), "invalid utf-8"_s);
}

TEST(string, from_utf8_lossy) {
    struct Case {
        Vec<u8> bytes;
        Str text;
    };
    // One U+FFFD replaces the longest start of a valid sequence, so the cut F0 90 80 gives one. ED
    // A0 80 gives three, because A0 may not follow ED and each byte fails by itself.
    Case cases[] = {
        {Vec<u8>::from({0x61, 0xF0, 0x90, 0x80, 0x62}), "a\uFFFDb"},
        {Vec<u8>::from({0xF0, 0x90, 0x80}), "\uFFFD"},
        {Vec<u8>::from({0x80, 0x80}), "\uFFFD\uFFFD"},
        {Vec<u8>::from({0x61, 0xED, 0xA0, 0x80}), "a\uFFFD\uFFFD\uFFFD"},
        {Vec<u8>::from({0xC3, 0xA9, 0xC3}), "é\uFFFD"},
    };
    for (Case& c : cases) {
        Cow<Str> r = String::from_utf8_lossy(c.bytes.as_slice());
        EXPECT_TRUE(r.is_owned());
        EXPECT_EQ(r.as_str(), c.text);
    }
    // The owned text starts with room for the input and grows only when
    // replacements make it longer.
    Vec<u8> two = Vec<u8>::from({0x61, 0x62, 0x80, 0x63, 0x64, 0x65});
    String grown = String::from_utf8_lossy(two.as_slice()).into_owned();
    EXPECT_EQ(grown, "ab\uFFFDcde"_s);
    EXPECT_EQ(grown.capacity(), usize(12));  // 6, doubled once for 8 bytes
    // The three bytes of the cut sequence are replaced by a three-byte U+FFFD, so the length stays
    // 6 and the first allocation is enough.
    Vec<u8> same = Vec<u8>::from({0x61, 0xF0, 0x90, 0x80, 0x62, 0x63});
    EXPECT_EQ(String::from_utf8_lossy(same.as_slice()).into_owned().capacity(), usize(6));

    Vec<u8> valid = Vec<u8>::from({0x68, 0xC3, 0xA9});
    Cow<Str> b = String::from_utf8_lossy(valid.as_slice());
    EXPECT_TRUE(b.is_borrowed());
    // A borrowed result points at the input itself, so `valid` has to outlive it.
    EXPECT_TRUE(reinterpret_cast<const u8*>(b.as_str().as_ptr()) == valid.as_ptr());
    EXPECT_TRUE(String::from_utf8_lossy(Bytes()).is_borrowed());

    // Over random bytes: borrowed exactly when the input is UTF-8, and the
    // owned result is always UTF-8.
    u64 x = 0x2545F4914F6CDD1D;
    const u8 alphabet[] = {0x61, 0x7F, 0x80, 0xBF, 0xC2, 0xC3, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xA0, 0x90};
    for (int round = 0; round < 2000; ++round) {
        u8 buf[12];
        usize n = 0;
        // A xorshift step from a fixed nonzero start, so every run tests the same inputs. A start
        // of zero would stay zero.
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        // The length is 0 to 11, so it fits the buffer and includes the empty input. The largest
        // shift below is then 4 * 10 + 8 = 48, less than the 64 bits of `x`.
        n = x % 12;
        for (usize i = 0; i < n; ++i) buf[i] = alphabet[(x >> (4 * i + 8)) % sizeof alphabet];
        Bytes in(buf, n);
        Cow<Str> out = String::from_utf8_lossy(in);
        EXPECT_EQ(out.is_borrowed(), core::str::from_utf8(in).is_ok());
        EXPECT_TRUE(core::str::from_utf8(out.as_str().as_bytes()).is_ok());
    }
}

TEST(string, from_utf16) {
    const u16 pair[] = {0x0068, 0xD83D, 0xDE00, 0x00E9};
    String s = String::from_utf16(Slice<const u16>(pair)).unwrap();
    EXPECT_EQ(s, "h😀é"_s);
    EXPECT_EQ(s.capacity(), usize(8));  // 4 up front (one per unit), doubled for the 7 bytes
    const u16 ascii[] = {0x61, 0x62, 0x63};
    EXPECT_EQ(String::from_utf16(Slice<const u16>(ascii)).unwrap().capacity(), usize(3));

    // The three ways a surrogate can be alone: a lead followed by an ordinary unit, a trail
    // without a lead, and a lead at the end of the input.
    const u16 lone_lead[] = {0xD800, 0x0061};
    const u16 lone_trail[] = {0xDC00};
    const u16 late[] = {0x61, 0x62, 0xD83D};
    for (Slice<const u16> bad : {Slice<const u16>(lone_lead), Slice<const u16>(lone_trail), Slice<const u16>(late)}) {
        auto r = String::from_utf16(bad);
        ASSERT_TRUE(r.is_err());
        EXPECT_EQ(render("{}"_f, r.error()), "invalid utf-16: lone surrogate found"_s);
        EXPECT_EQ(render("{:?}"_f, r.error()), "FromUtf16Error(())"_s);
    }
    // Only the lone lead is replaced; the unit read after it is kept as "a".
    EXPECT_EQ(String::from_utf16_lossy(Slice<const u16>(lone_lead)), "\uFFFDa"_s);
    EXPECT_EQ(String::from_utf16_lossy(Slice<const u16>(late)), "ab\uFFFD"_s);
    EXPECT_EQ(FromUtf16Error::description(), "invalid utf-16"_s);
}

TEST(string, sink_and_text_forms) {
    // The text written takes 11 bytes, so the sink has to grow past its first capacity while
    // formatting.
    String s = String::with_capacity(4);
    (void)core::fmt::write(s, "{}-{:>4}|{}"_f, 12, "ab"_s, U'€');
    EXPECT_EQ(s.as_str(), "12-  ab|€"_s);
    // Width counts characters, not bytes: "hé" has three bytes but gets four spaces to reach 6.
    // Precision, in the next line, cuts by characters too.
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
    // Asking for mutable access turns the borrowed text into an owned String first, so the append
    // goes to the copy and not to the literal.
    borrowed.to_mut().push_str("!");
    EXPECT_TRUE(borrowed.is_owned());
    EXPECT_EQ(borrowed.as_str(), "text!"_s);
    EXPECT_EQ(static_cast<Cow<Str>&&>(borrowed).into_owned(), "text!"_s);
}

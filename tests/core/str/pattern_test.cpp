// Searchers and the search operations of Str: the steps on character
// boundaries, matches against a naive search on multi-byte, periodic,
// Fibonacci and random texts, the character searcher, and Debug forms.
#include "harness.hpp"

#include <string.h>

#include <quor/core/str.hpp>

using namespace quor;
using namespace quor::test;
using core::str::pattern::CharSearcher;
using core::str::pattern::SearchStep;
using core::str::pattern::Span;
using core::str::pattern::StrSearcher;

namespace {

// A 64-bit xorshift generator: each draw xors the state with three shifted copies of itself. A
// state of zero would stay zero for good, so a seed must not be zero. The tests below use fixed
// seeds, so the sequence of draws is the same on each run.
struct Rng {
    u64 state;
    u64 next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // The result lies in 0 to n - 1, and n must not be zero because it is the divisor. That is why
    // callers add one to a length that may be zero.
    usize below(usize n) { return usize(next() % n); }
};

// A list of match starts.
struct Starts {
    // push does not check this bound. The longest text searched below is the Fibonacci word of
    // 10946 bytes, which has at most one match start per byte; a much longer text needs a larger
    // array.
    usize items[40000];
    usize len = 0;
    void push(usize v) { items[len++] = v; }
    friend bool operator==(const Starts& a, const Starts& b) {
        // Only the filled part is compared, so items left over from an earlier, longer list do not
        // count.
        return a.len == b.len && memcmp(a.items, b.items, a.len * sizeof(usize)) == 0;
    }
};

// Scratch lists shared by check_str and check_char, which overwrite them on each call. They are
// globals because each holds 40000 offsets, too much to put on the stack several times over.
Starts naive_fw, naive_bw, got_fw, got_bw;

bool boundary(Str h, usize i) { return h.is_char_boundary(i); }

// The naive searches, non-overlapping from the front and from the back;
// the empty needle matches at every character boundary.
void naive(Str h, Str n, Starts& fw, Starts& bw) {
    fw.len = bw.len = 0;
    const usize hl = h.len(), nl = n.len();
    // Writing the test as i + nl <= hl keeps a needle longer than the haystack out without an
    // unsigned subtraction that would wrap. An empty needle compares zero bytes, so the boundary
    // test alone decides, and the step of one keeps the loop moving.
    for (usize i = 0; i + nl <= hl;) {
        if (boundary(h, i) && memcmp(h.as_ptr() + i, n.as_ptr(), nl) == 0) {
            fw.push(i);
            i += nl ? nl : 1;
        } else {
            ++i;
        }
    }
    // The body sees e, the end of the window, run from hl down to nl, since the condition compares
    // before it decrements. For "aaa" in "aaaaa" the first window is 2 to 5 and matches; e becomes
    // 3, the condition 3 > 3 fails, and the list is {2}, where the forward list is {0}.
    for (usize e = hl + 1; e-- > nl;) {
        const usize i = e - nl;
        if (boundary(h, i) && memcmp(h.as_ptr() + i, n.as_ptr(), nl) == 0) {
            bw.push(i);
            // With an empty needle i equals e, so setting e to i + 1 would bring back the same
            // position for ever.
            if (nl == 0) continue;
            e = i + 1;  // the loop steps to i
        }
    }
}

// Walks all steps of `s` in one direction, checking that they tile the
// haystack in order on character boundaries, and collects the matches.
template <class S>
bool walk_steps(S s, Str h, bool backward, Starts& matches, usize needle_len) {
    // The searcher is taken by value, so the walk uses up a copy and the caller can start again
    // from the same fresh searcher in the other direction.
    matches.len = 0;
    usize at = backward ? h.len() : 0;
    for (;;) {
        SearchStep step = backward ? s.next_back() : s.next();
        if (step.is_done()) break;
        Span sp = step.span();
        if (!boundary(h, sp.start) || !boundary(h, sp.end) || sp.start > sp.end) return false;
        // Each step must start exactly where the one before it stopped, which rules out gaps as
        // well as overlaps. Empty matches pass, because they leave `at` where it is.
        if (backward ? sp.end != at : sp.start != at) return false;
        at = backward ? sp.start : sp.end;
        if (step.is_match()) {
            if (sp.end - sp.start != needle_len) return false;
            matches.push(sp.start);
        } else if (sp.start == sp.end) {
            return false;  // an empty rejection says nothing
        }
    }
    // Ending early would leave part of the haystack unreported, so the last step must reach the
    // far end.
    if (at != (backward ? 0 : h.len())) return false;
    // Done stays done.
    return (backward ? s.next_back() : s.next()).is_done();
}

template <class S>
void collect_matches(S s, bool backward, Starts& out) {
    // The match searches may take another path through the searcher than single steps do, so their
    // results are collected separately and held against the same model.
    out.len = 0;
    for (Option<Span> m = backward ? s.next_match_back() : s.next_match(); m.is_some();
         m = backward ? s.next_match_back() : s.next_match())
        out.push(m->start);
}

// Rejections from next_reject come in order, lie on boundaries and never
// contain a match start of the naive search.
template <class S>
bool rejects_avoid_matches(S s, Str h, bool backward, const Starts& matches) {
    // It only ever grows, which works because the list must be in search order: ascending for the
    // forward search, descending for the backward one. Passing the forward list to a backward walk
    // would give wrong answers.
    usize k = 0;  // the next match in the direction of the search
    usize last = backward ? h.len() : 0;
    for (Option<Span> r = backward ? s.next_reject_back() : s.next_reject(); r.is_some();
         r = backward ? s.next_reject_back() : s.next_reject()) {
        if (!boundary(h, r->start) || !boundary(h, r->end)) return false;
        // Gaps between rejections are allowed here, unlike in walk_steps, because matches lie
        // between them. Only stepping back over ground already covered is refused.
        if (backward ? r->end > last : r->start < last) return false;
        last = backward ? r->start : r->end;
        if (backward) {
            while (k < matches.len && matches.items[k] >= r->end) ++k;
            // The loop above has dropped starts at or after the end of the rejection, so the next
            // start is below that end and lies inside exactly when it is not below r->start. For
            // "aaa" in "aaaaa" from the back, the match at 2 is dropped for a rejection of 0 to 2.
            if (k < matches.len && matches.items[k] >= r->start) return false;
        } else {
            while (k < matches.len && matches.items[k] < r->start) ++k;
            if (k < matches.len && matches.items[k] < r->end) return false;
        }
    }
    return true;
}

// Checks every way of walking StrSearcher for `n` in `h` against the model.
void check_str(Str h, Str n) {
    // This must come first: it fills the two model lists that the comparisons below read.
    naive(h, n, naive_fw, naive_bw);
    StrSearcher s = StrSearcher::new_(h, n);
    // The && matters: got_fw is compared only after walk_steps has filled it.
    bool ok = walk_steps(s, h, false, got_fw, n.len()) && got_fw == naive_fw;
    ok = ok && walk_steps(s, h, true, got_bw, n.len()) && got_bw == naive_bw;
    collect_matches(s, false, got_fw);
    collect_matches(s, true, got_bw);
    ok = ok && got_fw == naive_fw && got_bw == naive_bw;
    // The expected answer is the first item of each list. The backward list starts with the
    // rightmost match, so its first item is what rfind must return.
    ok = ok && h.find(n) == (naive_fw.len ? Some(naive_fw.items[0]) : Option<usize>());
    ok = ok && h.rfind(n) == (naive_bw.len ? Some(naive_bw.items[0]) : Option<usize>());
    // An empty needle is left out because it matches at each boundary, so a rejection starts on a
    // match: in "aé" the rejection of 0 to 1 contains the match start 0.
    if (!n.is_empty()) ok = ok && rejects_avoid_matches(s, h, false, naive_fw) && rejects_avoid_matches(s, h, true, naive_bw);
    if (!ok) {
        report_failure(__FILE__, __LINE__, core::fmt::format_args("needle {:?} in {:?}"_f, n, h).get());
    }
}

void check_char(Str h, Char c) {
    u8 enc[4];
    usize len = core::fmt::encode_utf8_raw(c, enc);
    // The naive search knows only strings, so the character is turned into its UTF-8 bytes, one to
    // four of them, and serves as the needle.
    Str n = Str::from_utf8_unchecked(reinterpret_cast<const char*>(enc), len);
    naive(h, n, naive_fw, naive_bw);
    CharSearcher s = CharSearcher::new_(h, c);
    bool ok = walk_steps(s, h, false, got_fw, len) && got_fw == naive_fw;
    ok = ok && walk_steps(s, h, true, got_bw, len) && got_bw == naive_bw;
    collect_matches(s, false, got_fw);
    collect_matches(s, true, got_bw);
    ok = ok && got_fw == naive_fw && got_bw == naive_bw;
    ok = ok && rejects_avoid_matches(s, h, false, naive_fw) && rejects_avoid_matches(s, h, true, naive_bw);
    // From both ends at once: every match exactly once.
    CharSearcher both = CharSearcher::new_(h, c);
    usize found = 0;
    // The ends take turns, and an end that has run dry lets the other one try before the loop
    // stops. A match handed out by both ends, or lost between them, makes the count differ from
    // the model.
    for (bool front = true;; front = !front) {
        Option<Span> m = front ? both.next_match() : both.next_match_back();
        if (m.is_none()) m = front ? both.next_match_back() : both.next_match();
        if (m.is_none()) break;
        ++found;
    }
    ok = ok && found == naive_fw.len;
    if (!ok) report_failure(__FILE__, __LINE__, core::fmt::format_args("char {:?} in {:?}"_f, c, h).get());
}

// Backs the texts of random_text. Each call writes from the start again, so a Str from an earlier
// call must not be used after the next one.
char text[1 << 16];

// Takes byte offsets, not character counts. It needs a <= b, as the length would wrap otherwise,
// and both must lie on character boundaries for the result to be valid UTF-8.
Str sub(Str h, usize a, usize b) { return Str::from_utf8_unchecked(h.as_ptr() + a, b - a); }

// A random text of `chars` characters drawn from `alphabet`.
Str random_text(Rng& r, const Str* alphabet, usize k, usize chars) {
    usize len = 0;
    for (usize i = 0; i < chars; ++i) {
        Str a = alphabet[r.below(k)];
        memcpy(text + len, a.as_ptr(), a.len());
        len += a.len();
    }
    return Str::from_utf8_unchecked(text, len);
}

}  // namespace

TEST(pattern, edge_cases) {
    StrSearcher s = StrSearcher::new_("aaaaa", "aaa");
    // The match at 0 leaves two bytes, too few for another, and they come back as one rejection.
    // From the back the match is 2 to 5 instead, so the two directions are not mirror images.
    EXPECT_EQ(s.next(), SearchStep::match(0, 3));
    EXPECT_EQ(s.next(), SearchStep::reject(3, 5));
    EXPECT_EQ(s.next(), SearchStep::done());
    s = StrSearcher::new_("aaaaa", "aaa");
    EXPECT_EQ(s.next_match_back(), Some(Span{2, 5}));
    EXPECT_EQ(s.next_match_back(), Option<Span>());

    s = StrSearcher::new_("ab", "abc");
    EXPECT_EQ(s.next(), SearchStep::reject(0, 2));
    EXPECT_EQ(s.next(), SearchStep::done());
    s = StrSearcher::new_("", "abc");
    // An empty haystack goes straight to done, because a rejection of 0 to 0 would be empty and
    // walk_steps refuses those.
    EXPECT_EQ(s.next(), SearchStep::done());

    // Empty needle: a match at every boundary, never inside "é".
    s = StrSearcher::new_("aé", "");
    const SearchStep fw[] = {SearchStep::match(0, 0), SearchStep::reject(0, 1), SearchStep::match(1, 1),
                             SearchStep::reject(1, 3), SearchStep::match(3, 3), SearchStep::done()};
    for (SearchStep want : fw) EXPECT_EQ(s.next(), want);
    s = StrSearcher::new_("aé", "");
    const SearchStep bw[] = {SearchStep::match(3, 3), SearchStep::reject(1, 3), SearchStep::match(1, 1),
                             SearchStep::reject(0, 1), SearchStep::match(0, 0), SearchStep::done()};
    for (SearchStep want : bw) EXPECT_EQ(s.next_back(), want);

    // Long and short periods.
    check_str("abcdabcdxabcdabc", "abcd");
    // The two directions find different matches here: 0, 4 and 11 from the front, but 11, 6 and 2
    // from the back.
    check_str("abababababxabab", "abab");
    check_str("aabaabaabaabaab", "aabaab");

    // 'é' (C3 A9) in a text whose 'ũ' (C5 A9) ends with the same byte.
    CharSearcher c = CharSearcher::new_("ũé詩é", U'é');
    // '詩' is E8 A9 A9, so the byte A9 stands at 1, 3, 5, 6 and 8, but only those at 3 and 8 end an
    // 'é'. A search that trusted the last byte alone would report false matches.
    EXPECT_EQ(c.next_match(), Some(Span{2, 4}));
    EXPECT_EQ(c.next_match(), Some(Span{7, 9}));
    EXPECT_EQ(c.next_match(), Option<Span>());
    c = CharSearcher::new_("ũé詩é", U'é');
    EXPECT_EQ(c.next_match_back(), Some(Span{7, 9}));
    EXPECT_EQ(c.next_match_back(), Some(Span{2, 4}));
    EXPECT_EQ(c.next_match_back(), Option<Span>());
    check_char("ũé詩é", U'é');
    check_char("ũé詩é", U'ũ');
}

// Random multi-byte texts with needles cut from them, near misses, and
// random short needles.
TEST(pattern, multibyte_texts) {
    const Str alphabet[] = {"a", "b", "é", "ũ", "€", "詩", "😀", "\xC2\xA9"};
    Rng r{0x243F6A8885A308D3};
    for (int round = 0; round < 300; ++round) {
        // Between three and eight entries of the alphabet are in use, so some texts are plain
        // ASCII with 'é' and others mix characters of one to four bytes. A text may also be empty.
        Str h = random_text(r, alphabet, 3 + r.below(6), r.below(60));
        for (int k = 0; k < 12; ++k) {
            usize a = r.below(h.len() + 1), b = r.below(h.len() + 1);
            // The cut is put in order and then widened to whole characters: a moves down and b
            // moves up. Both loops stop in time because 0 and the length are boundaries. Equal
            // offsets on a boundary give an empty needle.
            if (a > b) {
                usize t = a;
                a = b;
                b = t;
            }
            while (!h.is_char_boundary(a)) --a;
            while (!h.is_char_boundary(b)) ++b;
            check_str(h, sub(h, a, b));
        }
        // Holds at most four characters of four bytes, so 16 bytes are used at most.
        char buf[32];
        for (int k = 0; k < 6; ++k) {
            usize len = 0;
            for (usize i = 0, m = 1 + r.below(4); i < m; ++i) {
                // Draws from the whole alphabet even when the haystack used only part of it, so
                // needles that cannot occur are tried too.
                Str a = alphabet[r.below(8)];
                memcpy(buf + len, a.as_ptr(), a.len());
                len += a.len();
            }
            check_str(h, Str::from_utf8_unchecked(buf, len));
        }
        for (Str a : alphabet) {
            Char ch = 0;
            // Decode the one character of `a`.
            const u8* p = reinterpret_cast<const u8*>(a.as_ptr());
            // Strips the length marker from the first byte and appends six bits from each byte
            // after it. For 'é', C3 A9, that is (3 << 6) | 0x29 = 233, or U+00E9.
            if (a.len() == 1) ch = p[0];
            else if (a.len() == 2) ch = Char(((p[0] & 0x1F) << 6) | (p[1] & 0x3F));
            else if (a.len() == 3) ch = Char(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            else ch = Char(((p[0] & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F));
            check_char(h, ch);
        }
    }
}

// Long texts where Two-Way's shifts and memory matter: periodic,
// Fibonacci and random over small alphabets, with needles up to hundreds
// of bytes long.
TEST(pattern, long_structured_texts) {
    Rng r{0x13198A2E03707344};
    // The Fibonacci word, by the substitution a -> ab, b -> a.
    static char word[2][12000];
    usize wl = 1;
    int w = 0;
    word[0][0] = 'a';
    // The lengths run 1, 2, 3, 5, 8 and so on, each the sum of the two before. The loop stops at
    // 10946, the first to reach 10000, which fits in the 12000 bytes; a higher limit needs larger
    // buffers.
    while (wl < 10000) {
        usize nl = 0;
        for (usize i = 0; i < wl; ++i) {
            word[1 - w][nl++] = 'a';
            if (word[w][i] == 'a') word[1 - w][nl++] = 'b';
        }
        // The two buffers swap roles, since the substitution lengthens the word and could not be
        // done in place.
        w = 1 - w;
        wl = nl;
    }
    const Str fibonacci = Str::from_utf8_unchecked(word[w], wl);

    static char periodic[9000];
    for (usize i = 0; i < sizeof periodic; ++i) periodic[i] = "abcabdabcabe"[i % 12];
    static char random_ab[9000], random_acgt[9000];
    for (usize i = 0; i < sizeof random_ab; ++i) random_ab[i] = "ab"[r.below(2)];
    for (usize i = 0; i < sizeof random_acgt; ++i) random_acgt[i] = "ACGT"[r.below(4)];
    const Str texts[] = {fibonacci, Str::from_utf8_unchecked(periodic, sizeof periodic),
                         Str::from_utf8_unchecked(random_ab, sizeof random_ab),
                         Str::from_utf8_unchecked(random_acgt, sizeof random_acgt)};
    const usize lengths[] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377};
    char needle[400];
    for (Str t : texts) {
        for (usize len : lengths) {
            for (int k = 0; k < 3; ++k) {
                // The shortest text has 9000 bytes and the longest needle 377, so the difference
                // is positive. All four texts are ASCII, so any cut falls on character boundaries.
                usize at = r.below(t.len() - len);
                check_str(t, sub(t, at, at + len));
                // A near miss: one byte changed.
                memcpy(needle, t.as_ptr() + at, len);
                // The new byte may equal the old one, or be a letter the text lacks. Both are
                // fine, because check_str takes the expected result from the naive search.
                needle[r.below(len)] = "abAC"[r.below(4)];
                check_str(t, Str::from_utf8_unchecked(needle, len));
            }
        }
    }
}

TEST(pattern, str_operations) {
    const Str s = "a,b,,c,";
    EXPECT_EQ(s.find(','), Some(usize(1)));
    EXPECT_EQ(s.find(",,"), Some(usize(3)));
    EXPECT_EQ(s.find(Str("c,")), Some(usize(5)));
    EXPECT_EQ(s.find(U'x'), Option<usize>());
    EXPECT_EQ(s.find(""), Some(usize(0)));
    EXPECT_EQ(s.rfind(','), Some(usize(6)));
    EXPECT_EQ(s.rfind(",b"), Some(usize(1)));
    // The empty needle is found last at the very end, which is the length of the text, 7, and not
    // at the last byte.
    EXPECT_EQ(s.rfind(""), Some(usize(7)));
    // Results are byte offsets: 'ñ' takes two bytes, so 'b' is at 3.
    EXPECT_EQ(Str("añb").find(U'b'), Some(usize(3)));
    EXPECT_TRUE(s.contains("b,,") && !s.contains("b,,,") && s.contains(U',') && s.contains(""));
    EXPECT_TRUE(s.starts_with("a,") && s.starts_with('a') && s.starts_with("") && !s.starts_with(","));
    EXPECT_TRUE(s.ends_with(",") && s.ends_with("c,") && !s.ends_with("c") && s.ends_with(U','));
    EXPECT_TRUE(Str("é").starts_with(U'é') && !Str("é").starts_with("\xC3\xA9x") && Str("xé").ends_with(U'é'));

    struct Case {
        Str text;
        Str sep;
        // The pieces in order from the front, ended by nullptr, which leaves room for seven.
        const char* pieces[8];
    };
    const Case cases[] = {
        {"a,b,,c,", ",", {"a", "b", "", "c", "", nullptr}},
        {"", ",", {"", nullptr}},
        {"abc", "", {"", "a", "b", "c", "", nullptr}},
        {"xxaxxbxx", "xx", {"", "a", "b", "", nullptr}},
        {"éaéé", "é", {"", "a", "", "", nullptr}},
        {"no match", "z", {"no match", nullptr}},
    };
    for (const Case& c : cases) {
        usize n = 0;
        while (c.pieces[n]) ++n;
        usize i = 0;
        for (Str piece : c.text.split(c.sep)) {
            // Stops the test before a surplus piece would read the nullptr that ends the list.
            ASSERT_TRUE(i < n);
            EXPECT_EQ(piece, Str::from_utf8_unchecked(c.pieces[i], strlen(c.pieces[i])));
            ++i;
        }
        EXPECT_EQ(i, n);
        // Expects the same pieces in reverse, so i counts back down to zero. This holds only while
        // separators do not overlap in the text: "aaa" split by "aa" gives "" and "a" from the
        // front, but "a" and "" in text order from the back.
        for (Str piece : c.text.rsplit(c.sep)) {
            ASSERT_TRUE(i > 0);
            --i;
            EXPECT_EQ(piece, Str::from_utf8_unchecked(c.pieces[i], strlen(c.pieces[i])));
        }
        EXPECT_EQ(i, usize(0));
    }
    // Character separators, from both ends of one split.
    auto sp = Str("1;2;3;4").split(';');
    EXPECT_EQ(sp.next(), Some(Str("1")));
    EXPECT_EQ(sp.next_back(), Some(Str("4")));
    // Taking a piece from each end also removes the separator next to it, so neither outer ';' is
    // left in the remainder.
    EXPECT_EQ(sp.remainder(), Some(Str("2;3")));
    EXPECT_EQ(sp.next(), Some(Str("2")));
    EXPECT_EQ(sp.next_back(), Some(Str("3")));
    EXPECT_EQ(sp.next(), Option<Str>());
    EXPECT_EQ(sp.next_back(), Option<Str>());
}

// These strings pin field names, order and values, so a change to the searchers' fields shows up
// here. The byteset values have one bit set for each needle byte, at the byte modulo 64: 'a' is 97
// and gives bit 33, 'b' bit 34, and 2^33 + 2^34 = 25769803776; 'c' adds 2^35. In the long-period
// case both memory fields hold the largest 64-bit value instead of a position.
TEST(pattern, debug_forms) {
    EXPECT_EQ(render("{:?}"_f, SearchStep::match(0, 3)), "Match(0, 3)"_s);
    EXPECT_EQ(render("{:?}"_f, SearchStep::reject(3, 5)), "Reject(3, 5)"_s);
    EXPECT_EQ(render("{:?}"_f, SearchStep::done()), "Done"_s);
    EXPECT_EQ(render("{:?}"_f, CharSearcher::new_("aé", U'é')),
              "CharSearcher { haystack: \"aé\", finger: 0, finger_back: 3, needle: 'é', utf8_size: 2, "
              "utf8_encoded: [195, 169, 0, 0] }"_s);
    EXPECT_EQ(render("{:?}"_f, StrSearcher::new_("ab", "")),
              "StrSearcher { haystack: \"ab\", needle: \"\", searcher: Empty(EmptyNeedle { position: 0, end: 2, "
              "is_match_fw: true, is_match_bw: true, is_finished: false }) }"_s);
    // "abab" has period 2: short period, with memory.
    EXPECT_EQ(render("{:?}"_f, StrSearcher::new_("xabab", "abab")),
              "StrSearcher { haystack: \"xabab\", needle: \"abab\", searcher: TwoWay(TwoWaySearcher { crit_pos: 1, "
              "crit_pos_back: 3, period: 2, byteset: 25769803776, position: 0, end: 5, memory: 0, "
              "memory_back: 4 }) }"_s);
    // "ab" + "c": long period, no memory.
    EXPECT_EQ(render("{:?}"_f, StrSearcher::new_("", "abc")),
              "StrSearcher { haystack: \"\", needle: \"abc\", searcher: TwoWay(TwoWaySearcher { crit_pos: 2, "
              "crit_pos_back: 2, period: 3, byteset: 60129542144, position: 0, end: 0, "
              "memory: 18446744073709551615, memory_back: 18446744073709551615 }) }"_s);
}

// The text searcher against a naive search on every needle of length 0 to 8
// over {a, b} in every haystack of length 0 to 16, in both directions (to
// length 11 under valgrind).
#include "harness.hpp"

#include <quor/core/str.hpp>

using namespace quor;
using namespace quor::test;
using core::str::pattern::SearchStep;
using core::str::pattern::Span;
using core::str::pattern::TwoWaySearcher;
using core::str::pattern::StrSearcher;

namespace {

// A text over {a, b} is a bit string: bit i set means 'b' at i.
void spell(u32 bits, usize len, char* out) {
    for (usize i = 0; i < len; ++i) out[i] = (bits >> i) & 1 ? 'b' : 'a';
}

// Every start where the needle occurs, as a bit mask: the windows compared
// bit by bit with shifted copies of the haystack.
u32 occurrences(u32 h, usize hl, u32 nd, usize nl) {
    if (nl > hl) return 0;
    u32 raw = (u32(1) << (hl - nl + 1)) - 1;
    for (usize j = 0; j < nl; ++j) raw &= (nd >> j) & 1 ? h >> j : ~(h >> j);
    return raw;
}
// The naive searches: the leftmost (rightmost) occurrence, then the next
// one that does not overlap it.
u32 naive_forward(u32 h, usize hl, u32 nd, usize nl) {
    u32 raw = occurrences(h, hl, nd, nl), mask = 0;
    const usize step = nl ? nl : 1;
    while (raw) {
        const usize i = usize(__builtin_ctz(raw));
        mask |= u32(1) << i;
        raw &= ~((u32(1) << (i + step)) - 1);
    }
    return mask;
}
u32 naive_backward(u32 h, usize hl, u32 nd, usize nl) {
    u32 raw = occurrences(h, hl, nd, nl), mask = 0;
    const usize step = nl ? nl : 1;
    while (raw) {
        const usize i = usize(31 - __builtin_clz(raw));
        mask |= u32(1) << i;
        raw &= i >= step ? (u32(1) << (i - step + 1)) - 1 : 0;
    }
    return mask;
}

struct Needle {
    char text[8];
    usize len;
    u32 bits;
    StrSearcher proto;  // built once, re-aimed at each haystack
};
Needle needles[511];

// Match starts as a bit mask, each match checked for its length.
template <bool long_period>
u32 forward_matches(TwoWaySearcher s, Bytes h, Bytes n) {
    s.end = h.len();
    u32 got = 0;
    for (;;) {
        SearchStep step = s.next<false, long_period>(h, n);
        if (!step.is_match()) return got;
        if (step.span().end - step.span().start != n.len()) got |= u32(1) << 31;  // never in the model
        got |= u32(1) << step.span().start;
    }
}
template <bool long_period>
u32 backward_matches(TwoWaySearcher s, Bytes h, Bytes n) {
    s.end = h.len();
    u32 got = 0;
    for (;;) {
        SearchStep step = s.next_back<false, long_period>(h, n);
        if (!step.is_match()) return got;
        if (step.span().end - step.span().start != n.len()) got |= u32(1) << 31;
        got |= u32(1) << step.span().start;
    }
}
// The empty needle goes through the whole text searcher.
u32 empty_matches(Str h, bool backward) {
    StrSearcher s = StrSearcher::new_(h, Str());
    u32 got = 0;
    for (;;) {
        Option<Span> m = backward ? s.next_match_back() : s.next_match();
        if (m.is_none()) return got;
        got |= u32(1) << m->start;
    }
}

void build_needles() {
    usize k = 0;
    for (usize nl = 0; nl <= 8; ++nl)
        for (u32 nb = 0; nb < (u32(1) << nl); ++nb) {
            Needle& n = needles[k++];
            spell(nb, nl, n.text);
            n.len = nl;
            n.bits = nb;
            n.proto = StrSearcher::new_(Str(), Str::from_utf8_unchecked(n.text, nl));
        }
}

// Runs every needle over every haystack in one direction against the model.
template <bool backward>
void sweep() {
    build_needles();
    char hay[16];
    usize failures = 0;
    const usize longest = under_valgrind() ? 11 : 16;
    for (usize hl = 0; hl <= longest; ++hl) {
        for (u32 hb = 0; hb < (u32(1) << hl); ++hb) {
            spell(hb, hl, hay);
            const Str h = Str::from_utf8_unchecked(hay, hl);
            const Bytes hbytes = h.as_bytes();
            for (const Needle& n : needles) {
                u32 got;
                if (n.len == 0) {
                    got = empty_matches(h, backward);
                } else {
                    const TwoWaySearcher& tw = n.proto.searcher.two_way;
                    const Bytes nbytes(reinterpret_cast<const u8*>(n.text), n.len);
                    if (backward)
                        got = tw.is_long_period() ? backward_matches<true>(tw, hbytes, nbytes)
                                                  : backward_matches<false>(tw, hbytes, nbytes);
                    else
                        got = tw.is_long_period() ? forward_matches<true>(tw, hbytes, nbytes)
                                                  : forward_matches<false>(tw, hbytes, nbytes);
                }
                const u32 want = backward ? naive_backward(hb, hl, n.bits, n.len) : naive_forward(hb, hl, n.bits, n.len);
                if (got != want && ++failures <= 5) {
                    const Str needle = Str::from_utf8_unchecked(n.text, n.len);
                    report_failure(__FILE__, __LINE__,
                                   core::fmt::format_args("needle {} in haystack {}"_f, needle, h).get());
                }
            }
        }
    }
    EXPECT_EQ(failures, usize(0));
}

}  // namespace

TEST(two_way, forward_every_short_needle_in_every_short_haystack) { sweep<false>(); }
TEST(two_way, backward_every_short_needle_in_every_short_haystack) { sweep<true>(); }

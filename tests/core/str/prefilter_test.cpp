// The vector scan of text search (Str::find, Str::rfind and the match
// searches of StrSearcher, and the scan alone with each vector kernel)
// against a naive search: every short needle over
// {a, b} in every short haystack and in random longer ones, needles planted
// at every position of haystacks around the block width, long needles in
// long haystacks (where the scan samples), periodic texts where the scan
// hands over to the Two-Way searcher, and haystacks and needles that end at
// an unreadable page.
#include "harness.hpp"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <quor/core/str.hpp>

using namespace quor;
using namespace quor::test;
using core::str::pattern::Span;
using core::str::pattern::StrSearcher;
using core::str::pattern::prefilter::Probe;

namespace {

struct Rng {
    u64 state;
    u64 next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    usize below(usize n) { return usize(next() % n); }
};

Str str_of(const char* p, usize len) { return Str::from_utf8_unchecked(p, len); }

bool occurs(const char* h, usize at, const char* n, usize nl) { return memcmp(h + at, n, nl) == 0; }

// The next match of the naive search from the front at or after `from`,
// or from the back ending at or before `end`; hl + 1 for none.
usize naive_next(const char* h, usize hl, const char* n, usize nl, usize from) {
    for (usize i = from; i + nl <= hl; ++i)
        if (occurs(h, i, n, nl)) return i;
    return hl + 1;
}
usize naive_next_back(const char* h, usize hl, const char* n, usize nl, usize end) {
    for (usize e = end; e >= nl; --e)
        if (occurs(h, e - nl, n, nl)) return e - nl;
    return hl + 1;
}

// Whether find, rfind and every match from either end (non-overlapping, as
// split sees them) agree with the naive search. `n` is not empty.
bool agrees(const char* h, usize hl, const char* n, usize nl) {
    const Str hay = str_of(h, hl), needle = str_of(n, nl);
    const usize first = naive_next(h, hl, n, nl, 0);
    const usize last = naive_next_back(h, hl, n, nl, hl);
    if (hay.find(needle) != (first <= hl ? Some(first) : Option<usize>())) return false;
    if (hay.rfind(needle) != (last <= hl ? Some(last) : Option<usize>())) return false;
    // The scan itself with each kernel: the same match, or a stop no later
    // than it (earlier for rfind).
    namespace pf = core::str::pattern::prefilter;
    const pf::Probe probe = pf::Probe::new_(needle.as_bytes());
    for (core::detail::VectorKernel k : core::detail::VECTOR_KERNELS) {
        if (!core::detail::vector_kernel_available(k)) continue;
        const pf::Scan f = pf::detail::find_with(k, probe, hay.as_bytes(), needle.as_bytes(), 0);
        if (first <= hl ? !(f.kind == pf::Scan::Found ? f.at == first : f.kind == pf::Scan::Undecided && f.at <= first)
                        : f.kind == pf::Scan::Found)
            return false;
        const pf::Scan b = pf::detail::rfind_with(k, probe, hay.as_bytes(), needle.as_bytes(), hl);
        if (last <= hl ? !(b.kind == pf::Scan::Found ? b.at == last : b.kind == pf::Scan::Undecided && b.at >= last + nl)
                       : b.kind == pf::Scan::Found)
            return false;
    }
    StrSearcher fw = StrSearcher::new_(hay, needle);
    for (usize at = first;; at = naive_next(h, hl, n, nl, at + nl)) {
        const Option<Span> m = fw.next_match();
        if (at > hl) {
            if (m.is_some()) return false;
            break;
        }
        if (m != Some(Span{at, at + nl})) return false;
    }
    StrSearcher bw = StrSearcher::new_(hay, needle);
    for (usize at = last;; at = at >= nl ? naive_next_back(h, hl, n, nl, at) : hl + 1) {
        const Option<Span> m = bw.next_match_back();
        if (at > hl) {
            if (m.is_some()) return false;
            break;
        }
        if (m != Some(Span{at, at + nl})) return false;
    }
    return true;
}

struct Failures {
    usize count = 0;
    void check(const char* h, usize hl, const char* n, usize nl, int line) {
        if (agrees(h, hl, n, nl) || ++count > 5) return;
        const Str needle = str_of(n, nl), hay = str_of(h, hl);
        report_failure(__FILE__, line, core::fmt::format_args("needle {:?} in {:?}"_f, needle, hay).get());
    }
};

// A text over {a, b}: bit i set means 'b' at i.
void spell(u32 bits, usize len, char* out) {
    for (usize i = 0; i < len; ++i) out[i] = (bits >> i) & 1 ? 'b' : 'a';
}

}  // namespace

TEST(prefilter, every_short_needle_in_every_short_haystack) {
    char hay[16], needle[8];
    Failures f;
    const usize longest = under_valgrind() ? 7 : 9;
    for (usize hl = 0; hl <= longest; ++hl)
        for (u32 hb = 0; hb < (u32(1) << hl); ++hb) {
            spell(hb, hl, hay);
            for (usize nl = 1; nl <= 8; ++nl)
                for (u32 nb = 0; nb < (u32(1) << nl); ++nb) {
                    spell(nb, nl, needle);
                    f.check(hay, hl, needle, nl, __LINE__);
                }
        }
    EXPECT_EQ(f.count, usize(0));
}

// Random haystacks of 15 to 140 bytes over two or four letters (enough for
// whole blocks, both steps of two blocks and the last partial block), with
// every needle over {a, b} up to 8 bytes and pieces of the haystack.
TEST(prefilter, random_haystacks_over_small_alphabets) {
    Rng r{0x452821E638D01377};
    char hay[160], needle[64];
    Failures f;
    const int rounds = under_valgrind() ? 20 : 160;
    for (int round = 0; round < rounds; ++round) {
        const usize hl = 15 + r.below(126);
        const char* letters = round % 3 == 2 ? "abcd" : "ab";
        const usize k = strlen(letters);
        for (usize i = 0; i < hl; ++i) hay[i] = letters[r.below(k)];
        for (usize nl = 1; nl <= 8; ++nl)
            for (u32 nb = 0; nb < (u32(1) << nl); ++nb) {
                spell(nb, nl, needle);
                f.check(hay, hl, needle, nl, __LINE__);
            }
        for (int piece = 0; piece < 20; ++piece) {
            const usize nl = 1 + r.below(hl < 64 ? hl : 64);
            const usize at = r.below(hl - nl + 1);
            memcpy(needle, hay + at, nl);
            f.check(hay, hl, needle, nl, __LINE__);
            needle[r.below(nl)] ^= 3;  // a near miss
            f.check(hay, hl, needle, nl, __LINE__);
        }
    }
    EXPECT_EQ(f.count, usize(0));
}

// A needle planted at every position, including the first and the last, of
// haystacks around one and two block widths, for needles of 1 to 20 bytes.
TEST(prefilter, needles_at_every_position_near_the_block_width) {
    Rng r{0xA4093822299F31D0};
    char hay[80], needle[20];
    Failures f;
    for (usize hl = 1; hl <= 72; ++hl)
        for (usize nl = 1; nl <= 20 && nl <= hl; ++nl) {
            for (usize i = 0; i < nl; ++i) needle[i] = "abc"[r.below(3)];
            for (usize p = 0; p + nl <= hl; ++p) {
                for (usize i = 0; i < hl; ++i) hay[i] = "abc"[r.below(3)];
                memcpy(hay + p, needle, nl);
                f.check(hay, hl, needle, nl, __LINE__);
            }
        }
    EXPECT_EQ(f.count, usize(0));
}

// Texts where the probe bytes match at most places and only a full check
// tells: the scan moves to four bytes and then leaves the rest to Two-Way.
TEST(prefilter, periodic_texts) {
    static char text[12000], needle[600];
    // The Fibonacci word, by the substitution a -> ab, b -> a.
    static char other[12000];
    char* w = text;
    char* v = other;
    usize wl = 1;
    w[0] = 'a';
    while (wl < 10000) {
        usize nl = 0;
        for (usize i = 0; i < wl; ++i) {
            v[nl++] = 'a';
            if (w[i] == 'a') v[nl++] = 'b';
        }
        char* t = w;
        w = v;
        v = t;
        wl = nl;
    }
    Rng r{0x082EFA98EC4E6C89};
    Failures f;
    const usize lengths[] = {2, 3, 4, 5, 17, 64, 200, 521};
    for (usize len : lengths)
        for (int k = 0; k < 4; ++k) {
            const usize at = r.below(wl - len);
            memcpy(needle, w + at, len);
            f.check(w, wl, needle, len, __LINE__);
            // A near miss in the middle: the checks agree for a long way.
            needle[len / 2] = needle[len / 2] == 'a' ? 'b' : 'a';
            f.check(w, wl, needle, len, __LINE__);
        }
    // One repeated byte, and a period of two with a flaw at either end.
    memset(text, 'a', 5000);
    for (usize len : lengths) {
        memset(needle, 'a', len);
        f.check(text, 5000, needle, len, __LINE__);
        needle[len - 1] = 'b';
        f.check(text, 5000, needle, len, __LINE__);
    }
    for (usize i = 0; i < 5000; ++i) text[i] = "ab"[i % 2];
    for (usize len : lengths) {
        for (usize i = 0; i < len; ++i) needle[i] = "ab"[i % 2];
        f.check(text, 5000, needle, len, __LINE__);
        needle[0] = 'b';
        f.check(text, 5000, needle, len, __LINE__);
        needle[0] = 'a';
        needle[len - 1] = needle[len - 1] == 'a' ? 'b' : 'a';
        f.check(text, 5000, needle, len, __LINE__);
    }
    EXPECT_EQ(f.count, usize(0));
}

// Long needles in long haystacks, where the scan samples eight-byte pieces
// a needle's length apart and searches only next to those that may belong
// to a match: needles at the ends, at every offset from a sample, absent
// and nearly present, over four letters (few pieces shared) and two (many).
TEST(prefilter, long_needles_in_long_haystacks) {
    static char hay[6000];
    char needle[100];
    Rng r{0xBE5466CF34E90C6C};
    Failures f;
    for (int round = 0; round < 8; ++round) {
        const usize hl = 4096 + r.below(1500);
        const char* letters = round % 4 == 3 ? "ab" : "ACGT";
        const usize k = strlen(letters);
        for (usize i = 0; i < hl; ++i) hay[i] = letters[r.below(k)];
        // Lengths around 39, the shortest the 32-start scan samples with.
        const usize nl = round < 4 ? 37 + round : 32 + r.below(60);
        // Where the needle goes: both ends, and a run of neighbouring
        // starts (so every offset from the samples before and after it).
        usize places[8 + 100];
        usize count = 0;
        places[count++] = 0;
        places[count++] = hl - nl;
        places[count++] = 1;
        places[count++] = hl - nl - 1;
        const usize run = 100 + r.below(hl - nl - 300);
        for (usize i = 0; i < nl + 4; ++i) places[count++] = run + i;
        for (usize i = 0; i < nl; ++i) needle[i] = letters[r.below(k)];
        for (usize c = 0; c < count; ++c) {
            char saved[100];
            memcpy(saved, hay + places[c], nl);
            memcpy(hay + places[c], needle, nl);
            f.check(hay, hl, needle, nl, __LINE__);
            memcpy(hay + places[c], saved, nl);
        }
        memcpy(needle, hay + r.below(hl - nl), nl);
        f.check(hay, hl, needle, nl, __LINE__);
        needle[r.below(nl)] ^= 1;
        f.check(hay, hl, needle, nl, __LINE__);
    }
    EXPECT_EQ(f.count, usize(0));
}

// A probe is two distinct offsets inside the needle (all of a needle of
// up to four bytes), and its first two bytes differ unless the needle
// repeats one byte.
TEST(prefilter, probes) {
    const Str needles[] = {"a", "ab", "aa", "aaa", "aab", "abab", "Quartz", "zzzzzzzzq", "the the the", "é€😀"};
    for (Str n : needles) {
        const Probe p = Probe::new_(n.as_bytes());
        const u8* b = n.as_bytes().as_ptr();
        EXPECT_EQ(usize(p.count), n.len() <= 4 ? n.len() : usize(2));
        bool distinct = true, in_needle = true;
        for (usize i = 0; i < p.count; ++i) {
            in_needle = in_needle && p.offsets[i] < n.len();
            for (usize j = 0; j < i; ++j) distinct = distinct && p.offsets[i] != p.offsets[j];
        }
        EXPECT_TRUE(distinct && in_needle);
        bool all_equal = true;
        for (usize i = 1; i < n.len(); ++i) all_equal = all_equal && b[i] == b[0];
        if (n.len() >= 2 && !all_equal) EXPECT_TRUE(b[p.offsets[0]] != b[p.offsets[1]]);
    }
}

// Haystacks and needles that end at an unreadable page, or start right
// after one: the scan's sixteen-byte reads must stay inside both.
TEST(prefilter, reads_stay_inside_the_haystack) {
    const usize page = 4096;
    char* map = static_cast<char*>(mmap(nullptr, 5 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_TRUE(map != MAP_FAILED);
    ASSERT_TRUE(mprotect(map, page, PROT_NONE) == 0);
    ASSERT_TRUE(mprotect(map + 2 * page, page, PROT_NONE) == 0);
    ASSERT_TRUE(mprotect(map + 4 * page, page, PROT_NONE) == 0);
    char* lo = map + page;       // haystacks: right after a guard page
    char* hi = map + 2 * page;   // or right before one
    char* nd_hi = map + 4 * page;  // needles: right before one
    auto child = run_in_child([&] {
        for (usize len = 0; len <= 80; ++len)
            for (int at_end = 0; at_end < 2; ++at_end) {
                char* h = at_end ? hi - len : lo;
                for (usize i = 0; i < len; ++i) h[i] = "abcab"[i % 5];
                for (usize nl = 1; nl <= 20 && nl <= len; ++nl) {
                    // The needle at the start, at the end, and missing.
                    const char* sources[] = {h, h + len - nl, "cbcbcbcbcbcbcbcbcbcb"};
                    for (const char* src : sources) {
                        char* n = nd_hi - nl;
                        memcpy(n, src, nl);
                        if (!agrees(h, len, n, nl)) _exit(3);
                    }
                }
            }
    });
    EXPECT_EQ(child.signal, 0);
    EXPECT_EQ(child.exit_code, 0);
    munmap(map, 5 * page);
}

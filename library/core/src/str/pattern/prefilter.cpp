// The vector scan in front of the Two-Way searcher.
//
// Every start where the needle may occur has the probe's bytes at the
// probe's offsets. For sixteen consecutive starts at once, each probe byte
// is compared with the sixteen haystack bytes at its offset (one unaligned
// load per byte), the comparisons are combined with AND and turned into a
// 16-bit mask of candidate starts; four blocks (two with four probe bytes)
// go per step with one test of all. Each candidate is checked against the
// whole needle, sixteen bytes per comparison.
//
// Two rare bytes let through few candidates in most text. Where they let
// through many (text over a small alphabet, such as DNA), the scan moves to
// four bytes; where even four do not filter (periodic text), it gives up
// and leaves the rest to the Two-Way searcher. Both moves are decided on
// the work spent checking false candidates against the distance covered,
// which also bounds that work by a constant per haystack byte: the search
// as a whole stays linear. With as many probe bytes as the needle has
// (needles of 2 to 4 bytes at the last stage) a candidate is a match.
//
// Long needles in long haystacks are not scanned start by start: see
// "sampled eight-byte pieces" below.
//
// All loads lie inside the haystack: a block of starts is read only when
// all its starts fit, and the last starts of a range are covered by one
// more block that ends with the range (or, backwards, begins with it),
// with the starts outside the range masked off.
#include <quor/core/str/pattern/prefilter.hpp>

#include <emmintrin.h>

#include <quor/core/intrinsics.hpp>
#include <quor/core/slice/memchr.hpp>

namespace quor::core::str::pattern::prefilter {

namespace {

// ---- byte ranking ----------------------------------------------------------

// How common each byte value is in text, as a rank: 0 for the rarest.
// Bytes that never occur in UTF-8 and control bytes come first, then lead
// bytes of rarely written scripts, continuation bytes, the lead bytes of
// accented Latin letters, Greek, Cyrillic, punctuation and the CJK blocks,
// and finally the ASCII printables from rare symbols to the space, in the
// order of their frequency in English prose and program text.
struct Ranks {
    u8 of[256];
    usize assigned;
};

constexpr Ranks make_ranks() {
    Ranks r{};
    bool seen[256] = {};
    usize next = 0;
    auto put = [&](u32 b) {
        if (!seen[b]) {
            seen[b] = true;
            r.of[b] = u8(next++);
        }
    };
    put(0xC0);
    put(0xC1);
    for (u32 b = 0xF5; b <= 0xFF; ++b) put(b);
    for (u32 b = 0x00; b < 0x20; ++b)
        if (b != '\t' && b != '\n' && b != '\r') put(b);
    put(0x7F);
    for (u32 b = 0xC6; b <= 0xCD; ++b) put(b);
    for (u32 b = 0xD2; b <= 0xDF; ++b) put(b);
    for (u32 b = 0xEA; b <= 0xEF; ++b) put(b);
    put(0xE0);
    put(0xE1);
    for (u32 b = 0xF0; b <= 0xF4; ++b) put(b);
    for (u32 b = 0x80; b <= 0xBF; ++b) put(b);
    const char common_leads[] = "\xC4\xC5\xC2\xCE\xCF\xD0\xD1\xE3\xE4\xE5\xE6\xE7\xE8\xE9\xE2\xC3";
    for (usize i = 0; common_leads[i]; ++i) put(u8(common_leads[i]));
    // The printables and white space, most common first.
    const char ascii[] =
        " etaoinsrhldcumfpgwyb\n,.vk"
        "T_()0-=\"1;/SAI:'*C2E\tx"
        "RMNPDOLjBFqzHWG345U>6<{}789[]VK#&!?Y+%$|\\JQXZ@~^`\r";
    usize len = 0;
    while (ascii[len]) ++len;
    for (usize i = len; i > 0; --i) put(u8(ascii[i - 1]));
    r.assigned = next;
    return r;
}

constexpr Ranks RANKS = make_ranks();
static_assert(RANKS.assigned == 256, "every byte value has exactly one rank");

// Adds offsets to `probe` (made for `needle`) up to four, or the needle
// length when shorter: for a scan that needs more than two bytes.
void complete(Probe& probe, Bytes needle) {
    const u8* nd = needle.as_ptr();
    const usize n = needle.len();
    const usize want = n < 4 ? n : 4;
    for (usize k = probe.count; k < want; ++k) {
        // The rarest byte value not yet taken, at its last offset; failing
        // that, the rarest offset not yet taken, the later one on ties.
        usize best = n;
        u32 best_rank = 256;
        for (usize i = n; i-- > 0;) {
            const u32 r = RANKS.of[nd[i]];
            if (r >= best_rank) continue;
            bool taken = false;
            for (usize j = 0; j < k; ++j) taken = taken || nd[probe.offsets[j]] == nd[i];
            if (!taken) {
                best = i;
                best_rank = r;
            }
        }
        if (best == n) {
            for (usize i = n; i-- > 0;) {
                bool taken = false;
                for (usize j = 0; j < k; ++j) taken = taken || probe.offsets[j] == i;
                if (!taken && (best == n || RANKS.of[nd[i]] < RANKS.of[nd[best]])) best = i;
            }
        }
        probe.offsets[k] = best;
    }
    probe.count = u8(want);
}

// ---- blocks of starts ------------------------------------------------------

constexpr usize BLOCK = 16;

inline __m128i load(const u8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline u32 mask_of(__m128i v) { return u32(_mm_movemask_epi8(v)); }

// The probe's first K bytes, each broadcast, and the haystack shifted by
// their offsets: block_eq(p) has byte i set when start p + i has them all.
template <int K>
struct Lanes {
    const u8* base[K];
    __m128i byte[K];

    Lanes(const Probe& probe, const u8* h, const u8* nd) {
        for (int k = 0; k < K; ++k) {
            base[k] = h + probe.offsets[k];
            byte[k] = _mm_set1_epi8(char(nd[probe.offsets[k]]));
        }
    }
    __m128i block_eq(usize p) const {
        __m128i m = _mm_cmpeq_epi8(load(base[0] + p), byte[0]);
#pragma GCC unroll 4
        for (int k = 1; k < K; ++k) m = _mm_and_si128(m, _mm_cmpeq_epi8(load(base[k] + p), byte[k]));
        return m;
    }
};

// The needle as the checks need it.
struct Needle {
    const u8* ptr;
    usize len;
    __m128i head;  // needle bytes 0..15, zero beyond the needle
    u32 head_mask; // one bit per byte of the needle in `head`

    explicit Needle(Bytes needle) : ptr(needle.as_ptr()), len(needle.len()) {
        const usize k = len < BLOCK ? len : BLOCK;
        if (k == BLOCK) {
            head = load(ptr);
        } else {
            alignas(16) u8 buf[BLOCK] = {};
            intrinsics::copy(buf, ptr, k);  // not the C library's copy: tens of cycles to start
            head = _mm_load_si128(reinterpret_cast<const __m128i*>(buf));
        }
        head_mask = k == BLOCK ? 0xFFFF : (u32(1) << k) - 1;
    }

    // Whether the needle occurs at `at`, where `room` bytes of the haystack
    // may be read from `at` on (at least the needle's length). Counts the
    // comparisons made in `work`.
    bool occurs_at(const u8* at, usize room, usize& work) const {
        ++work;
        if (len <= BLOCK) {
            if (room >= BLOCK) return (mask_of(_mm_cmpeq_epi8(load(at), head)) & head_mask) == head_mask;
            for (usize i = 0; i < len; ++i)
                if (at[i] != ptr[i]) return false;
            return true;
        }
        // Sixteen bytes at a time, the last block ending with the needle.
        usize i = 0;
        for (; i + BLOCK < len; i += BLOCK) {
            if (mask_of(_mm_cmpeq_epi8(load(at + i), load(ptr + i))) != 0xFFFF) return false;
            ++work;
        }
        return mask_of(_mm_cmpeq_epi8(load(at + len - BLOCK), load(ptr + len - BLOCK))) == 0xFFFF;
    }
};

// How a stage of the scan ended.
enum class Stage { Found, Absent, Stopped };

// What a stage spent: checks of sixteen bytes, against the starts it
// covered. A stage that may hand over to a stricter one stops early; the
// last one (which hands over to the Two-Way searcher) only when checking
// costs a few bytes per start.
struct Budget {
    usize work = 0;
    usize covered = 0;  // starts covered by earlier ranges of the stage
    bool over(bool last_stage, usize covered_now) const {
        const usize c = covered + covered_now;
        return last_stage ? work > 64 + c / 4 : work > 16 + c / 32;
    }
};

// Blocks per step: one test of all their comparisons. Two probe bytes
// leave registers for four blocks, four bytes for two.
template <int K>
constexpr usize UNROLL = K == 2 ? 4 : 2;

// A step's candidates as one mask, bit i for start p + i.
template <int K>
inline u64 step_mask(const __m128i (&eq)[UNROLL<K>]) {
    u64 m = 0;
#pragma GCC unroll 4
    for (usize u = 0; u < UNROLL<K>; ++u) m |= u64(mask_of(eq[u])) << (16 * u);
    return m;
}
template <int K>
inline bool step_any(const __m128i (&eq)[UNROLL<K>]) {
    __m128i any = eq[0];
#pragma GCC unroll 4
    for (usize u = 1; u < UNROLL<K>; ++u) any = _mm_or_si128(any, eq[u]);
    return mask_of(any) != 0;
}

// ---- forward ---------------------------------------------------------------

struct Forward {
    const u8* h;
    usize hlen;
    usize last;  // the last start that fits; at least BLOCK - 1
    Needle needle;
    Probe probe;
};

// Searches the starts from `p` to `last` (at least BLOCK - 1) with the
// first K probe bytes. Found: the match starts at `p`. Stopped: no match
// starts before `p`. Absent: none up to `last`.
template <int K, bool exact, bool last_stage>
inline Stage forward_range_in(const Forward& f, usize& p, usize last, Budget& budget) {
    constexpr usize U = UNROLL<K>;
    const Lanes<K> lanes(f.probe, f.h, f.needle.ptr);
    const usize first = p;
    // The candidates of `mask` (bit i: start base + i), in order.
    auto check = [&](usize base, u64 mask) -> Stage {
        do {
            const usize c = base + usize(__builtin_ctzll(mask));
            if (exact || f.needle.occurs_at(f.h + c, f.hlen - c, budget.work)) {
                p = c;
                return Stage::Found;
            }
            if (!exact && budget.over(last_stage, c - first)) {
                p = c + 1;
                return Stage::Stopped;
            }
            mask &= mask - 1;
        } while (mask);
        return Stage::Absent;
    };
    const usize stop = last - (BLOCK - 1);  // the last start of a whole block
    for (; p + (U - 1) * BLOCK <= stop; p += U * BLOCK) {
        __m128i eq[U];
#pragma GCC unroll 4
        for (usize u = 0; u < U; ++u) eq[u] = lanes.block_eq(p + u * BLOCK);
        if (step_any<K>(eq)) {
            const Stage s = check(p, step_mask<K>(eq));
            if (s != Stage::Absent) return s;
        }
    }
    for (; p <= stop; p += BLOCK) {
        if (u32 m = mask_of(lanes.block_eq(p))) {
            const Stage s = check(p, m);
            if (s != Stage::Absent) return s;
        }
    }
    if (p <= last) {
        // The last starts, in the block that ends with the range.
        if (u32 m = mask_of(lanes.block_eq(stop)) >> (p - stop)) {
            const Stage s = check(p, m);
            if (s != Stage::Absent) return s;
        }
    }
    budget.covered += last + 1 - first;
    return Stage::Absent;
}

template <int K, bool exact, bool last_stage>
Stage forward_range(const Forward& f, usize& start, usize last, Budget& spent) {
    // Local copies of the moving state, written back on exit.
    usize p = start;
    Budget budget = spent;
    const Stage s = forward_range_in<K, exact, last_stage>(f, p, last, budget);
    start = p;
    spent = budget;
    return s;
}

// The stages in order, over ranges of starts given one after another.
class ForwardScan {
   public:
    explicit ForwardScan(Forward& f) : f_(f) {}

    // Searches the starts from `p` to `last` (at least BLOCK - 1) in the
    // current stage and the ones after it. Stopped: the Two-Way searcher
    // is to go on from `p`.
    Stage range(usize& p, usize last) {
        const usize n = f_.needle.len;
        for (;;) {
            Stage s;
            if (stage_ == 0)
                s = n == 2 ? forward_range<2, true, true>(f_, p, last, budget_)
                           : forward_range<2, false, false>(f_, p, last, budget_);
            else if (n == 3)
                s = forward_range<3, true, true>(f_, p, last, budget_);
            else if (n == 4)
                s = forward_range<4, true, true>(f_, p, last, budget_);
            else
                s = forward_range<4, false, true>(f_, p, last, budget_);
            if (s != Stage::Stopped || stage_ == 1 || n == 2) return s;
            stage_ = 1;
            budget_ = Budget{};
            complete(f_.probe, Bytes(f_.needle.ptr, n));
        }
    }

   private:
    Forward& f_;
    int stage_ = 0;  // 0: two probe bytes, 1: up to four
    Budget budget_;
};

// ---- long needles: sampled eight-byte pieces ----------------------------------
//
// A match of a needle of n bytes covers n - 7 consecutive starts of eight-
// byte pieces, each equal to a piece of the needle. So of the pieces at
// every (n - 7)th position of the haystack, one lies inside any match: a
// sampled piece that is no piece of the needle rules out the n - 7 starts
// whose match would contain it. Only the starts next to samples that are
// (or hash like) pieces of the needle are scanned.

constexpr usize PIECE = 8;
// Needles from this long on sample; the haystack must be long enough for
// building the set (a few hundred instructions) to pay.
constexpr usize SAMPLED_NEEDLE = 32;
constexpr usize SAMPLED_HAYSTACK = 4096;

inline u64 load_u64(const u8* p) {
    u64 v;
    __builtin_memcpy(&v, p, 8);
    return v;
}

// The needle's pieces as a set of 4096 hash bits (a false hit only costs a
// scan of the starts next to it).
struct PieceSet {
    u64 bits[64];

    static u32 slot(u64 piece) { return u32((piece * 0x9E3779B97F4A7C15ull) >> 52); }
    explicit PieceSet(const u8* nd, usize n) {
        for (u64& w : bits) w = 0;
        for (usize i = 0; i + PIECE <= n; ++i) {
            const u32 s = slot(load_u64(nd + i));
            bits[s >> 6] |= u64(1) << (s & 63);
        }
    }
    bool has(u64 piece) const {
        const u32 s = slot(piece);
        return (bits[s >> 6] >> (s & 63)) & 1;
    }
};

Stage forward_sampled(Forward& f, ForwardScan& scan, usize& p) {
    const PieceSet set(f.needle.ptr, f.needle.len);
    const usize span = f.needle.len - PIECE;  // the sample at p + span covers starts p to p + span
    const u8* const h = f.h;
    for (;;) {
        // The piece read ends at p + n, inside the haystack while p <= last.
        while (p <= f.last && !set.has(load_u64(h + p + span))) p += span + 1;
        if (p > f.last) return Stage::Absent;
        const usize end = p + span < f.last ? p + span : f.last;
        const Stage s = scan.range(p, end);
        if (s != Stage::Absent) return s;
        p = end + 1;
    }
}

// ---- backward --------------------------------------------------------------

struct Backward {
    const u8* h;
    usize hlen;
    usize last;  // the last start that ends by the end searched; at least BLOCK - 1
    Needle needle;
    Probe probe;
};

// Searches the starts from `lo` up to below `hi` with the first K probe
// bytes, from the top; `lo + BLOCK - 1` is at most b.last. Found: the match
// starts at `hi`. Stopped: no match starts at `hi` or later. Absent: none
// from `lo` on.
template <int K, bool exact, bool last_stage>
inline Stage backward_range_in(const Backward& b, usize lo, usize& hi, Budget& budget) {
    constexpr usize U = UNROLL<K>;
    const Lanes<K> lanes(b.probe, b.h, b.needle.ptr);
    const usize first = hi;
    // The candidates of `mask` (bit i: start base + i), from the top.
    auto check = [&](usize base, u64 mask) -> Stage {
        do {
            const usize bit = 63 - usize(__builtin_clzll(mask));
            const usize c = base + bit;
            if (exact || b.needle.occurs_at(b.h + c, b.hlen - c, budget.work)) {
                hi = c;
                return Stage::Found;
            }
            if (!exact && budget.over(last_stage, first - c)) {
                hi = c;
                return Stage::Stopped;
            }
            mask &= ~(u64(1) << bit);
        } while (mask);
        return Stage::Absent;
    };
    for (; hi >= lo + U * BLOCK; hi -= U * BLOCK) {
        const usize base = hi - U * BLOCK;
        __m128i eq[U];
#pragma GCC unroll 4
        for (usize u = 0; u < U; ++u) eq[u] = lanes.block_eq(base + u * BLOCK);
        if (step_any<K>(eq)) {
            const Stage s = check(base, step_mask<K>(eq));
            if (s != Stage::Absent) return s;
        }
    }
    for (; hi >= lo + BLOCK; hi -= BLOCK) {
        if (u32 m = mask_of(lanes.block_eq(hi - BLOCK))) {
            const Stage s = check(hi - BLOCK, m);
            if (s != Stage::Absent) return s;
        }
    }
    if (hi > lo) {
        // The lowest starts, in the block that begins with the range.
        if (u32 m = mask_of(lanes.block_eq(lo)) & ((u32(1) << (hi - lo)) - 1)) {
            const Stage s = check(lo, m);
            if (s != Stage::Absent) return s;
        }
    }
    budget.covered += first - lo;
    return Stage::Absent;
}

template <int K, bool exact, bool last_stage>
Stage backward_range(const Backward& b, usize lo, usize& top, Budget& spent) {
    usize hi = top;
    Budget budget = spent;
    const Stage s = backward_range_in<K, exact, last_stage>(b, lo, hi, budget);
    top = hi;
    spent = budget;
    return s;
}

class BackwardScan {
   public:
    explicit BackwardScan(Backward& b) : b_(b) {}

    // Searches the starts from `lo` up to below `hi` in the current stage
    // and the ones after it. Stopped: the Two-Way searcher is to go on
    // with the starts below `hi`.
    Stage range(usize lo, usize& hi) {
        const usize n = b_.needle.len;
        for (;;) {
            Stage s;
            if (stage_ == 0)
                s = n == 2 ? backward_range<2, true, true>(b_, lo, hi, budget_)
                           : backward_range<2, false, false>(b_, lo, hi, budget_);
            else if (n == 3)
                s = backward_range<3, true, true>(b_, lo, hi, budget_);
            else if (n == 4)
                s = backward_range<4, true, true>(b_, lo, hi, budget_);
            else
                s = backward_range<4, false, true>(b_, lo, hi, budget_);
            if (s != Stage::Stopped || stage_ == 1 || n == 2) return s;
            stage_ = 1;
            budget_ = Budget{};
            complete(b_.probe, Bytes(b_.needle.ptr, n));
        }
    }

   private:
    Backward& b_;
    int stage_ = 0;
    Budget budget_;
};

Stage backward_sampled(Backward& b, BackwardScan& scan, usize& hi) {
    const PieceSet set(b.needle.ptr, b.needle.len);
    const usize span = b.needle.len - PIECE;  // the sample at hi - 1 covers starts hi - 1 - span to hi - 1
    const u8* const h = b.h;
    for (;;) {
        while (hi > 0 && !set.has(load_u64(h + hi - 1))) hi = hi > span + 1 ? hi - (span + 1) : 0;
        if (hi == 0) return Stage::Absent;
        const usize lo = hi > span + 1 ? hi - (span + 1) : 0;
        const Stage s = scan.range(lo, hi);
        if (s != Stage::Absent) return s;
        hi = lo;
    }
}

// Whether the needle occurs at start p, testing the two probe bytes first.
inline bool occurs_at_scalar(const u8* h, const u8* nd, usize n, const Probe& probe, usize p) {
    const usize o0 = probe.offsets[0], o1 = probe.offsets[1];
    if (h[p + o0] != nd[o0] || h[p + o1] != nd[o1]) return false;
    for (usize i = 0; i < n; ++i)
        if (h[p + i] != nd[i]) return false;
    return true;
}

}  // namespace

Probe Probe::new_(Bytes needle) {
    const u8* nd = needle.as_ptr();
    const usize n = needle.len();
    Probe probe{};
    // The two rarest distinct byte values, each at its last offset, in one
    // pass from the end. Each value has a rank of its own: an equal rank
    // is the same value, seen before at a later offset.
    u32 r0 = 256, r1 = 256;
    usize i0 = 0, i1 = 0;
    for (usize i = n; i-- > 0;) {
        const u32 r = RANKS.of[nd[i]];
        if (r >= r1) continue;
        if (r < r0) {
            r1 = r0;
            i1 = i0;
            r0 = r;
            i0 = i;
        } else if (r != r0) {
            r1 = r;
            i1 = i;
        }
    }
    probe.offsets[0] = i0;
    probe.count = 1;
    if (n == 1) return probe;
    // A needle of one repeated byte compares its two ends.
    probe.offsets[1] = r1 < 256 ? i1 : i0 == 0 ? n - 1 : 0;
    probe.count = 2;
    if (n <= 4) complete(probe, needle);
    return probe;
}

Scan find(const Probe& probe, Bytes haystack, Bytes needle, usize from) {
    const u8* const h = haystack.as_ptr();
    const usize hlen = haystack.len();
    const u8* const nd = needle.as_ptr();
    const usize n = needle.len();
    if (from > hlen || n > hlen - from) return Scan{Scan::Absent, hlen};
    if (n == 1) {
        const Option<usize> i = slice::memchr::memchr(nd[0], Bytes(h + from, hlen - from));
        return i.is_some() ? Scan{Scan::Found, from + *i} : Scan{Scan::Absent, hlen};
    }
    const usize last = hlen - n;
    if (last < BLOCK - 1) {
        // Fewer than a block of starts in the whole haystack.
        for (usize p = from; p <= last; ++p)
            if (occurs_at_scalar(h, nd, n, probe, p)) return Scan{Scan::Found, p};
        return Scan{Scan::Absent, hlen};
    }
    Forward f{h, hlen, last, Needle(needle), probe};
    ForwardScan scan(f);
    usize p = from;
    const Stage s = n >= SAMPLED_NEEDLE && hlen - from >= SAMPLED_HAYSTACK ? forward_sampled(f, scan, p)
                                                                            : scan.range(p, last);
    if (s == Stage::Found) return Scan{Scan::Found, p};
    if (s == Stage::Absent) return Scan{Scan::Absent, hlen};
    return Scan{Scan::Undecided, p};
}

Scan rfind(const Probe& probe, Bytes haystack, Bytes needle, usize end) {
    const u8* const h = haystack.as_ptr();
    const usize hlen = haystack.len();
    const u8* const nd = needle.as_ptr();
    const usize n = needle.len();
    if (end > hlen) end = hlen;
    if (n > end) return Scan{Scan::Absent, 0};
    if (n == 1) {
        const Option<usize> i = slice::memchr::memrchr(nd[0], Bytes(h, end));
        return i.is_some() ? Scan{Scan::Found, *i} : Scan{Scan::Absent, 0};
    }
    const usize last = end - n;
    if (last < BLOCK - 1) {
        for (usize p = last + 1; p-- > 0;)
            if (occurs_at_scalar(h, nd, n, probe, p)) return Scan{Scan::Found, p};
        return Scan{Scan::Absent, 0};
    }
    Backward b{h, hlen, last, Needle(needle), probe};
    BackwardScan scan(b);
    usize hi = last + 1;
    const Stage s = n >= SAMPLED_NEEDLE && end >= SAMPLED_HAYSTACK ? backward_sampled(b, scan, hi)
                                                                    : scan.range(0, hi);
    if (s == Stage::Found) return Scan{Scan::Found, hi};
    if (s == Stage::Absent) return Scan{Scan::Absent, 0};
    // Starts from hi on are ruled out: the windows left end before hi + n.
    return Scan{Scan::Undecided, hi + n - 1};
}

}  // namespace quor::core::str::pattern::prefilter

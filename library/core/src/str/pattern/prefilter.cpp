// The vector scan in front of the Two-Way searcher.
//
// Every start where the needle may occur has the probe's bytes at the
// probe's offsets. For sixteen consecutive starts at once, each probe byte
// is compared with the sixteen haystack bytes at its offset (one unaligned
// load per byte), the comparisons are combined with AND and turned into a
// 16-bit mask of candidate starts; two blocks go per step with one test of
// both. Each candidate is checked against the whole needle, sixteen bytes
// per comparison.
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
// All loads lie inside the haystack: a block of starts is read only when
// all its starts fit, and the last starts are covered by one more block
// that ends at the haystack's end (or, backwards, begins at its start),
// with the starts already searched masked off.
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

// The budget of a stage, in checks of sixteen bytes against starts
// covered: a stage that may hand over to a stricter one stops early, the
// last one (which hands over to the Two-Way searcher) only when checking
// costs a few bytes per start.
inline bool over_budget(bool last_stage, usize work, usize covered) {
    return last_stage ? work > 64 + covered / 4 : work > 16 + covered / 32;
}

// ---- forward ---------------------------------------------------------------

struct Forward {
    const u8* h;
    usize hlen;
    usize last;  // the last start that fits; at least BLOCK - 1
    Needle needle;
    const Probe& probe;
};

// Searches the starts from `p` to f.last with the first K probe bytes.
// Found: the match starts at `p`. Stopped: no match starts before `p`.
template <int K, bool exact, bool last_stage>
Stage forward_stage(const Forward& f, usize& p) {
    const Lanes<K> lanes(f.probe, f.h, f.needle.ptr);
    const usize first = p;
    usize work = 0;
    // The candidates of `mask` (bit i: start base + i), in order.
    auto check = [&](usize base, u32 mask) -> Stage {
        do {
            const usize c = base + usize(__builtin_ctz(mask));
            if (exact || f.needle.occurs_at(f.h + c, f.hlen - c, work)) {
                p = c;
                return Stage::Found;
            }
            if (!exact && over_budget(last_stage, work, c - first)) {
                p = c + 1;
                return Stage::Stopped;
            }
            mask &= mask - 1;
        } while (mask);
        return Stage::Absent;
    };
    const usize stop = f.last - (BLOCK - 1);  // the last start of a whole block
    for (; p + BLOCK <= stop; p += 2 * BLOCK) {
        const __m128i a = lanes.block_eq(p);
        const __m128i b = lanes.block_eq(p + BLOCK);
        if (mask_of(_mm_or_si128(a, b)) != 0) {
            const Stage s = check(p, mask_of(a) | mask_of(b) << 16);
            if (s != Stage::Absent) return s;
        }
    }
    if (p <= stop) {
        if (u32 m = mask_of(lanes.block_eq(p))) {
            const Stage s = check(p, m);
            if (s != Stage::Absent) return s;
        }
        p += BLOCK;
    }
    if (p <= f.last) {
        // The last starts, in the block that ends with the haystack.
        if (u32 m = mask_of(lanes.block_eq(stop)) >> (p - stop)) {
            const Stage s = check(p, m);
            if (s != Stage::Absent) return s;
        }
    }
    return Stage::Absent;
}

// ---- backward --------------------------------------------------------------

struct Backward {
    const u8* h;
    usize hlen;
    usize last;  // the last start that ends by the end searched; at least BLOCK - 1
    Needle needle;
    const Probe& probe;
};

// Searches the starts below `hi` with the first K probe bytes, from the
// top. Found: the match starts at `hi`. Stopped: no match starts at `hi` or
// later.
template <int K, bool exact, bool last_stage>
Stage backward_stage(const Backward& b, usize& hi) {
    const Lanes<K> lanes(b.probe, b.h, b.needle.ptr);
    const usize first = hi;
    usize work = 0;
    // The candidates of `mask` (bit i: start base + i), from the top.
    auto check = [&](usize base, u32 mask) -> Stage {
        do {
            const usize bit = 31 - usize(__builtin_clz(mask));
            const usize c = base + bit;
            if (exact || b.needle.occurs_at(b.h + c, b.hlen - c, work)) {
                hi = c;
                return Stage::Found;
            }
            if (!exact && over_budget(last_stage, work, first - c)) {
                hi = c;
                return Stage::Stopped;
            }
            mask &= ~(u32(1) << bit);
        } while (mask);
        return Stage::Absent;
    };
    for (; hi >= 2 * BLOCK; hi -= 2 * BLOCK) {
        const __m128i lo = lanes.block_eq(hi - 2 * BLOCK);
        const __m128i up = lanes.block_eq(hi - BLOCK);
        if (mask_of(_mm_or_si128(lo, up)) != 0) {
            const Stage s = check(hi - 2 * BLOCK, mask_of(lo) | mask_of(up) << 16);
            if (s != Stage::Absent) return s;
        }
    }
    if (hi >= BLOCK) {
        if (u32 m = mask_of(lanes.block_eq(hi - BLOCK))) {
            const Stage s = check(hi - BLOCK, m);
            if (s != Stage::Absent) return s;
        }
        hi -= BLOCK;
    }
    if (hi > 0) {
        // The first starts, in the block that begins with the haystack.
        if (u32 m = mask_of(lanes.block_eq(0)) & ((u32(1) << hi) - 1)) {
            const Stage s = check(0, m);
            if (s != Stage::Absent) return s;
        }
    }
    return Stage::Absent;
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
    probe.count = u8(n < 4 ? n : 4);
    // The four rarest distinct byte values, rarest first, each at its last
    // offset: one pass from the end keeps the best four seen so far, sorted
    // by rank. Each value has a rank of its own, so a value already kept is
    // recognised by its rank; one pushed out never returns, since the kept
    // ones only get rarer. Rank 256 marks an empty slot.
    u32 rank[4] = {256, 256, 256, 256};
    usize* const off = probe.offsets;
    for (usize i = n; i-- > 0;) {
        const u32 r = RANKS.of[nd[i]];
        if (r >= rank[3] || r == rank[0] || r == rank[1] || r == rank[2]) continue;
        rank[3] = r;
        off[3] = i;
        // One pass of insertion into place (the swaps compile to moves).
        for (usize k = 3; k > 0 && rank[k] < rank[k - 1]; --k) {
            const u32 tr = rank[k];
            rank[k] = rank[k - 1];
            rank[k - 1] = tr;
            const usize to = off[k];
            off[k] = off[k - 1];
            off[k - 1] = to;
        }
    }
    usize taken = 0;
    while (taken < probe.count && rank[taken] < 256) ++taken;
    if (taken == probe.count) return probe;
    // Fewer distinct values than probe bytes: the others repeat values,
    // the rarest first, at the last free offsets; a needle of one repeated
    // byte compares its two ends.
    if (taken == 1) off[taken++] = off[0] == 0 ? n - 1 : 0;
    while (taken < probe.count) {
        usize best = n;
        for (usize i = n; i-- > 0;) {
            bool used = false;
            for (usize j = 0; j < taken; ++j) used = used || off[j] == i;
            if (!used && (best == n || RANKS.of[nd[i]] < RANKS.of[nd[best]])) best = i;
        }
        off[taken++] = best;
    }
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
    const Forward f{h, hlen, last, Needle(needle), probe};
    usize p = from;
    Stage s;
    if (n == 2) {
        s = forward_stage<2, true, true>(f, p);
    } else {
        s = forward_stage<2, false, false>(f, p);
        if (s == Stage::Stopped) {
            if (n == 3)
                s = forward_stage<3, true, true>(f, p);
            else if (n == 4)
                s = forward_stage<4, true, true>(f, p);
            else
                s = forward_stage<4, false, true>(f, p);
        }
    }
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
    const Backward b{h, hlen, last, Needle(needle), probe};
    usize hi = last + 1;
    Stage s;
    if (n == 2) {
        s = backward_stage<2, true, true>(b, hi);
    } else {
        s = backward_stage<2, false, false>(b, hi);
        if (s == Stage::Stopped) {
            if (n == 3)
                s = backward_stage<3, true, true>(b, hi);
            else if (n == 4)
                s = backward_stage<4, true, true>(b, hi);
            else
                s = backward_stage<4, false, true>(b, hi);
        }
    }
    if (s == Stage::Found) return Scan{Scan::Found, hi};
    if (s == Stage::Absent) return Scan{Scan::Absent, 0};
    // Starts from hi on are ruled out: the windows left end before hi + n.
    return Scan{Scan::Undecided, hi + n - 1};
}

}  // namespace quor::core::str::pattern::prefilter

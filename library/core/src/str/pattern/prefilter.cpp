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
// The loops are compiled twice (prefilter_kernel.inc): sixteen starts per
// block with SSE2, and 32 with AVX2 where the processor has it; the checks
// of candidates are shared.
//
// All loads lie inside the haystack: a block of starts is read only when
// all its starts fit, and the last starts of a range are covered by one
// more block that ends with the range (or, backwards, begins with it),
// with the starts outside the range masked off.
#include <quor/core/str/pattern/prefilter.hpp>

#include <immintrin.h>

#include <quor/core/intrinsics.hpp>

// The kernels' vector helpers are inlined and never cross a call.
#pragma GCC diagnostic ignored "-Wpsabi"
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

// ---- the needle, the stages and their budgets ------------------------------

constexpr usize NEEDLE_BLOCK = 16;

inline __m128i load16(const u8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline u32 mask16(__m128i v) { return u32(_mm_movemask_epi8(v)); }

// The needle as the checks need it.
struct Needle {
    const u8* ptr;
    usize len;
    __m128i head;  // needle bytes 0..15, zero beyond the needle
    u32 head_mask; // one bit per byte of the needle in `head`

    explicit Needle(Bytes needle) : ptr(needle.as_ptr()), len(needle.len()) {
        const usize k = len < NEEDLE_BLOCK ? len : NEEDLE_BLOCK;
        if (k == NEEDLE_BLOCK) {
            head = load16(ptr);
        } else {
            alignas(16) u8 buf[NEEDLE_BLOCK] = {};
            intrinsics::copy(buf, ptr, k);  // not the C library's copy: tens of cycles to start
            head = _mm_load_si128(reinterpret_cast<const __m128i*>(buf));
        }
        head_mask = k == NEEDLE_BLOCK ? 0xFFFF : (u32(1) << k) - 1;
    }

    // Whether the needle occurs at `at`, where `room` bytes of the haystack
    // may be read from `at` on (at least the needle's length). Counts the
    // comparisons made in `work`.
    bool occurs_at(const u8* at, usize room, usize& work) const {
        ++work;
        if (len <= NEEDLE_BLOCK) {
            if (room >= NEEDLE_BLOCK) return (mask16(_mm_cmpeq_epi8(load16(at), head)) & head_mask) == head_mask;
            for (usize i = 0; i < len; ++i)
                if (at[i] != ptr[i]) return false;
            return true;
        }
        // Sixteen bytes at a time, the last block ending with the needle.
        usize i = 0;
        for (; i + NEEDLE_BLOCK < len; i += NEEDLE_BLOCK) {
            if (mask16(_mm_cmpeq_epi8(load16(at + i), load16(ptr + i))) != 0xFFFF) return false;
            ++work;
        }
        return mask16(_mm_cmpeq_epi8(load16(at + len - NEEDLE_BLOCK), load16(ptr + len - NEEDLE_BLOCK))) == 0xFFFF;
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

struct Forward {
    const u8* h;
    usize hlen;
    usize last;  // the last start that fits; at least BLOCK - 1
    Needle needle;
    Probe probe;
};

struct Backward {
    const u8* h;
    usize hlen;
    usize last;  // the last start that ends by the end searched; at least BLOCK - 1
    Needle needle;
    Probe probe;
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

// ---- the kernels -------------------------------------------------------------

namespace sse2 {
struct V {
    using T = __m128i;
    static constexpr usize BLOCK = 16;
    static T load(const u8* p) { return _mm_loadu_si128(reinterpret_cast<const T*>(p)); }
    static T set1(u8 b) { return _mm_set1_epi8(char(b)); }
    static T eq(T a, T b) { return _mm_cmpeq_epi8(a, b); }
    static T and_(T a, T b) { return _mm_and_si128(a, b); }
    static T or_(T a, T b) { return _mm_or_si128(a, b); }
    static u32 mask(T v) { return u32(_mm_movemask_epi8(v)); }
};
#include "prefilter_kernel.inc"
}  // namespace sse2

#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
struct V {
    using T = __m256i;
    static constexpr usize BLOCK = 32;
    static T load(const u8* p) { return _mm256_loadu_si256(reinterpret_cast<const T*>(p)); }
    static T set1(u8 b) { return _mm256_set1_epi8(char(b)); }
    static T eq(T a, T b) { return _mm256_cmpeq_epi8(a, b); }
    static T and_(T a, T b) { return _mm256_and_si256(a, b); }
    static T or_(T a, T b) { return _mm256_or_si256(a, b); }
    static u32 mask(T v) { return u32(_mm256_movemask_epi8(v)); }
};
#include "prefilter_kernel.inc"
}  // namespace avx2
#pragma GCC pop_options

// Whether the AVX2 scan can take a search: the processor has it (and it
// was not ruled out), and the ranges it would get hold a block of starts.
inline bool wide_scan(core::detail::VectorKernel kernel, usize last, usize n, bool sampled) {
    return u8(kernel) >= u8(core::detail::VectorKernel::Avx2) && last >= avx2::BLOCK - 1 &&
           (!sampled || n >= PIECE + avx2::BLOCK - 1);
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

namespace detail {

Scan find_with(core::detail::VectorKernel kernel, const Probe& probe, Bytes haystack, Bytes needle, usize from) {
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
    if (last < sse2::BLOCK - 1) {
        // Fewer than a block of starts in the whole haystack.
        for (usize p = from; p <= last; ++p)
            if (occurs_at_scalar(h, nd, n, probe, p)) return Scan{Scan::Found, p};
        return Scan{Scan::Absent, hlen};
    }
    Forward f{h, hlen, last, Needle(needle), probe};
    usize p = from;
    const bool sampled = n >= SAMPLED_NEEDLE && hlen - from >= SAMPLED_HAYSTACK;
    const Stage s = wide_scan(kernel, last, n, sampled) ? avx2::scan_forward(f, p, sampled)
                                                        : sse2::scan_forward(f, p, sampled);
    if (s == Stage::Found) return Scan{Scan::Found, p};
    if (s == Stage::Absent) return Scan{Scan::Absent, hlen};
    return Scan{Scan::Undecided, p};
}

Scan rfind_with(core::detail::VectorKernel kernel, const Probe& probe, Bytes haystack, Bytes needle, usize end) {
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
    if (last < sse2::BLOCK - 1) {
        for (usize p = last + 1; p-- > 0;)
            if (occurs_at_scalar(h, nd, n, probe, p)) return Scan{Scan::Found, p};
        return Scan{Scan::Absent, 0};
    }
    Backward b{h, hlen, last, Needle(needle), probe};
    usize hi = last + 1;
    const bool sampled = n >= SAMPLED_NEEDLE && end >= SAMPLED_HAYSTACK;
    const Stage s = wide_scan(kernel, last, n, sampled) ? avx2::scan_backward(b, hi, sampled)
                                                        : sse2::scan_backward(b, hi, sampled);
    if (s == Stage::Found) return Scan{Scan::Found, hi};
    if (s == Stage::Absent) return Scan{Scan::Absent, 0};
    // Starts from hi on are ruled out: the windows left end before hi + n.
    return Scan{Scan::Undecided, hi + n - 1};
}

}  // namespace detail

Scan find(const Probe& probe, Bytes haystack, Bytes needle, usize from) {
    return detail::find_with(core::detail::best_vector_kernel(), probe, haystack, needle, from);
}

Scan rfind(const Probe& probe, Bytes haystack, Bytes needle, usize end) {
    return detail::rfind_with(core::detail::best_vector_kernel(), probe, haystack, needle, end);
}

}  // namespace quor::core::str::pattern::prefilter

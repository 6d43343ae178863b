// Byte search, sixteen bytes at a time.
//
// Each step compares a 16-byte block with the byte broadcast into a vector
// register and turns the comparison into a 16-bit mask (one bit per byte);
// the first (last) set bit is the answer. Long inputs go four blocks per
// step with one test of the combined masks. Blocks are read either aligned
// or whole inside the slice, so nothing outside the slice is ever touched.
#include <quor/core/slice/memchr.hpp>

#include <emmintrin.h>

namespace quor::core::slice::memchr {

namespace {

constexpr usize BLOCK = 16;

inline u32 mask_of(__m128i block, __m128i needle) {
    return u32(_mm_movemask_epi8(_mm_cmpeq_epi8(block, needle)));
}
inline __m128i load_unaligned(const u8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load_aligned(const u8* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

}  // namespace

Option<usize> memchr(u8 x, Bytes text) {
    const u8* const base = text.as_ptr();
    const usize n = text.len();
    if (n < BLOCK) {
        for (usize i = 0; i < n; ++i)
            if (base[i] == x) return i;
        return {};
    }
    const __m128i needle = _mm_set1_epi8(char(x));
    if (u32 m = mask_of(load_unaligned(base), needle)) return usize(__builtin_ctz(m));

    // From the first aligned block after the start; the bytes before it
    // were covered by the unaligned block above.
    usize i = BLOCK - (reinterpret_cast<uintptr_t>(base) & (BLOCK - 1));
    while (i + 4 * BLOCK <= n) {
        const __m128i a = _mm_cmpeq_epi8(load_aligned(base + i), needle);
        const __m128i b = _mm_cmpeq_epi8(load_aligned(base + i + BLOCK), needle);
        const __m128i c = _mm_cmpeq_epi8(load_aligned(base + i + 2 * BLOCK), needle);
        const __m128i d = _mm_cmpeq_epi8(load_aligned(base + i + 3 * BLOCK), needle);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) {
            const u64 lo = u64(u32(_mm_movemask_epi8(a))) | (u64(u32(_mm_movemask_epi8(b))) << 16);
            const u64 hi = u64(u32(_mm_movemask_epi8(c))) | (u64(u32(_mm_movemask_epi8(d))) << 16);
            const u64 all = lo | (hi << 32);
            return i + usize(__builtin_ctzll(all));
        }
        i += 4 * BLOCK;
    }
    while (i + BLOCK <= n) {
        if (u32 m = mask_of(load_aligned(base + i), needle)) return i + usize(__builtin_ctz(m));
        i += BLOCK;
    }
    if (i < n) {
        // The last block, overlapping what was already searched: ignore the
        // bytes before i.
        const usize start = n - BLOCK;
        u32 m = mask_of(load_unaligned(base + start), needle) >> (i - start);
        if (m) return i + usize(__builtin_ctz(m));
    }
    return {};
}

Option<usize> memrchr(u8 x, Bytes text) {
    const u8* const base = text.as_ptr();
    const usize n = text.len();
    if (n < BLOCK) {
        for (usize i = n; i > 0; --i)
            if (base[i - 1] == x) return i - 1;
        return {};
    }
    const __m128i needle = _mm_set1_epi8(char(x));
    if (u32 m = mask_of(load_unaligned(base + n - BLOCK), needle)) return n - BLOCK + 31 - usize(__builtin_clz(m));

    // `end` is the aligned bound below the last block; everything from it
    // on has been searched.
    usize end = n - (reinterpret_cast<uintptr_t>(base + n) & (BLOCK - 1));
    if (end == n) end -= BLOCK;
    while (end >= 4 * BLOCK) {
        const usize i = end - 4 * BLOCK;
        const __m128i a = _mm_cmpeq_epi8(load_aligned(base + i), needle);
        const __m128i b = _mm_cmpeq_epi8(load_aligned(base + i + BLOCK), needle);
        const __m128i c = _mm_cmpeq_epi8(load_aligned(base + i + 2 * BLOCK), needle);
        const __m128i d = _mm_cmpeq_epi8(load_aligned(base + i + 3 * BLOCK), needle);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) {
            const u64 lo = u64(u32(_mm_movemask_epi8(a))) | (u64(u32(_mm_movemask_epi8(b))) << 16);
            const u64 hi = u64(u32(_mm_movemask_epi8(c))) | (u64(u32(_mm_movemask_epi8(d))) << 16);
            const u64 all = lo | (hi << 32);
            return i + 63 - usize(__builtin_clzll(all));
        }
        end = i;
    }
    while (end >= BLOCK) {
        const usize i = end - BLOCK;
        if (u32 m = mask_of(load_aligned(base + i), needle)) return i + 31 - usize(__builtin_clz(m));
        end = i;
    }
    if (end > 0) {
        // The first block, overlapping what was already searched: keep only
        // the bytes before end.
        u32 m = mask_of(load_unaligned(base), needle) & ((u32(1) << end) - 1);
        if (m) return 31 - usize(__builtin_clz(m));
    }
    return {};
}

}  // namespace quor::core::slice::memchr

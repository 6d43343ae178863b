// Byte search: the baseline kernel, sixteen bytes at a time, and the
// dispatch to the AVX2 and AVX-512 kernels (memchr_vector.cpp).
//
// Each step compares a 16-byte block with the byte broadcast into a vector
// register and turns the comparison into a 16-bit mask (one bit per byte);
// the first (last) set bit is the answer. Long inputs go eight blocks per
// step with one test of the combined masks, walking a pointer: fewer
// instructions per byte than four blocks per step or an index. Blocks are
// read either aligned or whole inside the slice, so nothing outside the
// slice is ever touched.
#include <quor/core/slice/memchr.hpp>

#include <emmintrin.h>

#include "memchr_vector.hpp"

namespace quor::core::slice::memchr {

namespace {

constexpr usize BLOCK = 16;

inline u32 mask_of(__m128i block, __m128i needle) {
    return u32(_mm_movemask_epi8(_mm_cmpeq_epi8(block, needle)));
}
inline __m128i load_unaligned(const u8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load_aligned(const u8* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

constexpr usize STEP = 8 * BLOCK;

// Whether any of the eight aligned blocks at `p` holds the byte. Only the
// combined comparison stays live in the loop; the rare hit is located by
// reading the step again.
inline bool step_holds(const u8* p, __m128i needle) {
    __m128i any = _mm_cmpeq_epi8(load_aligned(p), needle);
#pragma GCC unroll 8
    for (usize k = 1; k < 8; ++k) any = _mm_or_si128(any, _mm_cmpeq_epi8(load_aligned(p + k * BLOCK), needle));
    return _mm_movemask_epi8(any) != 0;
}
// The offset of the first (last) byte equal to the needle in a step that
// holds one.
inline usize step_first(const u8* p, __m128i needle) {
    usize k = 0;
    u32 m;
    while ((m = mask_of(load_aligned(p + k), needle)) == 0) k += BLOCK;
    return k + usize(__builtin_ctz(m));
}
inline usize step_last(const u8* p, __m128i needle) {
    usize k = STEP - BLOCK;
    u32 m;
    while ((m = mask_of(load_aligned(p + k), needle)) == 0) k -= BLOCK;
    return k + 31 - usize(__builtin_clz(m));
}

}  // namespace

namespace vector {

isize find_first_sse2(u8 x, const u8* const base, const usize n) {
    if (n < BLOCK) {
        for (usize i = 0; i < n; ++i)
            if (base[i] == x) return isize(i);
        return -1;
    }
    const __m128i needle = _mm_set1_epi8(char(x));
    if (u32 m = mask_of(load_unaligned(base), needle)) return isize(__builtin_ctz(m));

    // From the first aligned block after the start; the bytes before it
    // were covered by the unaligned block above.
    const u8* p = base + BLOCK - (reinterpret_cast<uintptr_t>(base) & (BLOCK - 1));
    // The last start of a whole step (p is above base, so a slice shorter
    // than a step runs none).
    const u8* const last_step = n >= STEP ? base + n - STEP : base;
    for (; p <= last_step; p += STEP)
        if (step_holds(p, needle)) return isize(usize(p - base) + step_first(p, needle));
    usize i = usize(p - base);
    while (i + BLOCK <= n) {
        if (u32 m = mask_of(load_aligned(base + i), needle)) return isize(i + usize(__builtin_ctz(m)));
        i += BLOCK;
    }
    if (i < n) {
        // The last block, overlapping what was already searched: ignore the
        // bytes before i.
        const usize start = n - BLOCK;
        u32 m = mask_of(load_unaligned(base + start), needle) >> (i - start);
        if (m) return isize(i + usize(__builtin_ctz(m)));
    }
    return -1;
}

isize find_last_sse2(u8 x, const u8* const base, const usize n) {
    if (n < BLOCK) {
        for (usize i = n; i > 0; --i)
            if (base[i - 1] == x) return isize(i - 1);
        return -1;
    }
    const __m128i needle = _mm_set1_epi8(char(x));
    if (u32 m = mask_of(load_unaligned(base + n - BLOCK), needle)) return isize(n - BLOCK + 31 - usize(__builtin_clz(m)));

    // `end` is the aligned bound below the last block; everything from it
    // on has been searched.
    usize end = n - (reinterpret_cast<uintptr_t>(base + n) & (BLOCK - 1));
    if (end == n) end -= BLOCK;
    for (; end >= STEP; end -= STEP) {
        const u8* q = base + end - STEP;
        if (step_holds(q, needle)) return isize(end - STEP + step_last(q, needle));
    }
    while (end >= BLOCK) {
        const usize i = end - BLOCK;
        if (u32 m = mask_of(load_aligned(base + i), needle)) return isize(i + 31 - usize(__builtin_clz(m)));
        end = i;
    }
    if (end > 0) {
        // The first block, overlapping what was already searched: keep only
        // the bytes before end.
        u32 m = mask_of(load_unaligned(base), needle) & ((u32(1) << end) - 1);
        if (m) return isize(31 - __builtin_clz(m));
    }
    return -1;
}

Option<usize> memchr_sse2(u8 x, const u8* base, usize n) { return found(find_first_sse2(x, base, n)); }
Option<usize> memrchr_sse2(u8 x, const u8* base, usize n) { return found(find_last_sse2(x, base, n)); }

}  // namespace vector

namespace {

using Kernel = Option<usize> (*)(u8, const u8*, usize);

Kernel first_kernel(core::detail::VectorKernel kernel) {
    using core::detail::VectorKernel;
    switch (kernel) {
        case VectorKernel::Avx512: return vector::memchr_avx512;
        case VectorKernel::Avx2: return vector::memchr_avx2;
        default: return vector::memchr_sse2;
    }
}
Kernel last_kernel(core::detail::VectorKernel kernel) {
    using core::detail::VectorKernel;
    switch (kernel) {
        case VectorKernel::Avx512: return vector::memrchr_avx512;
        case VectorKernel::Avx2: return vector::memrchr_avx2;
        default: return vector::memrchr_sse2;
    }
}

// The public routines jump straight to the chosen kernel through a pointer
// that starts at a resolver: after the first call, a load and an indirect
// jump with the arguments still in place (short searches are a few cycles
// of work). Two threads may both resolve; they store the same pointer.
Option<usize> resolve_first(u8 x, const u8* p, usize n);
Option<usize> resolve_last(u8 x, const u8* p, usize n);
constinit Kernel g_first = resolve_first;
constinit Kernel g_last = resolve_last;

Option<usize> resolve_first(u8 x, const u8* p, usize n) {
    const Kernel k = first_kernel(core::detail::best_vector_kernel());
    __atomic_store_n(&g_first, k, __ATOMIC_RELAXED);
    return k(x, p, n);
}
Option<usize> resolve_last(u8 x, const u8* p, usize n) {
    const Kernel k = last_kernel(core::detail::best_vector_kernel());
    __atomic_store_n(&g_last, k, __ATOMIC_RELAXED);
    return k(x, p, n);
}

}  // namespace

namespace detail {
Option<usize> memchr_with(core::detail::VectorKernel kernel, u8 x, Bytes text) {
    return first_kernel(kernel)(x, text.as_ptr(), text.len());
}
Option<usize> memrchr_with(core::detail::VectorKernel kernel, u8 x, Bytes text) {
    return last_kernel(kernel)(x, text.as_ptr(), text.len());
}
}  // namespace detail

Option<usize> memchr(u8 x, Bytes text) { return __atomic_load_n(&g_first, __ATOMIC_RELAXED)(x, text.as_ptr(), text.len()); }
Option<usize> memrchr(u8 x, Bytes text) { return __atomic_load_n(&g_last, __ATOMIC_RELAXED)(x, text.as_ptr(), text.len()); }

}  // namespace quor::core::slice::memchr

// The search of trees of 64-bit integer keys with vector compares: each
// node's key array is compared with the sought key at once, the mask of
// keys below it gives where the linear scan would stop, and only the
// descent depends on it. Each kernel has its own function-level target; the
// public routine jumps to the best one through a pointer resolved on first
// use, as the byte searches do.
#include <quor/alloc/collections/btree/search.hpp>

#include <immintrin.h>

// The vector helpers are inlined and never cross a call.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quor::alloc::collections::btree::search {

namespace {

using core::detail::VectorKernel;

u64 word_at(const u8* p) {
    u64 w;
    __builtin_memcpy(&w, p, 8);
    return w;
}
usize len_of(const u8* n, WordNodes at) {
    u16 len;
    __builtin_memcpy(&len, n + at.len_at, 2);
    return len;
}
u8* edge_of(u8* n, WordNodes at, usize i) {
    u8* e;
    __builtin_memcpy(&e, n + at.edges_at + i * sizeof(u8*), sizeof(u8*));
    return e;
}

// The index of the first key of a node that is not below the sought one,
// from the mask of the keys below it: the lowest clear bit under `len`, or
// `len`. Bits from `len` on come from slots that hold no key and are
// masked off before the bit scan.
usize stop_index(u32 below, usize len) {
    u32 stop = u32(1) << len;
    return usize(__builtin_ctz((~below & (stop - 1)) | stop));
}

// The descent shared by the kernels: `below(keys)` gives the mask of the
// twelve slots from `keys` whose key is below the sought one.
template <class Below>
[[gnu::always_inline]] inline SearchResult descend(u8* n, usize height, u64 key, WordNodes at, Below below) {
    for (;;) {
        const u8* keys = n + WORD_KEYS_AT;
        usize len = len_of(n, at);
        usize i = stop_index(below(keys), len);
        if (i < len && word_at(keys + i * 8) == key) return {{n, height, i}, true};
        if (height == 0) return {{n, 0, i}, false};
        n = edge_of(n, at, i);
        --height;
    }
}

template <bool Signed>
bool less(u64 a, u64 b) {
    if constexpr (Signed)
        return i64(a) < i64(b);
    else
        return a < b;
}

// The plain scan, for processors without AVX2.
template <bool Signed>
SearchResult words_scan(u8* n, usize height, u64 key, WordNodes at) {
    for (;;) {
        const u8* keys = n + WORD_KEYS_AT;
        usize len = len_of(n, at);
        usize i = 0;
        for (; i < len; ++i) {
            u64 k = word_at(keys + i * 8);
            if (less<Signed>(k, key)) continue;
            if (k == key) return {{n, height, i}, true};
            break;
        }
        if (height == 0) return {{n, 0, i}, false};
        n = edge_of(n, at, i);
        --height;
    }
}

#pragma GCC push_options
#pragma GCC target("avx2,bmi")
// Three 4-word compares. AVX2 compares signed words only: unsigned keys
// and the sought key have their top bit flipped first, which maps their
// order onto the signed one.
template <bool Signed>
SearchResult words_avx2(u8* n, usize height, u64 key, WordNodes at) {
    const __m256i flip = _mm256_set1_epi64x(Signed ? 0 : i64(u64(1) << 63));
    const __m256i k = _mm256_xor_si256(_mm256_set1_epi64x(i64(key)), flip);
    auto below4 = [&](const u8* p) {
        __m256i w = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), flip);
        return u32(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(k, w))));
    };
    return descend(n, height, key, at,
                   [&](const u8* keys) { return below4(keys) | below4(keys + 32) << 4 | below4(keys + 64) << 8; });
}
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,bmi")
// An 8-word compare and a 4-word one (the upper half of its register
// masked off), straight into mask registers, signed or unsigned.
template <bool Signed>
SearchResult words_avx512(u8* n, usize height, u64 key, WordNodes at) {
    const __m512i k = _mm512_set1_epi64(i64(key));
    return descend(n, height, key, at, [&](const u8* keys) {
        __m512i lo = _mm512_loadu_si512(keys);
        __m512i hi = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + 64)));
        if constexpr (Signed)
            return u32(_mm512_cmplt_epi64_mask(lo, k)) | u32(_mm512_mask_cmplt_epi64_mask(0x0F, hi, k)) << 8;
        else
            return u32(_mm512_cmplt_epu64_mask(lo, k)) | u32(_mm512_mask_cmplt_epu64_mask(0x0F, hi, k)) << 8;
    });
}
#pragma GCC pop_options

using Kernel = SearchResult (*)(u8*, usize, u64, WordNodes);

template <bool Signed>
Kernel kernel_for(VectorKernel kernel) {
    switch (kernel) {
        case VectorKernel::Avx512: return words_avx512<Signed>;
        case VectorKernel::Avx2: return words_avx2<Signed>;
        default: return words_scan<Signed>;
    }
}

// The public routine calls the chosen kernel through a pointer that starts
// at a resolver. Two threads may both resolve; they store the same pointer.
template <bool Signed>
SearchResult resolve(u8* n, usize height, u64 key, WordNodes at);
constinit Kernel g_kernel[2] = {resolve<false>, resolve<true>};

template <bool Signed>
SearchResult resolve(u8* n, usize height, u64 key, WordNodes at) {
    const Kernel k = kernel_for<Signed>(core::detail::best_vector_kernel());
    __atomic_store_n(&g_kernel[Signed], k, __ATOMIC_RELAXED);
    return k(n, height, key, at);
}

}  // namespace

SearchResult search_words(u8* n, usize height, u64 key, WordNodes at, bool is_signed) {
    return __atomic_load_n(&g_kernel[is_signed], __ATOMIC_RELAXED)(n, height, key, at);
}

SearchResult search_words_with(VectorKernel kernel, u8* n, usize height, u64 key, WordNodes at, bool is_signed) {
    return (is_signed ? kernel_for<true>(kernel) : kernel_for<false>(kernel))(n, height, key, at);
}

}  // namespace quor::alloc::collections::btree::search

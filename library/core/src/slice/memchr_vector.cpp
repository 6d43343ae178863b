// The byte search's AVX2 and AVX-512 kernels (memchr_kernel.inc), each
// under its own target so that the rest of the library stays baseline
// x86-64. AVX2 leaves slices shorter than 32 bytes to the baseline; AVX-512
// searches those with one masked load, which touches no byte outside its
// mask.
#include "memchr_vector.hpp"

#include <immintrin.h>

// The vector helpers are inlined and never cross a call.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quor::core::slice::memchr::vector {

#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2")
namespace avx2 {
struct V {
    using T = __m256i;
    using M = u32;
    static constexpr usize BLOCK = 32;
    static T set1(u8 x) { return _mm256_set1_epi8(char(x)); }
    static M mask(const u8* p, T needle) {
        return M(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const T*>(p)), needle)));
    }
    static M mask_aligned(const u8* p, T needle) {
        return M(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_load_si256(reinterpret_cast<const T*>(p)), needle)));
    }
    static T eq(const u8* p, T needle) { return _mm256_cmpeq_epi8(_mm256_load_si256(reinterpret_cast<const T*>(p)), needle); }
    static bool step_any(const u8* p, T needle) {
        const T a = _mm256_or_si256(eq(p, needle), eq(p + BLOCK, needle));
        const T b = _mm256_or_si256(eq(p + 2 * BLOCK, needle), eq(p + 3 * BLOCK, needle));
        return _mm256_movemask_epi8(_mm256_or_si256(a, b)) != 0;
    }
    static isize short_first(u8 x, const u8* p, usize n) { return find_first_sse2(x, p, n); }
    static isize short_last(u8 x, const u8* p, usize n) { return find_last_sse2(x, p, n); }
};
#include "memchr_kernel.inc"
}  // namespace avx2
Option<usize> memchr_avx2(u8 x, const u8* base, usize n) { return found(avx2::find_first(x, base, n)); }
Option<usize> memrchr_avx2(u8 x, const u8* base, usize n) { return found(avx2::find_last(x, base, n)); }
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,avx512f,avx512bw")
namespace avx512 {
struct V {
    using T = __m512i;
    using M = u64;
    static constexpr usize BLOCK = 64;
    static T set1(u8 x) { return _mm512_set1_epi8(char(x)); }
    static M mask(const u8* p, T needle) { return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), needle); }
    static M mask_aligned(const u8* p, T needle) { return _mm512_cmpeq_epi8_mask(_mm512_load_si512(p), needle); }
    // A byte of the four blocks equals the needle where the minimum of
    // their differences from it is zero.
    static bool step_any(const u8* p, T needle) {
        const T a = _mm512_min_epu8(_mm512_xor_si512(_mm512_load_si512(p), needle),
                                    _mm512_xor_si512(_mm512_load_si512(p + BLOCK), needle));
        const T b = _mm512_min_epu8(_mm512_xor_si512(_mm512_load_si512(p + 2 * BLOCK), needle),
                                    _mm512_xor_si512(_mm512_load_si512(p + 3 * BLOCK), needle));
        return _mm512_test_epi8_mask(_mm512_min_epu8(a, b), _mm512_set1_epi8(-1)) != ~u64(0);
    }
    static M short_mask(u8 x, const u8* p, usize n) {
        const __mmask64 in = _bzhi_u64(~u64(0), u32(n));
        return _mm512_mask_cmpeq_epi8_mask(in, _mm512_maskz_loadu_epi8(in, p), set1(x));
    }
    static isize short_first(u8 x, const u8* p, usize n) {
        const M m = short_mask(x, p, n);
        return m ? isize(__builtin_ctzll(m)) : -1;
    }
    static isize short_last(u8 x, const u8* p, usize n) {
        const M m = short_mask(x, p, n);
        return m ? isize(63 - __builtin_clzll(m)) : -1;
    }
};
#include "memchr_kernel.inc"
}  // namespace avx512
Option<usize> memchr_avx512(u8 x, const u8* base, usize n) { return found(avx512::find_first(x, base, n)); }
Option<usize> memrchr_avx512(u8 x, const u8* base, usize n) { return found(avx512::find_last(x, base, n)); }
#pragma GCC pop_options

}  // namespace quor::core::slice::memchr::vector

// The character counter's vector kernels: a byte that is not a
// continuation byte (as a signed byte, above -0x41) starts a character.
// AVX2 adds the comparison masks into byte lanes, summed every 255 blocks
// so that no lane overflows; AVX-512 counts each block's mask bits. The
// last bytes are counted in one more block that ends with the text, with
// the bytes already counted shifted out of its mask. Texts of fewer than
// 32 bytes are counted by the caller.
#include "count_vector.hpp"

#include <immintrin.h>

#pragma GCC diagnostic ignored "-Wpsabi"

namespace quor::core::str::count::vector {

#pragma GCC push_options
#pragma GCC target("avx2,popcnt")
usize count_avx2(const u8* p, usize len) {
    const __m256i cont_max = _mm256_set1_epi8(-0x41);
    usize total = 0, i = 0;
    while (len - i >= 32) {
        usize blocks = (len - i) / 32;
        if (blocks > 255) blocks = 255;
        __m256i acc = _mm256_setzero_si256();
        for (; blocks > 0; --blocks, i += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
            acc = _mm256_sub_epi8(acc, _mm256_cmpgt_epi8(v, cont_max));
        }
        const __m256i sums = _mm256_sad_epu8(acc, _mm256_setzero_si256());
        const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        total += usize(_mm_cvtsi128_si64(s)) + usize(_mm_extract_epi64(s, 1));
    }
    if (i < len) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + len - 32));
        const u32 m = u32(_mm256_movemask_epi8(_mm256_cmpgt_epi8(v, cont_max)));
        total += usize(__builtin_popcount(m >> (32 - (len - i))));
    }
    return total;
}
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,popcnt")
usize count_avx512(const u8* p, usize len) {
    const __m512i cont_max = _mm512_set1_epi8(-0x41);
    usize total = 0, i = 0;
    for (; len - i >= 64; i += 64) {
        const __m512i v = _mm512_loadu_si512(p + i);
        total += usize(__builtin_popcountll(_mm512_cmpgt_epi8_mask(v, cont_max)));
    }
    if (i < len) {
        // The bytes left, without reading past the text (a masked load
        // touches no byte outside its mask).
        const __mmask64 in = ~u64(0) >> (64 - (len - i));
        const __m512i v = _mm512_maskz_loadu_epi8(in, p + i);
        total += usize(__builtin_popcountll(_mm512_mask_cmpgt_epi8_mask(in, v, cont_max)));
    }
    return total;
}
#pragma GCC pop_options

}  // namespace quor::core::str::count::vector

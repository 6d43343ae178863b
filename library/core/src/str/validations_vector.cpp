// The UTF-8 validator's vector kernels: the check of validations_kernel.inc
// compiled for SSE4.1, AVX2 and AVX-512 (F and BW), each under its own
// target so that the rest of the library stays baseline x86-64. The
// dispatch (validations.cpp) only calls a kernel the CPU supports.
#include "validations_vector.hpp"

#include <immintrin.h>

#include <quor/core/intrinsics.hpp>

// The kernels' vector helpers are inlined and never cross a call, so the
// ABI note about vector arguments does not apply; GCC 12's AVX-512 headers
// read a deliberately undefined register in some intrinsics.
#pragma GCC diagnostic ignored "-Wpsabi"
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace quor::core::str::validations::vector {

namespace {
// The bytes past which a block's last lanes start a character the block
// cannot finish: 0xC0 and above in the last lane, 0xE0 in the one before,
// 0xF0 in the one before that. Kernels load the last V::SIZE bytes.
alignas(64) constexpr u8 INCOMPLETE_MAX[64] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0 - 1, 0xE0 - 1, 0xC0 - 1,
};
}  // namespace

#pragma GCC push_options
#pragma GCC target("ssse3,sse4.1")
namespace sse41 {
struct V {
    using T = __m128i;
    static constexpr usize SIZE = 16;
    static T load(const u8* p) { return _mm_loadu_si128(reinterpret_cast<const T*>(p)); }
    static T table(const u8* t) { return _mm_load_si128(reinterpret_cast<const T*>(t)); }
    static T incomplete_max() { return load(INCOMPLETE_MAX + 64 - SIZE); }
    static T set1(u8 b) { return _mm_set1_epi8(char(b)); }
    static T zero() { return _mm_setzero_si128(); }
    static T and_(T a, T b) { return _mm_and_si128(a, b); }
    static T or_(T a, T b) { return _mm_or_si128(a, b); }
    static T xor_(T a, T b) { return _mm_xor_si128(a, b); }
    static T shr4(T a) { return _mm_srli_epi16(a, 4); }
    static T subs(T a, T b) { return _mm_subs_epu8(a, b); }
    static T lookup(T table, T index) { return _mm_shuffle_epi8(table, index); }
    // The bytes of `in` moved up by N lanes, the last N of `prev` below.
    template <int N>
    static T prev(T in, T prev) { return _mm_alignr_epi8(in, prev, 16 - N); }
    static bool any_high(T a) { return _mm_movemask_epi8(a) != 0; }
    static bool none(T a) { return _mm_testz_si128(a, a); }
};
#include "validations_kernel.inc"
}  // namespace sse41
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
struct V {
    using T = __m256i;
    static constexpr usize SIZE = 32;
    static T load(const u8* p) { return _mm256_loadu_si256(reinterpret_cast<const T*>(p)); }
    static T table(const u8* t) { return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t))); }
    static T incomplete_max() { return load(INCOMPLETE_MAX + 64 - SIZE); }
    static T set1(u8 b) { return _mm256_set1_epi8(char(b)); }
    static T zero() { return _mm256_setzero_si256(); }
    static T and_(T a, T b) { return _mm256_and_si256(a, b); }
    static T or_(T a, T b) { return _mm256_or_si256(a, b); }
    static T xor_(T a, T b) { return _mm256_xor_si256(a, b); }
    static T shr4(T a) { return _mm256_srli_epi16(a, 4); }
    static T subs(T a, T b) { return _mm256_subs_epu8(a, b); }
    static T lookup(T table, T index) { return _mm256_shuffle_epi8(table, index); }
    // alignr works within 16-byte lanes: pair each lane with the one below
    // it (the top lane of `prev` for the bottom lane).
    template <int N>
    static T prev(T in, T prev) { return _mm256_alignr_epi8(in, _mm256_permute2x128_si256(prev, in, 0x21), 16 - N); }
    static bool any_high(T a) { return _mm256_movemask_epi8(a) != 0; }
    static bool none(T a) { return _mm256_testz_si256(a, a); }
};
#include "validations_kernel.inc"
}  // namespace avx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw")
namespace avx512 {
struct V {
    using T = __m512i;
    static constexpr usize SIZE = 64;
    static T load(const u8* p) { return _mm512_loadu_si512(p); }
    static T table(const u8* t) { return _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(t))); }
    static T incomplete_max() { return load(INCOMPLETE_MAX); }
    static T set1(u8 b) { return _mm512_set1_epi8(char(b)); }
    static T zero() { return _mm512_setzero_si512(); }
    static T and_(T a, T b) { return _mm512_and_si512(a, b); }
    static T or_(T a, T b) { return _mm512_or_si512(a, b); }
    static T xor_(T a, T b) { return _mm512_xor_si512(a, b); }
    static T shr4(T a) { return _mm512_srli_epi16(a, 4); }
    static T subs(T a, T b) { return _mm512_subs_epu8(a, b); }
    static T lookup(T table, T index) { return _mm512_shuffle_epi8(table, index); }
    // Lanes of 16 bytes again: each lane paired with the one below it.
    template <int N>
    static T prev(T in, T prev) { return _mm512_alignr_epi8(in, _mm512_alignr_epi64(in, prev, 6), 16 - N); }
    static bool any_high(T a) { return _mm512_movepi8_mask(a) != 0; }
    static bool none(T a) { return _mm512_test_epi64_mask(a, a) == 0; }
};
#include "validations_kernel.inc"
}  // namespace avx512
#pragma GCC pop_options

usize valid_prefix_sse41(const u8* s, usize len) { return sse41::valid_prefix(s, len); }
usize valid_prefix_avx2(const u8* s, usize len) { return avx2::valid_prefix(s, len); }
usize valid_prefix_avx512(const u8* s, usize len) { return avx512::valid_prefix(s, len); }

}  // namespace quor::core::str::validations::vector

// The vector kernels of the byte search (private to the library): the
// index of the first (last) x in base[0..n), or -1.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::core::slice::memchr::vector {

isize memchr_avx2(u8 x, const u8* base, usize n);
isize memrchr_avx2(u8 x, const u8* base, usize n);
isize memchr_avx512(u8 x, const u8* base, usize n);
isize memrchr_avx512(u8 x, const u8* base, usize n);

// The baseline search (SSE2), which the AVX2 kernel uses below a block.
isize memchr_sse2(u8 x, const u8* base, usize n);
isize memrchr_sse2(u8 x, const u8* base, usize n);

}  // namespace quor::core::slice::memchr::vector

// The kernels of the byte search (private to the library): the index of
// the first (last) x in base[0..n), or None. The SSE2 ones are the
// baseline, in memchr.cpp.
#pragma once

#include <quor/core/option.hpp>

namespace quor::core::slice::memchr::vector {

Option<usize> memchr_avx2(u8 x, const u8* base, usize n);
Option<usize> memrchr_avx2(u8 x, const u8* base, usize n);
Option<usize> memchr_avx512(u8 x, const u8* base, usize n);
Option<usize> memrchr_avx512(u8 x, const u8* base, usize n);
Option<usize> memchr_sse2(u8 x, const u8* base, usize n);
Option<usize> memrchr_sse2(u8 x, const u8* base, usize n);

// The baseline search as an index or -1, which the AVX2 kernel uses below
// a block.
isize find_first_sse2(u8 x, const u8* base, usize n);
isize find_last_sse2(u8 x, const u8* base, usize n);

inline Option<usize> found(isize i) {
    if (i < 0) return {};
    return usize(i);
}

}  // namespace quor::core::slice::memchr::vector

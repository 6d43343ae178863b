// Byte scans of the line readers, tuned for the short spans between
// delimiters: a line is typically tens of bytes, where the set-up of the
// general searches costs more than the search.
#pragma once

#include <emmintrin.h>

#include <quor/alloc/vec.hpp>
#include <quor/core/slice/memchr.hpp>

namespace quor::std::io::detail {

inline __m128i load16(const u8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

/// The index of the first `x` in `text`. The first 128 bytes go sixteen at
/// a time with unaligned loads inside the slice; beyond them, the general
/// memchr with its eight-block steps.
inline Option<usize> find_byte(u8 x, quor::Bytes text) {
    const u8* p = text.as_ptr();
    const usize n = text.len();
    const __m128i needle = _mm_set1_epi8(char(x));
    usize i = 0;
    for (; i + 16 <= n && i < 128; i += 16)
        if (u32 m = u32(_mm_movemask_epi8(_mm_cmpeq_epi8(load16(p + i), needle)))) return i + usize(__builtin_ctz(m));
    if (i < 128) {
        for (; i < n; ++i)
            if (p[i] == x) return i;
        return {};
    }
    Option<usize> rest = core::slice::memchr::memchr(x, text.slice_from(i));
    if (rest.is_some()) return i + *rest;
    return {};
}

/// Whether every byte is below 0x80 (which makes the bytes valid UTF-8).
inline bool is_ascii(quor::Bytes bytes) {
    const u8* p = bytes.as_ptr();
    const usize n = bytes.len();
    if (n >= 16) {
        __m128i acc = load16(p + n - 16);
        for (usize i = 0; i + 16 <= n; i += 16) acc = _mm_or_si128(acc, load16(p + i));
        return _mm_movemask_epi8(acc) == 0;
    }
    u64 acc = 0;
    if (n >= 8) {
        u64 a, b;
        __builtin_memcpy(&a, p, 8);
        __builtin_memcpy(&b, p + n - 8, 8);
        acc = a | b;
    } else if (n >= 4) {
        u32 a, b;
        __builtin_memcpy(&a, p, 4);
        __builtin_memcpy(&b, p + n - 4, 4);
        acc = a | b;
    } else {
        for (usize i = 0; i < n; ++i) acc |= p[i];
    }
    return (acc & 0x8080808080808080ull) == 0;
}

/// Appends `bytes` to `vec`; short runs are moved in 16-byte pieces
/// rather than through the C library's memcpy, whose start-up dominates
/// at line lengths.
inline void append_bytes(Vec<u8>& vec, quor::Bytes bytes) {
    const usize n = bytes.len();
    vec.reserve(n);
    u8* dst = vec.as_mut_ptr() + vec.len();
    const u8* src = bytes.as_ptr();
    if (n > 16 && n <= 128) {
        // Overlapping pieces: the first ones and the last one.
        __m128i last = load16(src + n - 16);
        for (usize i = 0; i + 16 < n; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), load16(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 16), last);
    } else {
        core::intrinsics::copy_nonoverlapping(dst, src, n);
    }
    vec.set_len(vec.len() + n);
}

}  // namespace quor::std::io::detail

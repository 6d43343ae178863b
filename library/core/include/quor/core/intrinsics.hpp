// Byte copies tuned for the short lengths that text handling is full of.
//
// musl's memcpy starts every copy with `rep movsq`, which costs tens of
// cycles before the first byte moves: formatting and string building copy a
// few bytes at a time, so short copies are done here with overlapping
// word moves and only long ones go to the C library.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::core::intrinsics {

namespace detail {
template <usize W>
inline void move_word(u8* dst, const u8* src) {
    struct alignas(1) Word {
        u8 bytes[W];
    };
    Word w;
    __builtin_memcpy(&w, src, W);
    __builtin_memcpy(dst, &w, W);
}
// Copies n bytes, W <= n <= 2W, with two possibly overlapping words (both
// loaded before either store, so the ranges may even overlap).
template <usize W>
inline void move_two_words(u8* dst, const u8* src, usize n) {
    u8 head[W], tail[W];
    __builtin_memcpy(head, src, W);
    __builtin_memcpy(tail, src + n - W, W);
    __builtin_memcpy(dst, head, W);
    __builtin_memcpy(dst + n - W, tail, W);
}
}  // namespace detail

/// Copies `n` bytes from `src` to `dst`; the ranges may overlap.
inline void copy(void* dst_, const void* src_, usize n) {
    u8* dst = static_cast<u8*>(dst_);
    const u8* src = static_cast<const u8*>(src_);
    if (n <= 16) {
        if (n >= 8) {
            detail::move_two_words<8>(dst, src, n);
        } else if (n >= 4) {
            detail::move_two_words<4>(dst, src, n);
        } else if (n > 0) {
            u8 a = src[0], b = src[n / 2], c = src[n - 1];
            dst[0] = a;
            dst[n / 2] = b;
            dst[n - 1] = c;
        }
        return;
    }
    if (n <= 32) {
        detail::move_two_words<16>(dst, src, n);
        return;
    }
    __builtin_memmove(dst, src, n);
}

/// Copies `n` bytes between ranges that do not overlap.
inline void copy_nonoverlapping(void* dst, const void* src, usize n) {
    if (n <= 32) return copy(dst, src, n);
    __builtin_memcpy(dst, src, n);
}

}  // namespace quor::core::intrinsics

// UTF-8 validation and the decoding steps of character iteration.
//
// from_utf8 and friends check bytes against the well-formed sequences of
// RFC 3629: no overlong forms, no surrogates (U+D800 to U+DFFF), nothing
// above U+10FFFF. The checks run in the library; the decoding steps below
// are inline because every character iterator calls them.
#pragma once

#include <quor/core/detail/vector_kernel.hpp>
#include <quor/core/slice.hpp>
#include <quor/core/str/error.hpp>

namespace quor::core::str {
class Str;
}

namespace quor::core::str {

namespace validations {

/// The length of the character that a leading byte starts: 1 for ASCII,
/// 2 for C2 to DF, 3 for E0 to EF, 4 for F0 to F4, and 0 for bytes that
/// cannot start a character (continuation bytes 80 to BF, the overlong
/// leads C0 and C1, and F5 to FF).
inline constexpr u8 LEAD_BYTE_WIDTH[256] = {
#define QUOR_W16(w) w, w, w, w, w, w, w, w, w, w, w, w, w, w, w, w
    QUOR_W16(1), QUOR_W16(1), QUOR_W16(1), QUOR_W16(1), QUOR_W16(1), QUOR_W16(1), QUOR_W16(1), QUOR_W16(1),  // 00-7F
    QUOR_W16(0), QUOR_W16(0), QUOR_W16(0), QUOR_W16(0),                                                      // 80-BF
    0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,                                                          // C0-CF
    QUOR_W16(2),                                                                                             // D0-DF
    QUOR_W16(3),                                                                                             // E0-EF
    4, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                                          // F0-FF
#undef QUOR_W16
};

/// LEAD_BYTE_WIDTH[b]: 0 when `b` cannot start a character.
constexpr usize utf8_char_width(u8 b) { return LEAD_BYTE_WIDTH[b]; }

/// True for a continuation byte (80 to BF).
constexpr bool utf8_is_cont_byte(u8 b) { return static_cast<i8>(b) < -64; }

/// Decodes the character at `*p` and moves `*p` past it. The bytes must be
/// valid UTF-8 and `*p` must be before the end: nothing is checked.
constexpr Char next_code_point(const char*& p) {
    u32 x = static_cast<u8>(*p++);
    if (x < 0x80) return static_cast<Char>(x);
    // A two-byte lead carries 5 bits, a three-byte lead 4, a four-byte lead 3;
    // the high bits of the wider leads fall off in the shifts below.
    u32 init = x & 0x1F;
    u32 y = static_cast<u8>(*p++) & 0x3F;
    if (x < 0xE0) return static_cast<Char>(init << 6 | y);
    u32 z = static_cast<u8>(*p++) & 0x3F;
    u32 yz = y << 6 | z;
    if (x < 0xF0) return static_cast<Char>((init & 0x0F) << 12 | yz);
    u32 w = static_cast<u8>(*p++) & 0x3F;
    return static_cast<Char>((init & 0x07) << 18 | yz << 6 | w);
}

/// Decodes the character that ends just before `*end` and moves `*end` to
/// its first byte. The bytes must be valid UTF-8 with at least one
/// character before `*end`: nothing is checked.
constexpr Char next_code_point_reverse(const char*& end) {
    u32 w = static_cast<u8>(*--end);
    if (w < 0x80) return static_cast<Char>(w);
    // Gather continuation bytes back to the lead; the lead's payload width
    // follows from how many were gathered.
    u32 acc = w & 0x3F;
    u32 z = static_cast<u8>(*--end);
    if (!utf8_is_cont_byte(static_cast<u8>(z))) return static_cast<Char>((z & 0x1F) << 6 | acc);
    acc |= (z & 0x3F) << 6;
    u32 y = static_cast<u8>(*--end);
    if (!utf8_is_cont_byte(static_cast<u8>(y))) return static_cast<Char>((y & 0x0F) << 12 | acc);
    acc |= (y & 0x3F) << 12;
    u32 x = static_cast<u8>(*--end);
    return static_cast<Char>((x & 0x07) << 18 | acc);
}

/// Checks that `bytes` is UTF-8. Ok, or the error at the first bad or
/// truncated sequence. Does not allocate.
[[nodiscard]] QUOR_API core::result::Result<Unit, Utf8Error> run_utf8_validation(Bytes bytes);

namespace detail {
/// run_utf8_validation with the given vector kernel, which the processor
/// must support (vector_kernel_available); the answer is the same with
/// every kernel. For tests and benchmarks.
[[nodiscard]] QUOR_API core::result::Result<Unit, Utf8Error> run_utf8_validation_with(
    core::detail::VectorKernel kernel, Bytes bytes);
/// What the kernel alone vouches for: the whole length when it finds the
/// text valid, else a character boundary at or below the error's
/// valid_up_to from which the scalar validator takes over (0 for the
/// baseline kernel, which has no vector check).
[[nodiscard]] QUOR_API usize vector_valid_prefix(core::detail::VectorKernel kernel, Bytes bytes);
}  // namespace detail

}  // namespace validations

using validations::run_utf8_validation;

/// `bytes` as text when it is UTF-8, else the error of run_utf8_validation.
/// The text borrows the bytes; nothing is copied or allocated.
[[nodiscard]] QUOR_API core::result::Result<Str, Utf8Error> from_utf8(Bytes bytes);
/// The same check for an exclusive byte view, which is handed back on
/// success, so the caller keeps its right to change the bytes (within
/// UTF-8).
[[nodiscard]] QUOR_API core::result::Result<Slice<u8>, Utf8Error> from_utf8_mut(Slice<u8> bytes);

}  // namespace quor::core::str

// Str, and the Result the checks return, complete at the end so that
// str.hpp can include this header for the decoding steps.
#include <quor/core/str.hpp>

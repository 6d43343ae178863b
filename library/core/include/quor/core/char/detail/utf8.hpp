// Decoding one character of valid UTF-8, forwards or backwards (for the
// text functions that walk strings character by character).
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::core::char_::detail {

/// The character that starts at bytes[i]; advances i past it. The bytes
/// must be valid UTF-8 and i a character boundary before the end.
constexpr Char decode_forward(const u8* bytes, usize& i) {
    u32 b0 = bytes[i];
    if (b0 < 0x80) {
        i += 1;
        return Char(b0);
    }
    if (b0 < 0xE0) {
        u32 c = ((b0 & 0x1F) << 6) | (bytes[i + 1] & 0x3F);
        i += 2;
        return Char(c);
    }
    if (b0 < 0xF0) {
        u32 c = ((b0 & 0x0F) << 12) | (u32(bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F);
        i += 3;
        return Char(c);
    }
    u32 c = ((b0 & 0x07) << 18) | (u32(bytes[i + 1] & 0x3F) << 12) | (u32(bytes[i + 2] & 0x3F) << 6) |
            (bytes[i + 3] & 0x3F);
    i += 4;
    return Char(c);
}

/// The character that ends just before bytes[i]; moves i back to its start.
/// The bytes must be valid UTF-8 and i a character boundary after the start.
constexpr Char decode_backward(const u8* bytes, usize& i) {
    usize start = i - 1;
    while ((bytes[start] & 0xC0) == 0x80) --start;
    usize j = start;
    Char c = decode_forward(bytes, j);
    i = start;
    return c;
}

}  // namespace quor::core::char_::detail

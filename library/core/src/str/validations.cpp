// The UTF-8 validator. The vector kernels (validations_vector.cpp) check
// the text 64 bytes per step; where they find a fault, or on a processor
// without them, the scalar validator below runs from the last character
// boundary they vouch for: it alone decides valid_up_to and error_len.
// The scalar one takes ASCII runs 16 bytes at a time from 8-byte-aligned
// positions, everything else one character at a time.
#include <quor/core/str/validations.hpp>

#include "validations_vector.hpp"

namespace quor::core::str {

namespace validations {

namespace {

constexpr u64 NONASCII_MASK = 0x8080808080808080;
constexpr usize WORD = sizeof(u64);
constexpr usize ASCII_BLOCK = 2 * WORD;

// The word at an 8-byte-aligned address. memcpy keeps the read free of
// aliasing assumptions; it compiles to one aligned load.
inline u64 load_word(const u8* p) {
    u64 w;
    __builtin_memcpy(&w, __builtin_assume_aligned(p, WORD), WORD);
    return w;
}

[[gnu::cold]] Result<Unit, Utf8Error> fail(usize valid_up_to, Option<u8> error_len) {
    return Err(Utf8Error(valid_up_to, error_len));
}

// The accepted range of the byte after each lead byte, as its low end and
// its width less one (compared after subtracting the low end, so one
// unsigned comparison checks both ends).
struct SecondByteRanges {
    u8 low[256];
    u8 span[256];
};
constexpr SecondByteRanges second_byte_ranges() {
    SecondByteRanges r{};
    for (u32 b = 0; b < 256; ++b) {
        u8 lo = 0x80, hi = 0xBF;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
        r.low[b] = lo;
        r.span[b] = static_cast<u8>(hi - lo);
    }
    return r;
}
constexpr SecondByteRanges SECOND_BYTE_RANGES = second_byte_ranges();
constexpr const u8 (&SECOND_LOW)[256] = SECOND_BYTE_RANGES.low;
constexpr const u8 (&SECOND_SPAN)[256] = SECOND_BYTE_RANGES.span;

// A character whose announced width runs past the end (`rest` bytes are
// left, fewer than the width): the bytes that are there are checked in
// order, and the error is at the first bad one, or incomplete when all are
// good.
[[gnu::cold]] Result<Unit, Utf8Error> fail_at_end(const u8* s, usize rest, usize at) {
    const u8 first = s[0];
    if (rest >= 2) {
        const u8 second = s[1];
        if (static_cast<u8>(second - SECOND_LOW[first]) > SECOND_SPAN[first]) return fail(at, u8(1));
    }
    if (rest >= 3 && !utf8_is_cont_byte(s[2])) return fail(at, u8(2));
    return fail(at, None);
}

// The scalar validator from `i`, a character boundary with valid text
// before it.
Result<Unit, Utf8Error> validate_from(const u8* const v, const usize len, usize i) {
    // Blocks of 16 bytes may start below blocks_end and still end in bounds.
    const usize blocks_end = len >= ASCII_BLOCK ? len - ASCII_BLOCK + 1 : 0;

    while (i < len) {
        const u8 first = v[i];
        if (first < 0x80) {
            if (reinterpret_cast<uintptr_t>(v + i) % WORD == 0) {
                // Skip whole blocks that hold no byte with the top bit set,
                // two at a time while they fit (when a double step fails,
                // its first block may still be skipped), then one at a time.
                while (i + 2 * ASCII_BLOCK <= len) {
                    const u64 a = load_word(v + i) | load_word(v + i + WORD);
                    const u64 b = load_word(v + i + 2 * WORD) | load_word(v + i + 3 * WORD);
                    if ((a | b) & NONASCII_MASK) {
                        if (!(a & NONASCII_MASK)) i += ASCII_BLOCK;
                        goto bytes;
                    }
                    i += 2 * ASCII_BLOCK;
                }
                while (i < blocks_end) {
                    if ((load_word(v + i) | load_word(v + i + WORD)) & NONASCII_MASK) break;
                    i += ASCII_BLOCK;
                }
            bytes:
                while (i < len && v[i] < 0x80) ++i;
            } else {
                ++i;
            }
            continue;
        }

        // Each width is its own case so that the step past the character is
        // a constant on the predicted path: the next position does not wait
        // for the table load. The second byte's range depends on the lead
        // (narrower after E0 and F0: no overlong forms; ED: no surrogates;
        // F4: nothing above U+10FFFF); later bytes are plain continuation
        // bytes.
        const u8 second_low = SECOND_LOW[first], second_span = SECOND_SPAN[first];
        switch (LEAD_BYTE_WIDTH[first]) {
            case 2:
                if (i + 2 > len) [[unlikely]]
                    return fail_at_end(v + i, len - i, i);
                if (!utf8_is_cont_byte(v[i + 1])) return fail(i, u8(1));
                i += 2;
                break;
            case 3:
                if (i + 3 > len) [[unlikely]]
                    return fail_at_end(v + i, len - i, i);
                if (static_cast<u8>(v[i + 1] - second_low) > second_span) return fail(i, u8(1));
                if (!utf8_is_cont_byte(v[i + 2])) return fail(i, u8(2));
                i += 3;
                break;
            case 4:
                if (i + 4 > len) [[unlikely]]
                    return fail_at_end(v + i, len - i, i);
                if (static_cast<u8>(v[i + 1] - second_low) > second_span) return fail(i, u8(1));
                if (!utf8_is_cont_byte(v[i + 2])) return fail(i, u8(2));
                if (!utf8_is_cont_byte(v[i + 3])) return fail(i, u8(3));
                i += 4;
                break;
            default: return fail(i, u8(1));
        }
    }
    return Ok();
}

}  // namespace

namespace detail {

usize vector_valid_prefix(core::detail::VectorKernel kernel, Bytes bytes) {
    using core::detail::VectorKernel;
    switch (kernel) {
        case VectorKernel::Baseline: return 0;
        case VectorKernel::Sse41: return vector::valid_prefix_sse41(bytes.as_ptr(), bytes.len());
        case VectorKernel::Avx2: return vector::valid_prefix_avx2(bytes.as_ptr(), bytes.len());
        case VectorKernel::Avx512: return vector::valid_prefix_avx512(bytes.as_ptr(), bytes.len());
    }
    return 0;
}

Result<Unit, Utf8Error> run_utf8_validation_with(core::detail::VectorKernel kernel, Bytes bytes) {
    const usize from = vector_valid_prefix(kernel, bytes);
    if (from == bytes.len()) return Ok();
    return validate_from(bytes.as_ptr(), bytes.len(), from);
}

}  // namespace detail

Result<Unit, Utf8Error> run_utf8_validation(Bytes bytes) {
    return detail::run_utf8_validation_with(core::detail::best_vector_kernel(), bytes);
}

}  // namespace validations

Result<Str, Utf8Error> from_utf8(Bytes bytes) {
    Result<Unit, Utf8Error> checked = run_utf8_validation(bytes);
    if (checked.is_err()) return Err(checked.error());
    return Ok(Str::from_utf8_unchecked(bytes));
}

Result<Slice<u8>, Utf8Error> from_utf8_mut(Slice<u8> bytes) {
    Result<Unit, Utf8Error> checked = run_utf8_validation(Bytes(bytes));
    if (checked.is_err()) return Err(checked.error());
    return Ok(bytes);
}

Result<Str, Utf8Error> Str::from_utf8(Bytes bytes) { return str::from_utf8(bytes); }

}  // namespace quor::core::str

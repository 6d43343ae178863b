// Character counting: a byte loop for short texts; for long ones the
// vector kernels of count_vector.cpp where the processor has them, else
// lane sums over aligned words.
#include <quor/core/str/count.hpp>

#include "count_vector.hpp"

namespace quor::core::str::count {

namespace {

constexpr u64 LSB = 0x0101010101010101;
// Words per chunk: each byte lane of the accumulator gains at most 1 per
// word, so 192 (< 256) words cannot overflow a lane.
constexpr usize UNROLL_INNER = 4;
constexpr usize CHUNK_SIZE = 192;

// 1 in each byte lane whose byte is not a continuation byte (0b10xxxxxx).
inline u64 contains_non_continuation_byte(u64 w) { return ((~w >> 7) | (w >> 6)) & LSB; }

inline usize sum_bytes_in_usize(u64 values) {
    constexpr u64 SKIP_BYTES = 0x00FF00FF00FF00FF;
    u64 pair_sum = (values & SKIP_BYTES) + ((values >> 8) & SKIP_BYTES);
    return static_cast<usize>((pair_sum * 0x0001000100010001) >> 48);
}

}  // namespace

usize char_count_general_case(Bytes bytes) {
    usize n = 0;
    for (u8 b : bytes) n += static_cast<i8>(b) >= -0x40;
    return n;
}

namespace {

usize count_words(const u8* p, usize len) {
    usize head = (8 - reinterpret_cast<usize>(p) % 8) % 8;
    if (head > len) head = len;
    usize body_words = (len - head) / 8;
    usize tail = len - head - body_words * 8;
    if (body_words == 0 || head > 8 || tail > 8) return char_count_general_case(Bytes(p, len));

    usize total = char_count_general_case(Bytes(p, head)) + char_count_general_case(Bytes(p + head + body_words * 8, tail));
    const u64* body = reinterpret_cast<const u64*>(__builtin_assume_aligned(p + head, 8));
    while (body_words > 0) {
        usize chunk = body_words < CHUNK_SIZE ? body_words : CHUNK_SIZE;
        usize whole = chunk / UNROLL_INNER * UNROLL_INNER;
        u64 counts = 0;
        for (usize i = 0; i < whole; i += UNROLL_INNER) {
            for (usize k = 0; k < UNROLL_INNER; ++k) counts += contains_non_continuation_byte(body[i + k]);
        }
        total += sum_bytes_in_usize(counts);
        if (whole != chunk) {
            u64 rest = 0;
            for (usize i = whole; i < chunk; ++i) rest += contains_non_continuation_byte(body[i]);
            total += sum_bytes_in_usize(rest);
        }
        body += chunk;
        body_words -= chunk;
    }
    return total;
}

}  // namespace

namespace detail {

usize do_count_chars_with(core::detail::VectorKernel kernel, Str s) {
    using core::detail::VectorKernel;
    const u8* p = reinterpret_cast<const u8*>(s.as_ptr());
    const usize len = s.len();
    if (len < 32) return char_count_general_case(Bytes(p, len));
    switch (kernel) {
        case VectorKernel::Baseline:
        case VectorKernel::Sse41: return count_words(p, len);
        case VectorKernel::Avx2: return vector::count_avx2(p, len);
        case VectorKernel::Avx512: return vector::count_avx512(p, len);
    }
    return count_words(p, len);
}

}  // namespace detail

usize do_count_chars(Str s) { return detail::do_count_chars_with(core::detail::best_vector_kernel(), s); }

}  // namespace quor::core::str::count

// Character counting: a byte loop for short texts, lane sums over aligned
// words for long ones.
#include <quor/core/str/count.hpp>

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

usize do_count_chars(Str s) {
    const u8* p = reinterpret_cast<const u8*>(s.as_ptr());
    usize len = s.len();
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

}  // namespace quor::core::str::count

// The search algorithms over the generated Unicode tables (private to the library).
#pragma once

#include <bit>

#include <quor/core/unicode/unicode_data.hpp>

namespace quor::core::unicode::detail {

// Skip search. Each run header holds a prefix sum (the code point where the
// following run starts) in its low 21 bits and the index of its run's first
// offset in the high 11 bits; the offsets are alternating lengths of gaps
// and ranges of the set, so the parity of the offset index reached tells
// membership.
inline u32 decode_prefix_sum(u32 header) { return header & ((u32(1) << 21) - 1); }
inline usize decode_length(u32 header) { return header >> 21; }

template <usize R, usize O>
inline bool skip_search(Char c, const u32 (&short_offset_runs)[R], const u8 (&offsets)[O]) {
    u32 needle = static_cast<u32>(c);
    // Binary search on the prefix sums alone: shifting left by 11 drops the
    // offset index. An exact hit belongs to the run after the header.
    u32 key = needle << 11;
    usize lo = 0, hi = R;
    while (lo < hi) {
        usize mid = lo + (hi - lo) / 2;
        u32 probe = short_offset_runs[mid] << 11;
        if (probe == key) {
            lo = mid + 1;
            break;
        }
        if (probe < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    usize last_idx = lo;
    usize offset_idx = decode_length(short_offset_runs[last_idx]);
    usize length = last_idx + 1 < R ? decode_length(short_offset_runs[last_idx + 1]) - offset_idx : O - offset_idx;
    u32 prev = last_idx > 0 ? decode_prefix_sum(short_offset_runs[last_idx - 1]) : 0;
    u32 total = needle - prev;
    u32 prefix_sum = 0;
    // The run's last offset is never needed: the header's prefix sum bounds it.
    for (usize i = 0; i + 1 < length; ++i) {
        prefix_sum += offsets[offset_idx];
        if (prefix_sum > total) break;
        ++offset_idx;
    }
    return offset_idx % 2 == 1;
}

// Bitset search. Mapping bytes of derived words: bit 6 inverts the
// canonical word, then bit 7 selects a right shift (set) or a left rotation
// (clear) by the low 6 bits.
inline constexpr u8 MAPPING_INVERT = 1 << 6;
inline constexpr u8 MAPPING_SHIFT_RIGHT = 1 << 7;
inline constexpr u8 MAPPING_AMOUNT = 0x3F;

template <usize M, usize I, usize W, usize D>
inline bool bitset_search(Char c, const u8 (&chunk_map)[M], const u8 (&index_chunks)[I][16],
                          const u64 (&canonical)[W], const u8 (&mapping)[D][2]) {
    u32 needle = static_cast<u32>(c);
    u32 bucket = needle / 64;
    u32 chunk_map_idx = bucket / 16;
    if (chunk_map_idx >= M) return false;
    usize idx = index_chunks[chunk_map[chunk_map_idx]][bucket % 16];
    u64 word;
    if (idx < W) {
        word = canonical[idx];
    } else {
        const u8* derivation = mapping[idx - W];
        word = canonical[derivation[0]];
        u8 how = derivation[1];
        if (how & MAPPING_INVERT) word = ~word;
        u32 amount = how & MAPPING_AMOUNT;
        word = (how & MAPPING_SHIFT_RIGHT) ? word >> amount : ::std::rotl(word, static_cast<int>(amount));
    }
    return (word >> (needle % 64)) & 1;
}

// White space by the code point's high byte: the map's bit 0 marks page
// 0x00, bit 1 page 0x20; pages 0x16 and 0x30 hold one character each.
inline bool whitespace_lookup(Char c, const u8 (&map)[256]) {
    u32 x = static_cast<u32>(c);
    switch (x >> 8) {
        case 0x00: return map[x & 0xFF] & 1;
        case 0x16: return x == 0x1680;
        case 0x20: return map[x & 0xFF] & 2;
        case 0x30: return x == 0x3000;
        default: return false;
    }
}

// The printable test of one plane. Singletons: (high byte, count) pairs in
// order of high byte, each owning `count` low bytes of non-printable code
// points. Then the normal list: alternating lengths of printable and
// non-printable runs, a length with the top bit set taking a second byte.
template <usize P, usize L, usize N>
inline bool check_plane(u16 x, const u8 (&singleton_upper)[P][2], const u8 (&singleton_lower)[L],
                        const u8 (&normal)[N]) {
    u8 upper = static_cast<u8>(x >> 8);
    u8 lower = static_cast<u8>(x & 0xFF);
    usize start = 0;
    for (usize p = 0; p < P; ++p) {
        u8 u = singleton_upper[p][0];
        usize end = start + singleton_upper[p][1];
        if (u == upper) {
            for (usize i = start; i < end; ++i)
                if (singleton_lower[i] == lower) return false;
        } else if (u > upper) {
            break;
        }
        start = end;
    }
    i32 rest = x;
    bool printable = true;
    for (usize i = 0; i < N;) {
        i32 len = normal[i++];
        if (len & 0x80) len = ((len & 0x7F) << 8) | normal[i++];
        rest -= len;
        if (rest < 0) break;
        printable = !printable;
    }
    return printable;
}

// Case conversion: ASCII directly, everything else by binary search on the
// sorted keys. A value with `multi_flag` set indexes the table of
// multi-character results.
struct CaseEntry {
    u32 key;
    u32 value;
};

template <usize E, usize X>
inline unicode_data::conversions::CaseMapping convert(Char c, const CaseEntry (&table)[E], const Char (&multi)[X][3],
                                                      u32 multi_flag, bool upper) {
    u32 x = static_cast<u32>(c);
    if (x < 0x80) {
        bool flip = upper ? (x >= 'a' && x <= 'z') : (x >= 'A' && x <= 'Z');
        return {{flip ? Char(x ^ 0x20) : c, 0, 0}};
    }
    usize lo = 0, hi = E;
    while (lo < hi) {
        usize mid = lo + (hi - lo) / 2;
        if (table[mid].key == x) {
            u32 v = table[mid].value;
            if (v & multi_flag) {
                const Char* m = multi[v & ~multi_flag];
                return {{m[0], m[1], m[2]}};
            }
            return {{Char(v), 0, 0}};
        }
        if (table[mid].key < x)
            lo = mid + 1;
        else
            hi = mid;
    }
    return {{c, 0, 0}};
}

}  // namespace quor::core::unicode::detail

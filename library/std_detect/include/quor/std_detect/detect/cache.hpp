// The process-wide cache of detected CPU features: two atomic words filled
// once, after which every query is one load and one bit test.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::std_detect::detect::cache {

/// A set of features as a 64-bit mask: bit i stands for the feature of value i.
struct Initializer {
    u64 mask = 0;

    constexpr bool test(u32 bit) const { return bit < 64 && ((mask >> bit) & 1) != 0; }
    constexpr void set(u32 bit) {
        if (bit < 64) mask |= u64(1) << bit;
    }
    constexpr void unset(u32 bit) {
        if (bit < 64) mask &= ~(u64(1) << bit);
    }
    friend constexpr bool operator==(Initializer a, Initializer b) { return a.mask == b.mask; }
};

/// Bit 63 of a cache word: the word holds a completed detection.
inline constexpr u64 INITIALIZED_BIT = u64(1) << 63;
/// How many feature bits one cache word holds (bit 63 is the marker).
inline constexpr u32 BITS_PER_WORD = 63;

/// The cache: word 0 holds features 0 to 62 in bits 0 to 62, word 1 holds
/// feature 63 and above from bit 0; a word of 0 means "not detected yet".
/// Accessed only through the __atomic builtins.
extern QUOR_API constinit u64 CACHE[2];

/// Runs the detection on this processor, stores both cache words (the mask
/// bits with bit 63 set) and returns the mask. Never fails; a race with
/// another thread stores the same values twice.
QUOR_API Initializer detect_and_initialize();

/// The cache words for a mask, as detect_and_initialize stores them.
constexpr u64 cache_word(Initializer value, usize word) {
    u64 bits = word == 0 ? value.mask & (INITIALIZED_BIT - 1) : value.mask >> BITS_PER_WORD;
    return bits | INITIALIZED_BIT;
}

/// Whether feature `bit` was detected, detecting on the first query.
inline bool test(u32 bit) {
    const usize word = bit < BITS_PER_WORD ? 0 : 1;
    const u32 shift = bit < BITS_PER_WORD ? bit : bit - BITS_PER_WORD;
    u64 cached = __atomic_load_n(&CACHE[word], __ATOMIC_RELAXED);
    if (cached == 0) [[unlikely]]
        return detect_and_initialize().test(bit);
    return ((cached >> shift) & 1) != 0;
}

}  // namespace quor::std_detect::detect::cache

// The shortest float forms on their fast path against the reference, shared
// by tools/floatcheck/shortest_check.cpp and the test suite.
//
// Without a width, {}, {:?}, {:e} and {:E} of a finite non-zero value take
// digits straight from the bits; with a width they go through
// shortest_*_parts, that is Grisu with Dragon4 behind it. A width of 1
// never pads these texts, so the two renderings must be byte for byte the
// same.
#pragma once

#include <quor/core/fmt.hpp>

namespace floatcheck {

using namespace quor;

class Sink final : public core::fmt::Write {
   public:
    core::fmt::Result write_str(Str s) override {
        for (usize i = 0; i < s.len() && len < sizeof text; ++i) text[len++] = static_cast<char>(s.as_bytes()[i]);
        return Ok();
    }
    char text[512];
    usize len = 0;
};

inline bool same(const Sink& a, const Sink& b) {
    if (a.len != b.len) return false;
    for (usize i = 0; i < a.len; ++i)
        if (a.text[i] != b.text[i]) return false;
    return true;
}

/// Which form differs (0: none; 1 {:e}, 2 {:E}, 3 {}, 4 {:?}); `all` adds
/// the three forms that lay out the same digits in other ways. On a
/// difference, fast and reference hold the two texts.
template <class F>
int compare(F v, bool all, Sink& fast, Sink& reference) {
    using namespace quor::literals;
    fast.len = reference.len = 0;
    (void)core::fmt::write(fast, "{:e}"_f, v);
    (void)core::fmt::write(reference, "{:1e}"_f, v);
    if (!same(fast, reference)) return 1;
    if (!all) return 0;
    fast.len = reference.len = 0;
    (void)core::fmt::write(fast, "{:E}"_f, v);
    (void)core::fmt::write(reference, "{:1E}"_f, v);
    if (!same(fast, reference)) return 2;
    fast.len = reference.len = 0;
    (void)core::fmt::write(fast, "{}"_f, v);
    (void)core::fmt::write(reference, "{:1}"_f, v);
    if (!same(fast, reference)) return 3;
    fast.len = reference.len = 0;
    (void)core::fmt::write(fast, "{:?}"_f, v);
    (void)core::fmt::write(reference, "{:1?}"_f, v);
    if (!same(fast, reference)) return 4;
    return 0;
}

/// Whether v (finite, positive) lies exactly halfway between two shortest
/// candidates, given the {:e} text of its shortest digits: then the upper
/// one must have been printed. Decided exactly where that can happen at
/// all (binary exponents near zero, 1e14 to 1e18); false elsewhere.
inline bool exact_tie(f64 v, const Sink& text) {
    u64 bits = __builtin_bit_cast(u64, v);
    i32 e = i32((bits >> 52) & 0x7FF) - 1075;
    u64 m = (bits & ((u64(1) << 52) - 1)) | (u64(1) << 52);
    u64 d = 0;
    i32 nd = 0, x = 0;
    usize i = 0;
    for (; i < text.len && text.text[i] != 'e'; ++i)
        if (text.text[i] != '.') d = d * 10 + u64(text.text[i] - '0'), ++nd;
    bool neg = i + 1 < text.len && text.text[i + 1] == '-';
    for (usize j = i + 1 + neg; j < text.len; ++j) x = x * 10 + (text.text[j] - '0');
    i32 t = (neg ? -x : x) - (nd - 1);  // v ≈ d · 10^t
    if (e < -12 || e > 12 || t < -6 || t > 6) return false;
    // 2v = (2d − 1) · 10^t, both sides times 2^max(0, −e) · 10^max(0, −t).
    u128 lhs = u128(2 * m), rhs = u128(2 * d - 1);
    for (i32 k = 0; k < e; ++k) lhs *= 2;
    for (i32 k = 0; k < -e; ++k) rhs *= 2;
    for (i32 k = 0; k < t; ++k) rhs *= 10;
    for (i32 k = 0; k < -t; ++k) lhs *= 10;
    return lhs == rhs;
}

/// splitmix64: the random f64 bit patterns, the i-th from a seed.
inline u64 mix(u64 z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

/// The boundary set: calls each(bits) for f64 bit patterns at the places
/// where shortest digits are hardest. n_near is how many neighbours on each
/// side of the larger landmarks.
template <class Each>
void boundary_f64(u64 n_near, Each&& each) {
    auto around = [&](u64 bits, u64 k) {
        for (u64 d = 0; d <= k; ++d) {
            each(bits + d);
            if (d && bits >= d) each(bits - d);
        }
    };
    // Every power of two (the binades' first significands, whose interval
    // is lopsided), normal and subnormal, with a few neighbours.
    for (u64 e = 1; e < 0x7FF; ++e) around(e << 52, 4);
    for (u64 b = 0; b < 52; ++b) around(u64(1) << b, 4);
    // The smallest and largest subnormals, the smallest normal, the largest
    // finite value.
    around(1, n_near);
    around((u64(1) << 52) - 1, n_near);
    around(u64(1) << 52, n_near);
    around(0x7FEFFFFFFFFFFFFFull - n_near, n_near);
    // Integers near 2^53 (the last odd integers and the first gaps of 2),
    // and the small integers.
    around(__builtin_bit_cast(u64, 9007199254740992.0), n_near);
    for (u64 i = 1; i <= n_near; ++i) each(__builtin_bit_cast(u64, f64(i)));
    // Powers of ten and their neighbours.
    f64 p = 1;
    for (int k = 0; k <= 308; ++k, p *= 10) around(__builtin_bit_cast(u64, p), 16);
    p = 1;
    for (int k = 0; k <= 323; ++k, p /= 10) around(__builtin_bit_cast(u64, p), 16);
    // Exact ties: the integers from 2^54 to 2^57, where two shortest
    // candidates can lie equally far from the value (a run at each binade).
    for (u64 e = 54; e <= 63; ++e) around(__builtin_bit_cast(u64, f64(u64(1) << e)) + n_near, n_near);
    around(__builtin_bit_cast(u64, 1e14), n_near);
    around(__builtin_bit_cast(u64, 1e15), n_near);
    around(__builtin_bit_cast(u64, 1e16), n_near);
    around(__builtin_bit_cast(u64, 1e17), n_near);
}

}  // namespace floatcheck

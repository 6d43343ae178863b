// Shortest digits straight from the bits of a float, exactly and without a
// fallback (a private header of the compiled library, inlined into the
// float text forms).
//
// The method is Ryu's (Adams 2018): the value v and the two ends of its
// rounding interval, as multiples of 2^e2, are multiplied by a 125-bit
// approximation of 10^-q (or 5^-e2 · 2^...) in which the product's floor
// is exact, giving vr, vp and vm, the three scaled down to about 17-18
// digits. Digits are then removed from the right while the interval
// [vm, vp] still holds a shorter number; the last digit of v removed
// decides the rounding.
//
// The digits are those Dragon4 (and Grisu, when it succeeds) chooses: the
// fewest that lie inside the interval and of those the closest to v; of
// two exactly as close the upper one. Ties upwards mean that whether v is
// exactly a number of the removed digits never matters, only whether the
// lower end is (when it belongs to the interval).
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::core::num::flt2dec::strategy::shortest {

/// 5^i to 125 significant bits, truncated (i < 326), and
/// ceil(2^(bitlen(5^i) − 1 + 125) / 5^i) (i < 292); low halves first.
extern const u64 POW5[326][2];
extern const u64 POW5_INV[292][2];

inline constexpr i32 POW5_BITS = 125;

/// ceil(log2 5^e) for 1 ≤ e ≤ 3528, and 1 for e = 0 (the bit length of 5^e).
inline i32 pow5bits(i32 e) { return i32((u32(e) * 1217359u) >> 19) + 1; }
/// floor(log10 2^e) for 0 ≤ e ≤ 1650.
inline u32 log10_pow2(i32 e) { return (u32(e) * 78913u) >> 18; }
/// floor(log10 5^e) for 0 ≤ e ≤ 2620.
inline u32 log10_pow5(i32 e) { return (u32(e) * 732923u) >> 20; }

/// floor(m · mul / 2^j) for a 125-bit mul and m below 2^56. j − 64 lies
/// in [54, 61] for every exponent of f32 and f64 (checked by
/// tools/gen_flt2dec_tables.py), so the 128-bit shift is a double-word one.
inline u64 mul_shift(u64 m, const u64 mul[2], i32 j) {
    u128 lo = u128(m) * mul[0];
    u128 hi = u128(m) * mul[1];
    u128 t = (lo >> 64) + hi;
    unsigned s = unsigned(j - 64);
    return (static_cast<u64>(t >> 64) << (64 - s)) | (static_cast<u64>(t) >> s);
}

/// Whether 5^p divides x (x > 0).
inline bool multiple_of_pow5(u64 x, u32 p) {
    u32 n = 0;
    // x · inverse of 5 is at most (2^64 − 1) / 5 exactly when 5 divides x.
    while (x * 0xCCCCCCCCCCCCCCCDull <= 0x3333333333333333ull) {
        x *= 0xCCCCCCCCCCCCCCCDull;
        ++n;
    }
    return n >= p;
}

/// The shortest digits of the finite non-zero value m2 · 2^e2 (m2 the
/// integer significand, below 2^54), as the number `digits` and the
/// exponent of its last digit: v ≈ digits · 10^exp10. `symmetric` is false
/// only for the smallest significand of a normal binade (the lower
/// neighbour twice as close), `inclusive` when the interval's ends read
/// back as v (m2 even).
struct Decimal {
    u64 digits;
    i32 exp10;
};

/// Takes K digits off vr, vp and vm when vp and vm still differ without
/// them; round_up then tells whether the digits taken off vr were at least
/// half a unit of the new last digit (exactly half rounds up).
template <u32 K>
[[gnu::always_inline]] inline bool remove(u64& vr, u64& vp, u64& vm, bool& round_up) {
    constexpr u64 p = [] {
        u64 x = 1;
        for (u32 i = 0; i < K; ++i) x *= 10;
        return x;
    }();
    u64 p_hi = vp / p, m_hi = vm / p;
    if (p_hi <= m_hi) return false;
    u64 r_hi = vr / p;
    round_up = vr - r_hi * p >= p / 2;
    vr = r_hi;
    vp = p_hi;
    vm = m_hi;
    return true;
}

[[gnu::always_inline]] inline Decimal shortest(u64 m2, i32 e2, bool symmetric, bool inclusive) {
    // The value and the ends of its interval as multiples of 2^e2 / 4.
    e2 -= 2;
    u64 mv = 4 * m2;
    u32 mm_shift = symmetric;
    u64 vr, vp, vm;
    i32 e10;
    bool vm_exact = false;  // vm is the lower end itself, not its floor
    if (e2 >= 0) {
        // v · 2^e2 / 10^q with q one short of the digits of 2^e2, so that
        // at least one digit is left to remove and round on.
        u32 q = log10_pow2(e2) - (e2 > 3);
        e10 = i32(q);
        i32 j = -e2 + i32(q) + POW5_BITS + pow5bits(i32(q)) - 1;
        const u64* mul = POW5_INV[q];
        vr = mul_shift(mv, mul, j);
        vp = mul_shift(mv + 2, mul, j);
        vm = mul_shift(mv - 1 - mm_shift, mul, j);
        if (q <= 24) {
            // Only here can an end be a multiple of 10^q (5^25 > 2^56 > mv + 2).
            if (mv % 5 == 0) {
                // v itself is then such a multiple and neither end is.
            } else if (inclusive) {
                vm_exact = multiple_of_pow5(mv - 1 - mm_shift, q);
            } else {
                vp -= multiple_of_pow5(mv + 2, q);  // the upper end is out
            }
        }
    } else {
        u32 q = log10_pow5(-e2) - (-e2 > 1);
        e10 = i32(q) + e2;
        i32 i = -e2 - i32(q);
        i32 j = i32(q) - (pow5bits(i) - POW5_BITS);
        const u64* mul = POW5[i];
        vr = mul_shift(mv, mul, j);
        vp = mul_shift(mv + 2, mul, j);
        vm = mul_shift(mv - 1 - mm_shift, mul, j);
        if (q <= 1) {
            // The ends are multiples of 10^q when they have q factors of
            // two: mv + 2 always has one, mv − 1 − mm_shift one or none.
            if (inclusive)
                vm_exact = mm_shift == 1;
            else
                --vp;
        }
    }

    i32 removed = 0;
    u64 output;
    if (vm_exact) [[unlikely]] {
        // The lower end belongs to the interval: it may be the answer, even
        // with trailing zeros to take off beyond where vp and vm part.
        bool round_up = false;
        for (;;) {
            u64 vp10 = vp / 10, vm10 = vm / 10;
            if (vp10 <= vm10) break;
            vm_exact &= vm - vm10 * 10 == 0;
            u64 vr10 = vr / 10;
            round_up = vr - vr10 * 10 >= 5;
            vr = vr10;
            vp = vp10;
            vm = vm10;
            ++removed;
        }
        if (vm_exact) {
            for (;;) {
                u64 vm10 = vm / 10;
                if (vm - vm10 * 10 != 0) break;
                u64 vr10 = vr / 10;
                round_up = vr - vr10 * 10 >= 5;
                vr = vr10;
                vp /= 10;
                vm = vm10;
                ++removed;
            }
        }
        output = vr + ((vr == vm && !vm_exact) || round_up);
    } else {
        // vm lies below the interval: where vr comes down to it, the answer
        // is one up. Digits go in blocks: whether vp and vm still part
        // after removing r digits only gets less likely as r grows, so the
        // largest r is found by trying 8, 4, 2 and 1 in turn. Random bits
        // mostly keep 16 or 17 digits, everyday numbers few: the first
        // tests tell them apart.
        bool round_up = false;
        if (remove<2>(vr, vp, vm, round_up)) {
            removed = 2;
            if (remove<1>(vr, vp, vm, round_up)) {
                removed = 3;
                if (remove<8>(vr, vp, vm, round_up)) removed += 8;
                if (remove<4>(vr, vp, vm, round_up)) removed += 4;
                if (remove<2>(vr, vp, vm, round_up)) removed += 2;
                while (remove<1>(vr, vp, vm, round_up)) ++removed;
            }
        } else {
            removed = remove<1>(vr, vp, vm, round_up);
        }
        output = vr + (vr == vm || round_up);
    }
    return Decimal{output, e10 + removed};
}

/// shortest() on the bits of an f64.
[[gnu::always_inline]] inline Decimal shortest_f64(u64 bits) {
    u64 fraction = bits & ((u64(1) << 52) - 1);
    u32 biased = static_cast<u32>(bits >> 52) & 0x7FF;
    if (biased == 0) return shortest(fraction, 1 - 1075, true, (fraction & 1) == 0);
    u64 m = fraction | (u64(1) << 52);
    return shortest(m, i32(biased) - 1075, fraction != 0, (m & 1) == 0);
}

/// shortest() on the bits of an f32.
[[gnu::always_inline]] inline Decimal shortest_f32(u32 bits) {
    u64 fraction = bits & ((u32(1) << 23) - 1);
    u32 biased = (bits >> 23) & 0xFF;
    if (biased == 0) return shortest(fraction, 1 - 150, true, (fraction & 1) == 0);
    u64 m = fraction | (u64(1) << 23);
    return shortest(m, i32(biased) - 150, fraction != 0, (m & 1) == 0);
}

}  // namespace quor::core::num::flt2dec::strategy::shortest

// Grisu shortest and exact digit generation with self-verification
// (Loitsch, "Printing Floating-Point Numbers Quickly and Accurately with
// Integers", 2010), each falling back to Dragon4 when it cannot prove the
// answer.
#include <quor/core/num/flt2dec/strategy/dragon.hpp>
#include <quor/core/num/flt2dec/strategy/grisu.hpp>

#include <quor/core/num/flt2dec.hpp>

#include "../shortest_impl.hpp"

namespace quor::core::num::flt2dec::strategy::grisu {

using diy_float::Fp;
using decoder::Decoded;

CachedPower cached_power(i16 alpha, i16 gamma) {
    (void)alpha;
    // The entries' exponents rise almost linearly with the index (8 decimal
    // exponents ≈ 26.6 binary ones), so the index follows from gamma.
    constexpr i32 range = i32(CACHED_POW10_LAST_E) - i32(CACHED_POW10_FIRST_E);
    i32 idx = ((i32(gamma) - i32(CACHED_POW10_FIRST_E)) * 80) / range;
    const CachedPow10& c = CACHED_POW10[idx];
    return CachedPower{c.k, Fp{c.f, c.e}};
}

Pow10 max_pow10_no_more_than(u32 x) {
    constexpr u32 X9 = 1000000000, X8 = 100000000, X7 = 10000000, X6 = 1000000, X5 = 100000, X4 = 10000,
                  X3 = 1000, X2 = 100, X1 = 10;
    if (x < X4) {
        if (x < X2) return x < X1 ? Pow10{0, 1} : Pow10{1, X1};
        return x < X3 ? Pow10{2, X2} : Pow10{3, X3};
    }
    if (x < X6) return x < X5 ? Pow10{4, X4} : Pow10{5, X5};
    if (x < X8) return x < X7 ? Pow10{6, X6} : Pow10{7, X7};
    return x < X9 ? Pow10{8, X8} : Pow10{9, X9};
}

namespace {

[[noreturn]] QUOR_COLD void assertion(panicking::StaticStr text) { panicking::panic(text); }

// Decides the rounding of exact digits from the remainder (below ten_kappa)
// and the error bound ulp, or gives up when the error straddles the midpoint.
Option<Digits> possibly_round(Slice<u8> buf, usize len, i16 exp, i16 limit, u64 remainder, u64 ten_kappa, u64 ulp) {
    if (ulp >= ten_kappa) return {};
    if (ten_kappa - ulp <= ulp) return {};
    // Even remainder + ulp stays below the midpoint: round down.
    if (ten_kappa - remainder > remainder && ten_kappa - 2 * remainder >= 2 * ulp)
        return Digits{Bytes(buf.as_ptr(), len), exp};
    // Even remainder − ulp stays above the midpoint: round up.
    if (remainder > ulp && ten_kappa - (remainder - ulp) <= remainder - ulp) {
        Option<u8> c = round_up(Slice<u8>(buf.as_ptr(), len));
        if (c.is_some()) {
            exp += 1;
            if (exp > limit && len < buf.len()) buf.as_ptr()[len++] = *c;
        }
        return Digits{Bytes(buf.as_ptr(), len), exp};
    }
    return {};
}

}  // namespace

Option<Digits> format_shortest_opt(const Decoded& d, Slice<u8> buf) {
    if (!(d.mant > 0)) assertion("assertion failed: d.mant > 0");
    if (!(d.minus > 0)) assertion("assertion failed: d.minus > 0");
    if (!(d.plus > 0)) assertion("assertion failed: d.plus > 0");
    if (d.mant + d.plus < d.mant) assertion("assertion failed: d.mant.checked_add(d.plus).is_some()");
    if (d.mant < d.minus) assertion("assertion failed: d.mant.checked_sub(d.minus).is_some()");
    if (buf.len() < MAX_SIG_DIGITS) assertion("assertion failed: buf.len() >= MAX_SIG_DIGITS");
    if (!(d.mant + d.plus < (u64(1) << 61))) assertion("assertion failed: d.mant + d.plus < (1 << 61)");

    detail::Shortest s = detail::shortest(d.mant, d.minus, d.plus, d.exp);
    // More than 17 digits can only come from a significand wider than any
    // float's: leave those to the exact method.
    if (s.len == 0 || s.len > MAX_SIG_DIGITS) return {};
    u8 text[17];
    detail::write17(text, s.digits);
    u8* out = buf.as_ptr();
    for (u32 i = 0; i < s.len; ++i) out[i] = text[17 - s.len + i];
    return Digits{Bytes(out, s.len), s.exp};
}

Digits format_shortest(const Decoded& d, Slice<u8> buf) {
    Option<Digits> r = format_shortest_opt(d, buf);
    if (r.is_some()) return *r;
    return dragon::format_shortest(d, buf);
}

Option<Digits> format_exact_opt(const Decoded& d, Slice<u8> buf, i16 limit) {
    if (!(d.mant > 0)) assertion("assertion failed: d.mant > 0");
    if (!(d.mant < (u64(1) << 61))) assertion("assertion failed: d.mant < (1 << 61)");
    if (buf.is_empty()) assertion("assertion failed: !buf.is_empty()");

    Fp v = Fp{d.mant, d.exp}.normalize();
    CachedPower cp = cached_power(ALPHA - v.e - 64, GAMMA - v.e - 64);
    v = v.mul(cp.pow);

    unsigned e = static_cast<unsigned>(-v.e);
    u64 mask = (u64(1) << e) - 1;
    u32 vint = static_cast<u32>(v.f >> e);
    u64 vfrac = v.f & mask;

    // The scaled value is off by at most one unit (the rounded product).
    u64 err = 1;
    Pow10 mp = max_pow10_no_more_than(vint);
    i16 exp = static_cast<i16>(mp.kappa - cp.k + 1);

    usize len;
    if (exp <= limit) {
        // Not even the first digit is wanted: only the rounding of the
        // whole value at position exp is left to decide.
        return possibly_round(buf, 0, exp, limit, v.f / 10, u64(mp.ten_kappa) << e, err << e);
    }
    if (usize(exp - limit) < buf.len())
        len = usize(exp - limit);
    else
        len = buf.len();

    u8* out = buf.as_ptr();
    usize i = 0;
    u32 ten_kappa = mp.ten_kappa;
    u32 remainder = vint;
    for (;;) {
        u32 q = remainder / ten_kappa;
        u32 r = remainder % ten_kappa;
        out[i++] = static_cast<u8>('0' + q);
        if (i == len) {
            u64 vrem = (u64(r) << e) + vfrac;
            return possibly_round(buf, len, exp, limit, vrem, u64(ten_kappa) << e, err << e);
        }
        if (i > mp.kappa) break;
        ten_kappa /= 10;
        remainder = r;
    }
    // Fraction digits, as long as the accumulated error leaves room to
    // decide the rounding.
    u64 rem = vfrac;
    u64 maxerr = u64(1) << (e - 1);
    while (err < maxerr) {
        rem *= 10;
        err *= 10;
        u64 q = rem >> e;
        u64 r = rem & mask;
        out[i++] = static_cast<u8>('0' + q);
        if (i == len) return possibly_round(buf, len, exp, limit, r, u64(1) << e, err);
        rem = r;
    }
    return {};
}

Digits format_exact(const Decoded& d, Slice<u8> buf, i16 limit) {
    Option<Digits> r = format_exact_opt(d, buf, limit);
    if (r.is_some()) return *r;
    return dragon::format_exact(d, buf, limit);
}

}  // namespace quor::core::num::flt2dec::strategy::grisu

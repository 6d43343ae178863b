// Digit generation and layout: Grisu against Dragon4, the layout helpers,
// the decoder and the preconditions.
#include "harness.hpp"

#include <string.h>

#include <quor/core/num/flt2dec.hpp>

// The weeding shortcut of the compiled library (a private header).
#include "../../../library/core/src/num/flt2dec/shortest_impl.hpp"

using namespace quor;
using namespace quor::test;
namespace flt2dec = quor::core::num::flt2dec;
using flt2dec::Digits;
using flt2dec::decoder::Decoded;
using flt2dec::decoder::FullDecoded;
using core::num::fmt::Formatted;
using core::num::fmt::Part;
namespace grisu = flt2dec::strategy::grisu;
namespace dragon = flt2dec::strategy::dragon;

namespace {

u64 rng = 0xD1B54A32D192ED03ull;
u64 next() {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return rng;
}

Str digits_str(Digits d) { return Str::from_utf8_unchecked(d.digits); }

Str text(Slice<const Part> parts) {
    static char buf[2048];
    Option<usize> n = Formatted{"", parts}.write(Slice<u8>(reinterpret_cast<u8*>(buf), sizeof buf));
    return Str::from_utf8_unchecked(buf, n.unwrap_or(0));
}

Decoded finite(f64 v) { return flt2dec::decoder::decode_float(v).decoded.finite; }

}  // namespace

// Where Grisu proves an answer it must be Dragon4's; it must also prove
// most of them.
TEST(flt2dec, grisu_agrees_with_dragon) {
    usize shortest_given_up = 0, exact_given_up = 0;
    for (int i = 0; i < 20000; ++i) {
        u64 b = next() & 0x7FFFFFFFFFFFFFFFull;
        if ((b >> 52) == 0x7FF || b == 0) continue;
        Decoded d = finite(__builtin_bit_cast(f64, b));
        u8 g[1024], r[1024];
        Option<Digits> gs = grisu::format_shortest_opt(d, Slice<u8>(g, 17));
        Digits ds = dragon::format_shortest(d, Slice<u8>(r, 17));
        if (gs.is_some()) {
            EXPECT_EQ(digits_str(*gs), digits_str(ds));
            EXPECT_EQ(gs->exp, ds.exp);
        } else {
            ++shortest_given_up;
        }
        usize len = 1 + usize(next() % 17);  // beyond that, 64 bits cannot decide
        i16 limit = i16(i64(next() % 700) - 350);
        Option<Digits> ge = grisu::format_exact_opt(d, Slice<u8>(g, len), limit);
        Digits de = dragon::format_exact(d, Slice<u8>(r, len), limit);
        if (ge.is_some()) {
            EXPECT_EQ(digits_str(*ge), digits_str(de));
            EXPECT_EQ(ge->exp, de.exp);
        } else {
            ++exact_given_up;
        }
    }
    EXPECT_TRUE(shortest_given_up < 200);
    // Exact mode allows a whole unit of error when it stops inside the
    // integer part of the scaled value, so it gives up more often there.
    EXPECT_TRUE(exact_given_up < 2000);
}

namespace {

using core::num::diy_float::Fp;

// Grisu shortest as the algorithm states it, a digit at a time with the
// weeding loop: the model that the library's search for the stopping digit
// must agree with. Writes into a buffer large enough for any input.
bool model_shortest(const Decoded& d, u8* out, usize& len, i16& exp) {
    Fp plus = Fp{d.mant + d.plus, d.exp}.normalize();
    Fp minus = Fp{d.mant - d.minus, d.exp}.normalize_to(plus.e);
    Fp v = Fp{d.mant, d.exp}.normalize_to(plus.e);
    auto cp = grisu::cached_power(i16(grisu::ALPHA - plus.e - 64), i16(grisu::GAMMA - plus.e - 64));
    plus = plus.mul(cp.pow);
    minus = minus.mul(cp.pow);
    v = v.mul(cp.pow);
    u64 plus1 = plus.f + 1, minus1 = minus.f - 1;
    unsigned e = unsigned(-plus.e);
    u64 mask = (u64(1) << e) - 1;
    u32 plus1int = u32(plus1 >> e);
    u64 plus1frac = plus1 & mask;
    auto mp = grisu::max_pow10_no_more_than(plus1int);
    exp = i16(mp.kappa - cp.k + 1);
    u64 delta1 = plus1 - minus1;
    auto weed = [&](usize n, u64 rem, u64 threshold, u64 plus1v, u64 ten_kappa, u64 ulp) {
        u64 up = plus1v - ulp, down = plus1v + ulp, w = rem;
        while (w < up && threshold - w >= ten_kappa && (w + ten_kappa < up || up - w >= w + ten_kappa - up)) {
            out[n - 1] -= 1;
            w += ten_kappa;
        }
        if (w < down && threshold - w >= ten_kappa && (w + ten_kappa < down || down - w >= w + ten_kappa - down))
            return false;
        len = n;
        return 2 * ulp <= w && w <= threshold - 4 * ulp;
    };
    usize i = 0;
    u32 ten_kappa = mp.ten_kappa, rem = plus1int;
    for (;;) {
        out[i++] = u8('0' + rem / ten_kappa);
        u32 r = rem % ten_kappa;
        u64 plus1rem = (u64(r) << e) + plus1frac;
        if (plus1rem < delta1) return weed(i, plus1rem, delta1, plus1 - v.f, u64(ten_kappa) << e, 1);
        if (i > mp.kappa) break;
        ten_kappa /= 10;
        rem = r;
    }
    u64 frac = plus1frac, threshold = delta1 & mask, ulp = 1;
    for (;;) {
        frac *= 10;
        threshold *= 10;
        ulp *= 10;
        out[i++] = u8('0' + (frac >> e));
        frac &= mask;
        if (frac < threshold) return weed(i, frac, threshold, (plus1 - v.f) * ulp, u64(1) << e, ulp);
    }
}

// The library's answer must be the model's, or nothing when the model needs
// more than the 17 digits of a buffer (only significands wider than any
// float's can).
void check_against_model(const Decoded& d) {
    u8 model[64], lib[17];
    usize len = 0;
    i16 exp = 0;
    bool ok = model_shortest(d, model, len, exp);
    Option<Digits> r = grisu::format_shortest_opt(d, Slice<u8>(lib));
    if (ok && len <= 17) {
        ASSERT_TRUE(r.is_some());
        EXPECT_EQ(digits_str(*r), Str::from_utf8_unchecked(reinterpret_cast<const char*>(model), len));
        EXPECT_EQ(r->exp, exp);
    } else {
        EXPECT_TRUE(r.is_none());
    }
}

}  // namespace

// Every kind of stop: integer and fraction digits, trailing zeros, wide
// intervals (f32, subnormals), asymmetric ones, and significands of every
// width up to 2^56.
TEST(flt2dec, grisu_shortest_matches_the_digit_loop) {
    for (int i = 0; i < 60000; ++i) {
        u64 b = next();
        if (((b >> 52) & 0x7FF) != 0x7FF && (b << 1) != 0) check_against_model(finite(__builtin_bit_cast(f64, b)));
        u32 w = u32(b >> 32);
        if (((w >> 23) & 0xFF) != 0xFF && (w << 1) != 0)
            check_against_model(flt2dec::decoder::decode_float(__builtin_bit_cast(f32, w)).decoded.finite);
        // Short decimals: few digits, stops anywhere in the integer part.
        f64 dec = f64(next() % 100000) * (i % 2 ? 1e-3 : 1e3) + 1;
        check_against_model(finite(dec));
        u64 mant = (next() >> (8 + next() % 54)) | 4;
        u64 minus = 1 + next() % 3, plus = 1 + next() % 3;
        check_against_model(Decoded{mant, minus, plus, i16(i64(next() % 2000) - 1040), (mant & 1) == 0});
    }
}

// The weeding of a last fraction digit counts its steps with shifts; the
// exact ties between the distances it compares lie far too sparse among
// floats to be met, so it is checked against the loop on small units,
// where they are common.
TEST(flt2dec, grisu_weeding_shortcut_matches_the_loop) {
    for (int i = 0; i < 200000; ++i) {
        unsigned e = 2 + unsigned(next() % 8);
        u64 one = u64(1) << e;
        u64 ulp = 1 + next() % 4;
        u64 threshold = 4 * ulp + next() % (10 * one - 4 * ulp);
        u64 remainder = next() % threshold;
        u64 plus1v = ulp + next() % (threshold - ulp + 1);
        u64 up = plus1v - ulp, down = plus1v + ulp, w = remainder;
        i32 steps = 0;
        while (w < up && threshold - w >= one && (w + one < up || up - w >= w + one - up)) {
            ++steps;
            w += one;
        }
        bool ambiguous = w < down && threshold - w >= one && (w + one < down || down - w >= w + one - down);
        i32 model = !ambiguous && 2 * ulp <= w && w <= threshold - 4 * ulp ? steps : -1;
        EXPECT_EQ(grisu::detail::weed_fraction(remainder, threshold, plus1v, e, ulp), model);
    }
}

TEST(flt2dec, shortest_and_exact_digits) {
    struct Case { f64 v; Str digits; i16 exp; };
    const Case shortest[] = {{1.0, "1", 1}, {0.1, "1", 0}, {123.456, "123456", 3}, {5e-324, "5", -323},
                             {1.7976931348623157e308, "17976931348623157", 309}, {1e23, "1", 24},
                             {9007199254740993.0, "9007199254740992", 16}, {0.3, "3", 0}};
    for (const Case& c : shortest) {
        u8 buf[17];
        Digits d = grisu::format_shortest(finite(c.v), Slice<u8>(buf));
        EXPECT_EQ(digits_str(d), c.digits);
        EXPECT_EQ(d.exp, c.exp);
    }
    u8 buf[40];
    // 0.1 is 0.1000000000000000055511151231257827...
    Digits d = grisu::format_exact(finite(0.1), Slice<u8>(buf, 20), i16(-32768));
    EXPECT_EQ(digits_str(d), "10000000000000000555"_s);
    d = dragon::format_exact(finite(0.1), Slice<u8>(buf, 20), i16(-32768));
    EXPECT_EQ(digits_str(d), "10000000000000000555"_s);
    // Rounding into a new leading digit: 9.5 to one digit is 1e1.
    d = grisu::format_exact(finite(9.5), Slice<u8>(buf, 1), i16(-32768));
    EXPECT_EQ(digits_str(d), "1"_s);
    EXPECT_EQ(d.exp, i16(2));
    // A limit above the value leaves no digit but may round up to one.
    d = dragon::format_exact(finite(0.6), Slice<u8>(buf, 10), 0);
    EXPECT_EQ(digits_str(d), "1"_s);
    EXPECT_EQ(d.exp, i16(1));
    d = dragon::format_exact(finite(0.4), Slice<u8>(buf, 10), 0);
    EXPECT_EQ(d.digits.len(), usize(0));
    d = dragon::format_exact(finite(0.5), Slice<u8>(buf, 10), 0);  // a tie, to even (zero)
    EXPECT_EQ(d.digits.len(), usize(0));
}

TEST(flt2dec, round_up) {
    struct Case { Str in; Str out; Option<u8> carry; };
    const Case cases[] = {{"129", "130", {}}, {"999", "100", u8('0')}, {"9", "1", u8('0')}, {"", "", u8('1')},
                          {"1999", "2000", {}}, {"0", "1", {}}};
    for (const Case& c : cases) {
        u8 buf[8];
        for (usize i = 0; i < c.in.len(); ++i) buf[i] = u8(c.in.as_ptr()[i]);
        Option<u8> carry = flt2dec::round_up(Slice<u8>(buf, c.in.len()));
        EXPECT_EQ(Str::from_utf8_unchecked(reinterpret_cast<const char*>(buf), c.in.len()), c.out);
        EXPECT_EQ(carry, c.carry);
    }
}

TEST(flt2dec, layout) {
    Part parts[6];
    auto dec = [&](Str d, i16 exp, usize frac) {
        return text(flt2dec::digits_to_dec_str(d.as_bytes(), exp, frac, Slice<Part>(parts)));
    };
    auto exp = [&](Str d, i16 k, usize min, bool upper) {
        return text(flt2dec::digits_to_exp_str(d.as_bytes(), k, min, upper, Slice<Part>(parts)));
    };
    EXPECT_EQ(dec("123", -2, 0), "0.00123"_s);
    EXPECT_EQ(dec("123", -2, 7), "0.0012300"_s);
    EXPECT_EQ(dec("123", 0, 2), "0.123"_s);
    EXPECT_EQ(dec("123", 1, 0), "1.23"_s);
    EXPECT_EQ(dec("123", 2, 4), "12.3000"_s);
    EXPECT_EQ(dec("123", 3, 0), "123"_s);
    EXPECT_EQ(dec("123", 5, 2), "12300.00"_s);
    EXPECT_EQ(exp("123", 3, 0, false), "1.23e2"_s);
    EXPECT_EQ(exp("1", 1, 0, false), "1e0"_s);
    EXPECT_EQ(exp("1", 1, 3, true), "1.00E0"_s);
    EXPECT_EQ(exp("15", -4, 5, false), "1.5000e-5"_s);
    EXPECT_EQ(exp("5", -323, 0, false), "5e-324"_s);
    EXPECT_EQ(flt2dec::estimate_max_buf_len(-1075), usize(21 + (12 * 1075) / 16));
    EXPECT_EQ(flt2dec::estimate_max_buf_len(971), usize(21 + (5 * 971) / 16));
}

// The estimate never exceeds the decimal exponent and is at most one below.
TEST(flt2dec, estimate_scaling_factor) {
    for (int i = 0; i < 5000; ++i) {
        u64 b = next() & 0x7FEFFFFFFFFFFFFFull;
        if (b == 0) continue;
        Decoded d = finite(__builtin_bit_cast(f64, b));
        i16 k = flt2dec::estimator::estimate_scaling_factor(d.mant, d.exp);
        u8 buf[17];
        // The exact exponent: 10^(e−1) ≤ v < 10^e, from Dragon's one-digit result.
        Digits one = dragon::format_exact(d, Slice<u8>(buf, 17), i16(-32768));
        EXPECT_TRUE(k <= one.exp && k >= one.exp - 1);
    }
}

TEST(flt2dec, decode_and_sign) {
    using flt2dec::decoder::decode_float;
    auto one = decode_float(1.0);
    EXPECT_FALSE(one.negative);
    EXPECT_TRUE(one.decoded.kind == FullDecoded::Finite);
    // The smallest significand of a binade: the lower neighbour is closer.
    EXPECT_TRUE(one.decoded.finite == (Decoded{u64(1) << 54, 1, 2, -54, true}));
    EXPECT_TRUE(decode_float(1.5).decoded.finite == (Decoded{u64(3) << 52, 1, 1, -53, true}));
    EXPECT_TRUE(decode_float(5e-324).decoded.finite == (Decoded{2, 1, 1, -1075, false}));
    EXPECT_TRUE(decode_float(1e-45f).decoded.finite == (Decoded{2, 1, 1, -150, false}));
    EXPECT_TRUE(decode_float(-0.0).negative);
    EXPECT_TRUE(decode_float(-0.0).decoded.kind == FullDecoded::Zero);
    EXPECT_TRUE(decode_float(__builtin_inf()).decoded.kind == FullDecoded::Infinite);
    EXPECT_TRUE(decode_float(__builtin_nanf("")).decoded.kind == FullDecoded::Nan);
    using flt2dec::Sign;
    FullDecoded nan{FullDecoded::Nan, {}}, zero{FullDecoded::Zero, {}};
    EXPECT_EQ(flt2dec::determine_sign(Sign::MinusPlus, nan, true), ""_s);
    EXPECT_EQ(flt2dec::determine_sign(Sign::Minus, zero, true), "-"_s);
    EXPECT_EQ(flt2dec::determine_sign(Sign::Minus, zero, false), ""_s);
    EXPECT_EQ(flt2dec::determine_sign(Sign::MinusPlus, zero, false), "+"_s);
    EXPECT_EQ(core::num::flt2dec::decoder::DecodableFloat<f64>::min_pos_norm_value(), 2.2250738585072014e-308);
}

TEST(flt2dec, cached_powers_cover_the_range) {
    // For every exponent the scaled value can have, the chosen power brings
    // it into [ALPHA, GAMMA].
    for (i32 e = -1137; e <= 960; ++e) {
        auto cp = grisu::cached_power(i16(grisu::ALPHA - e - 64), i16(grisu::GAMMA - e - 64));
        i32 scaled = e + cp.pow.e + 64;
        EXPECT_TRUE(scaled >= grisu::ALPHA && scaled <= grisu::GAMMA);
    }
    EXPECT_EQ(grisu::max_pow10_no_more_than(1).kappa, u8(0));
    EXPECT_EQ(grisu::max_pow10_no_more_than(999999999).ten_kappa, u32(100000000));
    EXPECT_EQ(grisu::max_pow10_no_more_than(4294967295u).kappa, u8(9));
}

namespace {
void shortest_with_short_buffer() {
    u8 buf[16];
    (void)grisu::format_shortest(finite(1.0), Slice<u8>(buf));
}
void exact_with_zero_digits() {
    u8 buf[4];
    Part parts[6];
    (void)flt2dec::exact_exp_parts(1.0, flt2dec::Sign::Minus, 0, false, Slice<u8>(buf), Slice<Part>(parts));
}
void fixed_with_few_parts() {
    u8 buf[17];
    Part parts[3];
    (void)flt2dec::shortest_fixed_parts(1.0, flt2dec::Sign::Minus, 0, Slice<u8>(buf), Slice<Part>(parts));
}
void exp_with_reversed_bounds() {
    u8 buf[17];
    Part parts[6];
    (void)flt2dec::shortest_exp_parts(1.0, flt2dec::Sign::Minus, 1, 0, false, Slice<u8>(buf), Slice<Part>(parts));
}
void grisu_with_zero_mant() {
    u8 buf[17];
    (void)grisu::format_shortest_opt(Decoded{0, 1, 1, 0, true}, Slice<u8>(buf));
}
}  // namespace

TEST(flt2dec, preconditions_panic) {
    EXPECT_PANIC(shortest_with_short_buffer(), "assertion failed: buf.len() >= MAX_SIG_DIGITS");
    EXPECT_PANIC(exact_with_zero_digits(), "assertion failed: ndigits > 0");
    EXPECT_PANIC(fixed_with_few_parts(), "assertion failed: parts.len() >= 4");
    EXPECT_PANIC(exp_with_reversed_bounds(), "assertion failed: dec_bounds.0 <= dec_bounds.1");
    EXPECT_PANIC(grisu_with_zero_mant(), "assertion failed: d.mant > 0");
}

// Between 2^50 and 2^51 the spacing of doubles is 1/4, so n + 1/4 and n + 3/4
// lie exactly halfway between two shortest candidates (n.2 and n.3, n.7 and
// n.8). Grisu cannot decide a tie and hands it to Dragon4, which rounds the
// last digit up.
TEST(flt2dec, shortest_ties_decided_by_dragon) {
    const u64 base = u64(1) << 50;
    const u64 offsets[] = {0, 1, 2, 9, 10, 99, 12345, (u64(1) << 49) + 7, (u64(1) << 50) - 1};
    for (u64 m : offsets) {
        for (int quarter : {1, 3}) {
            const u64 n = base + m;
            const f64 v = f64(n) + quarter * 0.25;
            Decoded d = finite(v);
            u8 g[17], r[17];
            EXPECT_TRUE(grisu::format_shortest_opt(d, Slice<u8>(g, 17)).is_none());
            Digits ds = dragon::format_shortest(d, Slice<u8>(r, 17));
            // render's text lasts until the next render: keep copies.
            const Str rendered = render("{}.{}"_f, n, quarter == 1 ? 3 : 8);
            char want_text[24], want_digits[17];
            memcpy(want_text, rendered.as_ptr(), 18);
            memcpy(want_digits, want_text, 16);
            want_digits[16] = want_text[17];
            const Str want = Str::from_utf8_unchecked(want_text, 18);
            EXPECT_EQ(digits_str(ds), Str::from_utf8_unchecked(want_digits, 17));
            EXPECT_EQ(ds.exp, i16(16));
            u8 full[17];
            EXPECT_EQ(digits_str(grisu::format_shortest(d, Slice<u8>(full, 17))), Str::from_utf8_unchecked(want_digits, 17));
            const Str shown = render("{}"_f, v);
            EXPECT_EQ(shown, want);
        }
    }
    EXPECT_EQ(render("{}"_f, 1125899906842624.25), "1125899906842624.3"_s);
    EXPECT_EQ(render("{:e}"_f, 1125899906842624.75), "1.1258999068426248e15"_s);
}

// Shortest float formatting, swept: every output reads back as the same
// value, and no text with one digit fewer does.
#include "harness.hpp"

#include <quor/core/num/dec2flt.hpp>

using namespace quor;
using namespace quor::test;

namespace {

// The text of a float's shortest form must parse back to the same
// bits, and no text with one digit fewer may: both neighbours at that
// length (rounded down and up) must read as other values.
template <class F, class Bits>
bool shortest_is_shortest_and_round_trips(Bits bits) {
    F v = __builtin_bit_cast(F, bits);
    Str s = render("{:e}"_f, v);
    auto back = s.parse<F>();
    if (back.is_err() || __builtin_bit_cast(Bits, back.value()) != bits) return false;
    // Split "d.ddde-x" into digits and exponent.
    char digits[32];
    usize n = 0, i = 0;
    const char* p = s.as_ptr();
    if (p[i] == '-') ++i;
    for (; p[i] != 'e'; ++i)
        if (p[i] != '.') digits[n++] = p[i];
    i32 exp = 0;
    bool neg = p[i + 1] == '-';
    for (usize j = i + (neg ? 2 : 1); j < s.len(); ++j) exp = exp * 10 + (p[j] - '0');
    if (neg) exp = -exp;
    if (n == 1) return true;
    // Candidates with n − 1 digits: truncated, and truncated plus one unit.
    u64 m = 0;
    for (usize k = 0; k + 1 < n; ++k) m = m * 10 + u64(digits[k] - '0');
    for (u64 c : {m, m + 1}) {
        char buf[48];
        usize len = 0;
        char tmp[24];
        usize t = 0;
        do {
            tmp[t++] = char('0' + c % 10);
            c /= 10;
        } while (c);
        while (t) buf[len++] = tmp[--t];
        buf[len++] = 'e';
        i32 e = exp - i32(n - 2) + 0;  // value = c · 10^(exp − (n − 2))
        if (e < 0) {
            buf[len++] = '-';
            e = -e;
        }
        char et[8];
        usize el = 0;
        do {
            et[el++] = char('0' + e % 10);
            e /= 10;
        } while (e);
        while (el) buf[len++] = et[--el];
        auto r = Str::from_utf8_unchecked(buf, len).parse<F>();
        if (r.is_ok() && __builtin_bit_cast(Bits, r.value()) == (bits & ~(Bits(1) << (sizeof(Bits) * 8 - 1))))
            return false;
    }
    return true;
}

}  // namespace

// Every finite non-zero f32 whose bit pattern is a multiple of 257 (about
// 16.7 million).
TEST(float_fmt, f32_shortest_sweep) {
    usize bad = 0;
    for (u64 b = 257; b < (u64(1) << 32); b += 257) {
        if ((b & 0x7F800000) == 0x7F800000 || (b & 0x7FFFFFFF) == 0) continue;
        if (!shortest_is_shortest_and_round_trips<f32, u32>(u32(b))) {
            if (bad++ < 5) EXPECT_EQ(render("{:e}"_f, __builtin_bit_cast(f32, u32(b))), ""_s);
        }
    }
    EXPECT_EQ(bad, usize(0));
}

TEST(float_fmt, f64_shortest_random) {
    u64 state = 0x243F6A8885A308D3ull;
    usize bad = 0;
    for (int i = 0; i < 200000; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        u64 b = state ^ (state >> 29);
        if (((b >> 52) & 0x7FF) == 0x7FF || (b << 1) == 0) continue;
        if (!shortest_is_shortest_and_round_trips<f64, u64>(b)) {
            if (bad++ < 5) EXPECT_EQ(render("{:e}"_f, __builtin_bit_cast(f64, b)), ""_s);
        }
    }
    EXPECT_EQ(bad, usize(0));
}

// The shortest float forms' fast path (digits straight from the bits)
// against the reference (Grisu with Dragon4 behind it, taken when a width
// is given): a sample of tools/floatcheck/shortest_check, which runs every
// f32 and 10^9 random f64.
#include "harness.hpp"

#include "../../../tools/floatcheck/shortest_compare.hpp"

using namespace quor;
using namespace quor::test;

namespace {

template <class F>
usize count_differences(F v, bool all, usize& shown) {
    floatcheck::Sink fast, reference;
    int form = floatcheck::compare(v, all, fast, reference);
    if (form == 0) return 0;
    if (shown++ < 5) EXPECT_EQ(Str::from_utf8_unchecked(fast.text, fast.len),
                               Str::from_utf8_unchecked(reference.text, reference.len));
    return 1;
}

}  // namespace

// A spread of f32 bit patterns (every 65521st, all signs, subnormals,
// infinities and NaNs included), every form.
TEST(float_shortest, f32_sample_matches_reference) {
    usize bad = 0, shown = 0;
    for (u64 b = 0; b < (u64(1) << 32); b += 65521) bad += count_differences(__builtin_bit_cast(f32, u32(b)), true, shown);
    for (u32 b = 1; b < 4096; ++b) bad += count_differences(__builtin_bit_cast(f32, b), true, shown);
    EXPECT_EQ(bad, usize(0));
}

TEST(float_shortest, f64_random_matches_reference) {
    usize bad = 0, shown = 0;
    for (u64 i = 0; i < 50000; ++i)
        bad += count_differences(__builtin_bit_cast(f64, floatcheck::mix(0x5EED0000ull + i * 0x9E3779B97F4A7C15ull)),
                                 (i & 7) == 0, shown);
    EXPECT_EQ(bad, usize(0));
}

// Between 1e14 and 1e18 two shortest candidates can lie exactly equally far
// from the value; the upper one is printed. The sample must meet such ties.
TEST(float_shortest, exact_ties_match_reference) {
    u64 lo = __builtin_bit_cast(u64, 1e14), hi = __builtin_bit_cast(u64, 1e18);
    usize bad = 0, shown = 0, ties = 0;
    for (u64 i = 0; i < 20000; ++i) {
        f64 v = __builtin_bit_cast(f64, lo + floatcheck::mix(i) % (hi - lo));
        floatcheck::Sink fast, reference;
        if (floatcheck::compare(v, false, fast, reference) != 0) {
            bad += count_differences(v, false, shown);
        } else {
            ties += floatcheck::exact_tie(v, reference);
        }
    }
    EXPECT_EQ(bad, usize(0));
    EXPECT_TRUE(ties > 100);
    // 2^49 + 0.25 = 562949953421312.25 lies halfway between ....2 and ....3,
    // both within its interval (half an ulp is 0.0625).
    EXPECT_EQ(render("{:e}"_f, 562949953421312.25), "5.629499534213123e14"_s);
    EXPECT_EQ(render("{:1e}"_f, 562949953421312.25), "5.629499534213123e14"_s);
    EXPECT_EQ(render("{}"_f, 562949953421312.25), "562949953421312.3"_s);
}

// Powers of two, the ends of the subnormals, the largest value, integers
// near 2^53, powers of ten: each with a few neighbours, every form.
TEST(float_shortest, f64_boundaries_match_reference) {
    usize bad = 0, shown = 0, n = 0;
    floatcheck::boundary_f64(64, [&](u64 b) {
        ++n;
        bad += count_differences(__builtin_bit_cast(f64, b), true, shown);
        bad += count_differences(__builtin_bit_cast(f64, b | (u64(1) << 63)), false, shown);
    });
    EXPECT_EQ(bad, usize(0));
    EXPECT_TRUE(n > 30000);
    EXPECT_EQ(render("{:e}"_f, 5e-324), "5e-324"_s);
    EXPECT_EQ(render("{:e}"_f, 1.7976931348623157e308), "1.7976931348623157e308"_s);
    EXPECT_EQ(render("{:?}"_f, 2.2250738585072014e-308), "2.2250738585072014e-308"_s);
    EXPECT_EQ(render("{}"_f, 9007199254740993.0), "9007199254740992"_s);
}

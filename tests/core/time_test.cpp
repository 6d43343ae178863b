// Duration: construction, arithmetic and its panics, float conversion, and
// the compact Debug form.
#include "harness.hpp"

#include <quor/core/time.hpp>

using namespace quor;
using namespace quor::test;
using core::time::TryFromFloatSecsError;
using core::time::TryFromFloatSecsErrorKind;

namespace {
// Checks Duration in three ways: tables of values worked out by hand, a model that does the same
// arithmetic on u128 nanosecond counts, and a second writer of the Debug text whose output is
// compared with render(). Expected values are built with d() from seconds and a nanosecond part
// below 1000000000, so they are already normalised. The two models share no state, and the random
// test starts from a fixed seed, so a failure comes back on the next run.
constexpr u64 U64_MAX = ~u64(0);
Duration d(u64 s, u32 n) { return Duration(s, n); }
}  // namespace

TEST(duration, construction_normalises) {
    struct Case {
        u64 secs;
        u32 nanos;
        u64 want_secs;
        u32 want_nanos;
    };
    // The third row carries exactly one second. The fourth takes the largest u32: 4294967295 ns is
    // 4 s and 294967295 ns, so the carry can be more than one. The last row holds the largest
    // seconds but carries nothing, so it must not panic.
    const Case cases[] = {
        {0, 0, 0, 0},
        {1, 999999999, 1, 999999999},
        {1, 1000000000, 2, 0},
        {0, 4294967295u, 4, 294967295},
        {U64_MAX, 999999999, U64_MAX, 999999999},
    };
    for (const Case& c : cases) {
        Duration x = Duration::new_(c.secs, c.nanos);
        EXPECT_EQ(x.as_secs(), c.want_secs);
        EXPECT_EQ(x.subsec_nanos(), c.want_nanos);
    }
    // One nanosecond more than the last table row makes a carry of one second, which the full
    // seconds field cannot take.
    EXPECT_PANIC((void)Duration::new_(U64_MAX, 1000000000), "overflow in Duration::new");
    EXPECT_EQ(Duration::from_millis(1500), d(1, 500000000));
    // U64_MAX ends in 551615, so the remainder is 551615 µs, or 551615000 ns. The remainder is
    // below 1000000, so the product by 1000 stays inside u32.
    EXPECT_EQ(Duration::from_micros(U64_MAX), d(U64_MAX / 1000000, u32(U64_MAX % 1000000) * 1000));
    EXPECT_EQ(Duration::from_nanos(U64_MAX), d(U64_MAX / 1000000000, u32(U64_MAX % 1000000000)));
    EXPECT_EQ(Duration::MAX, d(U64_MAX, 999999999));
    EXPECT_EQ(Duration::MILLISECOND * 1000, Duration::SECOND);
    EXPECT_EQ(Duration::NANOSECOND * 1000, Duration::MICROSECOND);
    EXPECT_TRUE(Duration::ZERO.is_zero() && !Duration::NANOSECOND.is_zero());

    Duration x = d(5, 123456789);
    EXPECT_EQ(x.subsec_millis(), u32(123));
    EXPECT_EQ(x.subsec_micros(), u32(123456));
    EXPECT_TRUE(x.as_millis() == 5123 && x.as_micros() == 5123456 && x.as_nanos() == 5123456789u);
    // The cast comes before the multiplication: in 64 bits the product would wrap.
    EXPECT_TRUE(Duration::MAX.as_nanos() == u128(U64_MAX) * 1000000000 + 999999999);
    EXPECT_TRUE(d(1, 0) < d(1, 1) && d(1, 999999999) < d(2, 0));
}

// Checked arithmetic against 128-bit nanosecond counts.
TEST(duration, arithmetic_matches_nanosecond_model) {
    // Chosen so that pairs land on both sides of the limit: d(U64_MAX, 0) plus d(0, 999999999) is
    // exactly MAX, d(U64_MAX - 1, 999999999) plus d(0, 1) carries into the last second, and MAX
    // plus d(0, 1) is one nanosecond too much.
    const Duration values[] = {d(0, 0),           d(0, 1),         d(0, 999999999), d(1, 0),
                               d(1, 500000000),   d(3, 999999999), d(U64_MAX / 2, 7),
                               d(U64_MAX, 0),     d(U64_MAX - 1, 999999999), Duration::MAX};
    const u32 scalars[] = {0, 1, 2, 3, 7, 1000000000, 4294967295u};
    const u128 max = Duration::MAX.as_nanos();
    // Narrows the seconds to u64, so n must not exceed max. The callers below test the limit
    // before they convert a sum or a product; differences and quotients of valid durations cannot
    // pass it.
    auto from = [](u128 n) { return d(u64(n / 1000000000), u32(n % 1000000000)); };
    for (Duration a : values) {
        for (Duration b : values) {
            u128 sum = a.as_nanos() + b.as_nanos();
            EXPECT_EQ(a.checked_add(b), sum <= max ? Option<Duration>(from(sum)) : Option<Duration>());
            EXPECT_EQ(a.saturating_add(b), sum <= max ? from(sum) : Duration::MAX);
            // The counts are unsigned, so the sign is settled before subtracting; a negative
            // difference would wrap to a huge value.
            bool neg = a.as_nanos() < b.as_nanos();
            EXPECT_EQ(a.checked_sub(b), neg ? Option<Duration>() : Option<Duration>(from(a.as_nanos() - b.as_nanos())));
            EXPECT_EQ(a.saturating_sub(b), neg ? Duration::ZERO : from(a.as_nanos() - b.as_nanos()));
            EXPECT_EQ(a.abs_diff(b), from(neg ? b.as_nanos() - a.as_nanos() : a.as_nanos() - b.as_nanos()));
        }
        for (u32 k : scalars) {
            // a × k fits when a ≤ max / k.
            bool fits = k == 0 || a.as_nanos() <= max / k;
            EXPECT_EQ(a.checked_mul(k), fits ? Option<Duration>(from(a.as_nanos() * k)) : Option<Duration>());
            EXPECT_EQ(a.saturating_mul(k), fits ? from(a.as_nanos() * k) : Duration::MAX);
            // The quotient is cut, not rounded, and the conditional keeps the model itself from
            // dividing by zero.
            EXPECT_EQ(a.checked_div(k), k == 0 ? Option<Duration>() : Option<Duration>(from(a.as_nanos() / k)));
        }
    }
    EXPECT_EQ(d(1, 0) / 3, d(0, 333333333));
    // The second left over must join the nanoseconds before the division: 1000000002 / 3 is
    // 333333334. Dividing the two parts apart would lose it and give 0.
    EXPECT_EQ(d(1, 2) / 3, d(0, 333333334));
    EXPECT_EQ(d(0, 500000000) * 3, d(1, 500000000));
    EXPECT_EQ(3u * d(0, 500000000), d(1, 500000000));
    // Runs through 1.999999999 s, 1.999999998 s and 7.999999992 s, and the division by 8 then
    // comes out exactly at 0.999999999 s.
    Duration x = d(1, 0);
    x += d(0, 999999999);
    x -= d(0, 1);
    x *= 4;
    x /= 8;
    EXPECT_EQ(x, d(0, 999999999));
}

TEST(duration, operator_panics) {
    // The nanoseconds add up to exactly 1000000000, the smallest sum that carries, and the seconds
    // have no room for it.
    EXPECT_PANIC((void)(d(U64_MAX, 600000000) + d(0, 400000000)), "overflow when adding durations");
    EXPECT_PANIC((void)(d(1, 0) - d(2, 0)), "overflow when subtracting durations");
    // Here the seconds are equal, and it is the borrow for the nanoseconds that fails.
    EXPECT_PANIC((void)(d(0, 0) - d(0, 1)), "overflow when subtracting durations");
    EXPECT_PANIC((void)(Duration::MAX * 2), "overflow when multiplying duration by scalar");
    EXPECT_PANIC((void)(d(1, 0) / 0), "divide by zero error when dividing duration by scalar");
}

TEST(duration, from_float_seconds) {
    using Kind = TryFromFloatSecsErrorKind;
    struct Case {
        f64 secs;
        u64 want_secs;
        u32 want_nanos;
    };
    // Conversion rounds to the nearest nanosecond with ties to even, unlike the Debug form below,
    // which rounds halves up. Negative zero counts as zero and is not an error.
    const Case ok[] = {
        {0.0, 0, 0},
        {-0.0, 0, 0},
        {0.5, 0, 500000000},
        {1.5, 1, 500000000},
        {1.0 / 1024, 0, 976562},       // 976562.5 ns: a tie, to even
        {3.0 / 1024, 0, 2929688},      // 2929687.5 ns: a tie, to even
        {1.0 / 2048, 0, 488281},       // 488281.25 ns
        {0x1p-30, 0, 1},               // 0.93 ns
        {0x1p-31, 0, 0},               // 0.47 ns
        {5e-324, 0, 0},                // the smallest subnormal
        {2.7, 2, 700000000},           // 2.70000000000000017763568394002504646778106689453125
        {1e-9, 0, 1},
        {18446744073709549568.0, 18446744073709549568ull, 0},  // the largest double below 2^64
    };
    for (const Case& c : ok) {
        auto r = Duration::try_from_secs_f64(c.secs);
        ASSERT_TRUE(r.is_ok());
        EXPECT_EQ(r.value(), d(c.want_secs, c.want_nanos));
        EXPECT_EQ(Duration::from_secs_f64(c.secs), d(c.want_secs, c.want_nanos));
    }
    struct Bad {
        f64 secs;
        Kind kind;
    };
    // The sign decides before the size does: -1e-300 would round to 0 ns and minus infinity is out
    // of range, yet both are Negative. NaN shares a kind with values that are too big, and 2^64 is
    // the first double past the largest accepted one.
    const Bad bad[] = {
        {-1e-300, Kind::Negative},
        {-1.0, Kind::Negative},
        {-__builtin_inf(), Kind::Negative},
        {__builtin_inf(), Kind::OverflowOrNan},
        {__builtin_nan(""), Kind::OverflowOrNan},
        {18446744073709551616.0, Kind::OverflowOrNan},  // 2^64
        {1e300, Kind::OverflowOrNan},
    };
    for (const Bad& b : bad) {
        auto r = Duration::try_from_secs_f64(b.secs);
        ASSERT_TRUE(r.is_err());
        EXPECT_TRUE(r.error().kind == b.kind);
    }
    EXPECT_EQ(Duration::try_from_secs_f32(2.5f).value(), d(2, 500000000));
    EXPECT_EQ(Duration::try_from_secs_f32(0.1f).value(), d(0, 100000001));  // 0.100000001490116...
    EXPECT_TRUE(Duration::try_from_secs_f32(-0.5f).is_err());
    EXPECT_PANIC((void)Duration::from_secs_f64(-2.0), "can not convert float seconds to Duration: value is negative");
    EXPECT_PANIC((void)Duration::from_secs_f32(1e30f),
                 "can not convert float seconds to Duration: value is either too big or NaN");
    // The message has 60 characters, so a width of 70 puts ten spaces before it: the error's text
    // obeys width and alignment like a plain string.
    EXPECT_EQ(render("[{:>70}]"_f, TryFromFloatSecsError{Kind::Negative}),
              "[          can not convert float seconds to Duration: value is negative]"_s);
}

TEST(duration, to_float_and_scaling) {
    EXPECT_EQ(d(2, 700000000).as_secs_f64(), 2.7);
    EXPECT_EQ(d(2, 700000000).as_secs_f32(), 2.7f);
    EXPECT_EQ(d(2, 700000000).mul_f64(3.14), d(8, 478000000));
    EXPECT_EQ(d(2, 700000000).div_f64(3.14), d(0, 859872611));
    // The f32 nearest to 2.7 is about 2.7000000477, and its double keeps the excess as 95 ns.
    EXPECT_EQ(d(2, 700000000).mul_f32(2.0f), d(5, 400000095));  // 2.7f is above 2.7
    EXPECT_EQ(d(2, 700000000).div_duration_f64(d(5, 400000000)), 0.5);
    EXPECT_EQ(d(1, 0).div_duration_f32(d(4, 0)), 0.25f);
    EXPECT_PANIC((void)d(1, 0).mul_f64(-1.0), "value is negative");
}

TEST(duration, debug_form) {
    // Each render reuses one buffer, so each result is checked at once.
    EXPECT_EQ(render("{:?}"_f, d(1, 500000000)), "1.5s"_s);
    EXPECT_EQ(render("{:?}"_f, d(0, 1000000)), "1ms"_s);
    EXPECT_EQ(render("{:?}"_f, d(0, 1500)), "1.5µs"_s);
    EXPECT_EQ(render("{:?}"_f, d(0, 123)), "123ns"_s);
    EXPECT_EQ(render("{:?}"_f, d(0, 0)), "0ns"_s);
    EXPECT_EQ(render("{:?}"_f, d(0, 999999999)), "999.999999ms"_s);
    EXPECT_EQ(render("{:?}"_f, d(100, 1)), "100.000000001s"_s);
    EXPECT_EQ(render("{:?}"_f, d(0, 1000)), "1µs"_s);
    EXPECT_EQ(render("{:?}"_f, d(0, 1001)), "1.001µs"_s);
    EXPECT_EQ(render("{:?}"_f, Duration::MAX), "18446744073709551615.999999999s"_s);
    EXPECT_EQ(render("{:.0?}"_f, d(1, 500000000)), "2s"_s);
    EXPECT_EQ(render("{:.0?}"_f, d(2, 499999999)), "2s"_s);
    EXPECT_EQ(render("{:.2?}"_f, d(1, 999000000)), "2.00s"_s);
    EXPECT_EQ(render("{:.3?}"_f, d(1, 0)), "1.000s"_s);
    EXPECT_EQ(render("{:.12?}"_f, d(1, 1)), "1.000000001000s"_s);
    // 1.95 ms is a tie at one digit; rounding up carries through the fraction into the integer
    // part.
    EXPECT_EQ(render("{:.1?}"_f, d(0, 1950000)), "2.0ms"_s);
    // The unit is chosen before rounding, so 999.95 µs becomes 1000.0µs and not 1.0ms.
    EXPECT_EQ(render("{:.1?}"_f, d(0, 999950)), "1000.0µs"_s);
    EXPECT_EQ(render("{:.2?}"_f, d(0, 1005)), "1.01µs"_s);   // exactly half: up
    EXPECT_EQ(render("{:.2?}"_f, d(0, 1004)), "1.00µs"_s);
    EXPECT_EQ(render("{:.0?}"_f, d(0, 7)), "7ns"_s);
    EXPECT_EQ(render("{:.3?}"_f, d(0, 7)), "7.000ns"_s);
    // Rounds up to 2^64 seconds, one more than a u64 can hold, so the integer part needs care when
    // the carry reaches it.
    EXPECT_EQ(render("{:.0?}"_f, Duration::MAX), "18446744073709551616s"_s);
    EXPECT_EQ(render("{:+?}"_f, d(1, 500000000)), "+1.5s"_s);
    EXPECT_EQ(render("{:10?}|"_f, d(1, 500000000)), "1.5s      |"_s);
    EXPECT_EQ(render("{:>10?}|"_f, d(1, 500000000)), "      1.5s|"_s);
    // The text takes 4 of 11 columns; of the 7 left over, the odd one goes to the right.
    EXPECT_EQ(render("{:*^11?}|"_f, d(1, 500000000)), "***1.5s****|"_s);
    EXPECT_EQ(render("{:>8?}|"_f, d(0, 1500)), "   1.5µs|"_s);          // µ counts as one character
    EXPECT_EQ(render("{:>+8.2?}|"_f, d(0, 1500)), " +1.50µs|"_s);
    EXPECT_EQ(render("{:>22.0?}|"_f, Duration::MAX), " 18446744073709551616s|"_s);
    // The zeros past the ninth digit count towards the width: 15 characters in 16 columns leave
    // one space.
    EXPECT_EQ(render("{:>16.12?}|"_f, d(1, 1)), " 1.000000001000s|"_s);
    EXPECT_EQ(render("{:3?}|"_f, d(1, 500000000)), "1.5s|"_s);
    EXPECT_EQ(render("{:08?}|"_f, d(1, 500000000)), "1.5s    |"_s);        // no zero padding: fill applies
}

namespace {

// An independent model of the Debug form: pick the unit, then round the
// count of that unit's smallest digit half up at the requested precision.
struct ModelText {
    // push() does not check for room. The longest text the tests ask for has 20 integer digits, a
    // point, 11 fraction digits and the unit, 33 bytes; a much larger precision would need a
    // larger buffer.
    char buf[96];
    usize len = 0;
    void push(char c) { buf[len++] = c; }
    void push(const char* s) {
        while (*s) push(*s++);
    }
    // Collects digits from the lowest up, then pushes them in reverse. The do-while gives 0 one
    // digit, and min_digits restores leading zeros, which a fraction needs: 5 with three digits is
    // "005".
    void push_u128(u128 v, usize min_digits = 1) {
        char tmp[48];
        usize n = 0;
        do {
            tmp[n++] = char('0' + u32(v % 10));
            v /= 10;
        } while (v != 0);
        while (n < min_digits) tmp[n++] = '0';
        while (n > 0) push(tmp[--n]);
    }
    Str str() const { return Str::from_utf8_unchecked(buf, len); }
};

ModelText model_debug(Duration x, Option<usize> precision) {
    u128 n = x.as_nanos();
    u128 unit;
    usize unit_digits;
    const char* name;
    // The unit depends on the unrounded value, and unit_digits is the number of decimal places
    // down to one nanosecond.
    if (x.as_secs() > 0) unit = 1000000000, unit_digits = 9, name = "s";
    else if (n >= 1000000) unit = 1000000, unit_digits = 6, name = "ms";
    else if (n >= 1000) unit = 1000, unit_digits = 3, name = "µs";
    else unit = 1, unit_digits = 0, name = "ns";
    ModelText t;
    u128 integer = n / unit, frac = n % unit;
    usize shown;  // fraction digits shown
    u128 shown_value;
    // Without a precision the trailing zeros go: for 1500 ns the fraction 500 with three digits
    // shrinks to 5 with one, giving "1.5µs". A fraction of zero shrinks to no digits, and then the
    // point is left out too.
    if (precision.is_none()) {
        shown = unit_digits;
        shown_value = frac;
        while (shown > 0 && shown_value % 10 == 0) shown_value /= 10, --shown;
    } else {
        usize p = *precision < 9 ? *precision : 9;
        if (p > unit_digits) p = unit_digits;  // only zeros beyond the unit's digits
        u128 drop = 1;
        for (usize i = p; i < unit_digits; ++i) drop *= 10;
        // Counts the whole value in steps of the last shown digit, rounding half up. For 1005 ns
        // at precision 2, drop is 10 and r is 100 + 1 = 101, which splits into 1 and 01.
        u128 r = n / drop + (n % drop >= (drop + 1) / 2 && drop > 1 ? 1 : 0);
        u128 pow = 1;
        for (usize i = 0; i < p; ++i) pow *= 10;
        // Taken again from the rounded count, since rounding may carry out of the fraction: 999950
        // ns at precision 1 gives r = 10000 and an integer part of 1000.
        integer = r / pow;
        shown_value = r % pow;
        shown = p;
    }
    t.push_u128(integer);
    usize total = precision.is_some() ? *precision : shown;
    if (total > 0) {
        t.push('.');
        // The test for zero digits matters because push_u128 writes at least one digit: 7 ns at
        // precision 3 would come out with four zeros.
        if (shown > 0) t.push_u128(shown_value, shown);
        for (usize i = shown; i < total; ++i) t.push('0');
    }
    t.push(name);
    return t;
}

}  // namespace

TEST(duration, debug_form_matches_model) {
    u64 state = 0x9E3779B97F4A7C15;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    const u32 nanos_patterns[] = {0, 1, 5, 999, 1000, 1500, 999999, 999999999, 999500000, 999950000, 500000000,
                                  4999999, 123456789, 950, 9999, 99999};
    for (int i = 0; i < 3000; ++i) {
        u64 r = next();
        // The two lowest bits pick the range: no seconds, so that the smaller units occur; below
        // 100; within 15 of the maximum; or up to 44 bits.
        u64 secs = (r & 3) == 0 ? 0 : (r & 3) == 1 ? (r >> 8) % 100 : (r & 3) == 2 ? ~u64(0) - (r >> 60) : r >> 20;
        u32 nanos = (r >> 2) & 1 ? nanos_patterns[(r >> 3) % 16] : u32(next() % 1000000000);
        Duration x(secs, nanos);
        ModelText plain = model_debug(x, {});
        if (render("{:?}"_f, x) != plain.str()) {
            // Renders once more so that the macro reports both texts, then leaves the test at the
            // first difference.
            EXPECT_EQ(render("{:?}"_f, x), plain.str());
            return;
        }
        // Goes past nine so that the zeros beyond one nanosecond are compared for every unit.
        for (usize p = 0; p <= 11; ++p) {
            ModelText want = model_debug(x, p);
            if (render("{:.*?}"_f, p, x) != want.str()) {
                EXPECT_EQ(render("{:.*?}"_f, p, x), want.str());
                return;
            }
        }
    }
}

// The seconds of the product fit, but the nanoseconds carried into them do
// not: (2^64 - 1) / 3 seconds and a half, times 3.
TEST(duration, multiplication_overflowing_only_through_the_carried_nanoseconds) {
    const u64 third = U64_MAX / 3;  // 3 * third == U64_MAX exactly
    EXPECT_TRUE(d(third, 0).checked_mul(3).is_some());
    EXPECT_EQ(d(third, 0).checked_mul(3).unwrap(), d(U64_MAX, 0));
    // The last product that fits: 3 × 333333333 is 999999999, with no carry. One nanosecond more
    // per factor makes 1000000002, whose carry overflows the seconds.
    EXPECT_EQ(d(third, 333333333).checked_mul(3).unwrap(), d(U64_MAX, 999999999));
    EXPECT_TRUE(d(third, 333333334).checked_mul(3).is_none());
    EXPECT_TRUE(d(third, 500000000).checked_mul(3).is_none());
    EXPECT_TRUE(d(U64_MAX / 2, 999999999).checked_mul(2).is_some());  // the carry lands on MAX - 1
    EXPECT_EQ(d(third, 500000000).saturating_mul(3), Duration::MAX);
    EXPECT_PANIC((void)(d(third, 500000000) * 3), "overflow when multiplying duration by scalar");
    EXPECT_PANIC((void)(3 * d(third, 333333334)), "overflow when multiplying duration by scalar");
}

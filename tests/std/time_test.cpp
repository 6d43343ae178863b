// Timespec arithmetic, Instant and SystemTime, against the kernel's clocks.
#include "harness.hpp"

#include <time.h>

#include <quor/std/time.hpp>

using namespace quor;
using namespace quor::test;
using quor::std::sys::unix::time::Timespec;
using quor::std::time::Instant;
using quor::std::time::SystemTime;
using quor::std::time::SystemTimeError;
using quor::std::time::UNIX_EPOCH;

namespace {
constexpr i64 I64_MAX = INT64_MAX, I64_MIN = INT64_MIN;
// Fills the fields directly instead of going through new_, so the expected values do not rest on
// the constructor that the first test checks.
Timespec ts(i64 s, u32 n) { return Timespec{s, n}; }
// The exact nanosecond count of a timespec, as a model.
i128 nanos(Timespec t) { return i128(t.tv_sec) * 1000000000 + t.tv_nsec; }
// Presence is compared first, so the dereferences run only when both options hold a value; two
// empty options count as equal.
bool same(const Option<Timespec>& a, const Option<Timespec>& b) {
    return a.is_some() == b.is_some() && (a.is_none() || *a == *b);
}
}  // namespace

TEST(timespec, construction_checks_nanoseconds) {
    // The nanoseconds count forward even when the seconds are negative: -5 s with 999999999 ns is
    // the instant -4.000000001 s.
    EXPECT_TRUE(Timespec::new_(-5, 999999999) == ts(-5, 999999999));
    EXPECT_TRUE(Timespec::zero() == ts(0, 0));
    EXPECT_PANIC((void)Timespec::new_(1, -1), "assertion failed: tv_nsec >= 0 && tv_nsec < NSEC_PER_SEC as i64");
    // The upper bound is exclusive: 1000000000 is the first value refused, while 999999999 is
    // accepted above.
    EXPECT_PANIC((void)Timespec::new_(1, 1000000000), "assertion failed: tv_nsec >= 0 && tv_nsec < NSEC_PER_SEC as i64");
    // A clock the kernel does not know.
    EXPECT_PANIC((void)Timespec::now(999),
                 "called `Result::unwrap()` on an `Err` value: Os { code: 22, kind: InvalidInput, message: ");
}

// Differences and offsets against 128-bit nanosecond counts.
TEST(timespec, arithmetic_matches_nanosecond_model) {
    // The points sit at the places where carries and limits matter: ts(-1, 999999999) is one
    // nanosecond before zero, and the I64_MIN and I64_MAX entries are the ends of the range.
    // Pairing each point with each other covers both signs, equality and nanosecond borrows such
    // as (1, 0) - (0, 1).
    const Timespec points[] = {ts(0, 0),          ts(0, 1),         ts(-1, 999999999), ts(1, 0),
                               ts(5, 300),        ts(-7, 200),      ts(I64_MAX, 999999999), ts(I64_MAX, 0),
                               ts(I64_MIN, 0),    ts(I64_MIN, 5),   ts(1700000000, 123456789)};
    for (Timespec a : points) {
        for (Timespec b : points) {
            i128 diff = nanos(a) - nanos(b);
            // The result carries the distance either way: ok when a is not before b, otherwise an
            // error holding b - a. For a = (0, 0) and b = (0, 1), diff is -1 and the error holds 1
            // ns.
            auto r = a.sub_timespec(b);
            EXPECT_EQ(r.is_ok(), diff >= 0);
            // Negating cannot overflow: the widest difference is about 2^64 seconds, or 1.8e28 ns,
            // far inside i128.
            u128 mag = diff >= 0 ? u128(diff) : u128(-diff);
            Duration got = r.is_ok() ? r.value() : r.error();
            EXPECT_TRUE(got.as_nanos() == mag);
            EXPECT_EQ(a < b, diff < 0);
        }
        // I64_MAX seconds is the longest whole-second step that still fits the signed field, and
        // one more second is the first that does not.
        const Duration steps[] = {Duration::ZERO, Duration(0, 999999999), Duration(1, 1),
                                  Duration(u64(I64_MAX), 0), Duration(u64(I64_MAX) + 1, 0), Duration::MAX};
        for (Duration d : steps) {
            // The range is lopsided because nanoseconds only add: the lowest timespec is I64_MIN
            // seconds exactly, the highest is I64_MAX seconds plus 999999999 ns.
            const i128 lo = i128(I64_MIN) * 1000000000, hi = i128(I64_MAX) * 1000000000 + 999999999;
            auto model = [&](i128 n) -> Option<Timespec> {
                // Seconds beyond i64 fail; so do durations whose seconds alone do not fit i64.
                if (d.as_secs() > u64(I64_MAX) || n < lo || n > hi) return {};
                // Rounds the seconds down, not toward zero, so that the remainder stays in
                // 0..999999999. For n = -1 this gives s = -(1000000000 / 1000000000) = -1 and a
                // remainder of 999999999.
                i128 s = n >= 0 ? n / 1000000000 : -((-n + 999999999) / 1000000000);
                return ts(i64(s), u32(n - s * 1000000000));
            };
            // The rule on the duration's own seconds shows here: I64_MIN plus I64_MAX + 1 seconds
            // would land on 0, which is representable, yet the result must be empty.
            EXPECT_TRUE(same(a.checked_add_duration(d), model(nanos(a) + i128(d.as_nanos()))));
            EXPECT_TRUE(same(a.checked_sub_duration(d), model(nanos(a) - i128(d.as_nanos()))));
        }
    }
}

TEST(instant, reads_the_boot_clock) {
    struct timespec before, after;
    // The two direct reads bracket the one under test. Equality is allowed at both ends, since
    // successive reads may return the same value.
    clock_gettime(CLOCK_BOOTTIME, &before);
    Instant now = Instant::now();
    clock_gettime(CLOCK_BOOTTIME, &after);
    EXPECT_TRUE(Timespec::new_(before.tv_sec, before.tv_nsec) <= now.as_inner());
    EXPECT_TRUE(now.as_inner() <= Timespec::new_(after.tv_sec, after.tv_nsec));
    EXPECT_TRUE(Instant::now() >= now);
}

TEST(instant, differences_saturate) {
    Instant a = Instant::now();
    Instant b = a + Duration(1, 500000000);
    // b is 1.5 s after a, so this difference would be negative: the plain and saturating forms
    // clamp it to zero, and the checked form returns nothing.
    EXPECT_EQ(a.duration_since(b), Duration::ZERO);
    EXPECT_EQ(a.saturating_duration_since(b), Duration::ZERO);
    EXPECT_TRUE(a.checked_duration_since(b).is_none());
    EXPECT_EQ(b - a, b.duration_since(a));
    EXPECT_EQ(b - a, Duration(1, 500000000));
    EXPECT_EQ(*b.checked_duration_since(a), Duration(1, 500000000));
    EXPECT_TRUE(b - Duration(1, 500000000) == a);
    Instant c = a;
    // Net change is 500 ms, but depending on where a falls within its second the steps may carry
    // and borrow: from .4 s, adding .7 s gives 1.1 s, and taking .2 s off leaves .9 s.
    c += Duration(0, 700000000);
    c -= Duration(0, 200000000);
    EXPECT_EQ(c - a, Duration(0, 500000000));
    // Must be taken before the next now(): the later reading gives a difference at least as large.
    Duration elapsed = a.elapsed();
    EXPECT_TRUE(elapsed <= Instant::now() - a);
    // Duration::MAX has more seconds than an i64 holds, so this fails whatever the clock reads;
    // the operators below turn the same failure into a panic.
    EXPECT_TRUE(a.checked_add(Duration::MAX).is_none());
    EXPECT_PANIC((void)(a + Duration::MAX), "overflow when adding duration to instant");
    EXPECT_PANIC((void)(a - Duration::MAX), "overflow when subtracting duration from instant");
}

TEST(system_time, reads_the_real_time_clock) {
    struct timespec before, after;
    // The same bracketing as for Instant, but it relies on the real-time clock not being set back
    // between the three reads.
    clock_gettime(CLOCK_REALTIME, &before);
    SystemTime now = SystemTime::now();
    clock_gettime(CLOCK_REALTIME, &after);
    EXPECT_TRUE(Timespec::new_(before.tv_sec, before.tv_nsec) <= now.as_inner());
    EXPECT_TRUE(now.as_inner() <= Timespec::new_(after.tv_sec, after.tv_nsec));
    auto since = now.duration_since(UNIX_EPOCH);
    ASSERT_TRUE(since.is_ok());
    // With the epoch at zero the difference is just the stored fields. The cast to u64 is sound
    // because an ok result means the time is not before the epoch.
    EXPECT_EQ(since.value(), Duration(u64(now.as_inner().tv_sec), now.as_inner().tv_nsec));
}

TEST(system_time, errors_and_arithmetic) {
    EXPECT_TRUE(UNIX_EPOCH.as_inner() == Timespec::zero());
    SystemTime a = UNIX_EPOCH + Duration(100, 250);
    // The nanoseconds carry: 250 + 999999999 = 1000000249, so b is 103 s and 249 ns.
    SystemTime b = a + Duration(2, 999999999);
    auto r = a.duration_since(b);
    ASSERT_TRUE(r.is_err());
    // The error keeps how far b lies ahead, here 2.999999999 s, so a caller can recover the
    // distance without swapping the operands.
    EXPECT_EQ(r.error().duration(), b.duration_since(a).value());
    EXPECT_EQ(render("{}"_f, r.error()), "second time provided was later than self"_s);
    // The message is 40 characters, so a width of 50 would add ten spaces if it were honoured; the
    // expected text shows that it is ignored.
    EXPECT_EQ(render("{:>50}"_f, r.error()), "second time provided was later than self"_s);
    EXPECT_EQ(SystemTimeError::description(), "other time was not earlier than self"_s);
    EXPECT_TRUE(a.elapsed().is_ok());

    // Before the epoch the seconds are negative.
    SystemTime early = UNIX_EPOCH - Duration(1, 500000000);
    // -1.5 s is stored as -2 s plus 500000000 ns, because the nanosecond field cannot be negative.
    EXPECT_TRUE(early.as_inner() == ts(-2, 500000000));
    EXPECT_EQ(UNIX_EPOCH.duration_since(early).value(), Duration(1, 500000000));
    SystemTime c = early;
    c += Duration(1, 500000000);
    EXPECT_TRUE(c == UNIX_EPOCH);
    c -= Duration(0, 1);
    EXPECT_TRUE(c.as_inner() == ts(-1, 999999999));

    // a is 100 s past the epoch, so I64_MAX more seconds overflow, while taking them away still
    // stays above I64_MIN.
    EXPECT_TRUE(a.checked_add(Duration(u64(I64_MAX), 0)).is_none());
    EXPECT_TRUE(a.checked_sub(Duration(u64(I64_MAX), 0)).is_some());
    EXPECT_PANIC((void)(a + Duration::MAX), "overflow when adding duration to instant");
    // The seconds of early are -2, and -2 - I64_MAX is exactly one below I64_MIN. The duration
    // itself fits an i64, so it is the subtraction that overflows.
    EXPECT_PANIC((void)(early - Duration(u64(I64_MAX), 0)), "overflow when subtracting duration from instant");
}

TEST(time, debug_forms) {
    EXPECT_EQ(render("{:?}"_f, Instant::from_inner(ts(12, 345))), "Instant { tv_sec: 12, tv_nsec: 345 }"_s);
    // Debug prints the stored fields, so a time 1.5 s before the epoch shows as -2 and 500000000
    // rather than as -1.5.
    EXPECT_EQ(render("{:?}"_f, UNIX_EPOCH - Duration(1, 500000000)), "SystemTime { tv_sec: -2, tv_nsec: 500000000 }"_s);
    EXPECT_EQ(render("{:?}"_f, SystemTimeError(Duration(1, 500000000))), "SystemTimeError(1.5s)"_s);
    EXPECT_EQ(render("{:#?}"_f, SystemTimeError(Duration(0, 7))), "SystemTimeError(\n    7ns,\n)"_s);
    using core::time::TryFromFloatSecsError;
    EXPECT_EQ(render("{:?}"_f, Duration::try_from_secs_f64(-1.0)), "Err(TryFromFloatSecsError { kind: Negative })"_s);
    // NaN shares its error kind with overflow; a negative input has a kind of its own.
    EXPECT_EQ(render("{:?}"_f, Duration::try_from_secs_f32(__builtin_nanf(""))),
              "Err(TryFromFloatSecsError { kind: OverflowOrNan })"_s);
    // 0.25 is exact in binary, so the conversion has no rounding to hide.
    EXPECT_EQ(render("{:?}"_f, Duration::try_from_secs_f64(0.25)), "Ok(250ms)"_s);
}

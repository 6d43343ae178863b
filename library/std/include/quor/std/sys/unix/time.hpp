// Timespec: a reading of a kernel clock, the platform half of Instant and
// SystemTime.
#pragma once

#include <compare>

#include <quor/core/time.hpp>

namespace quor::std::sys::unix::time {

inline constexpr i64 NSEC_PER_SEC = 1000000000;

/// Signed seconds and nanoseconds below one second, as clock_gettime gives
/// them. Ordered by seconds (signed), then nanoseconds.
struct Timespec {
    i64 tv_sec;
    u32 tv_nsec;  // always below NSEC_PER_SEC

    /// (0, 0).
    static constexpr Timespec zero() { return Timespec{0, 0}; }
    /// From a C timespec's fields; panics with "assertion failed: tv_nsec >= 0
    /// && tv_nsec < NSEC_PER_SEC as i64" when the nanoseconds are out of range.
    static constexpr Timespec new_(i64 tv_sec, i64 tv_nsec, const Location& loc = Location::caller()) {
        if (tv_nsec < 0 || tv_nsec >= NSEC_PER_SEC) [[unlikely]]
            nanoseconds_out_of_range(loc);
        return Timespec{tv_sec, u32(tv_nsec)};
    }
    /// The current reading of `clock` (a clock_gettime clock id). Panics if
    /// the clock cannot be read, which these clocks never refuse.
    QUOR_API static Timespec now(i32 clock);

    /// self − other: Ok with the difference when self is not earlier,
    /// otherwise Err with other − self.
    Result<Duration, Duration> sub_timespec(const Timespec& other) const {
        if (*this >= other) {
            // The seconds difference is non-negative and below 2^64, so the
            // wrapping unsigned subtraction is exact.
            u64 secs;
            u32 nsec;
            if (tv_nsec >= other.tv_nsec) {
                secs = u64(tv_sec) - u64(other.tv_sec);
                nsec = tv_nsec - other.tv_nsec;
            } else {
                secs = u64(tv_sec) - u64(other.tv_sec) - 1;
                nsec = tv_nsec + u32(NSEC_PER_SEC) - other.tv_nsec;
            }
            return Ok(Duration(secs, nsec));
        }
        Result<Duration, Duration> reverse = other.sub_timespec(*this);
        return Err(reverse.value());
    }
    /// self + d, or None when the seconds overflow.
    constexpr Option<Timespec> checked_add_duration(Duration d) const {
        if (d.as_secs() > u64(INT64_MAX)) return {};
        i64 secs;
        if (__builtin_add_overflow(tv_sec, i64(d.as_secs()), &secs)) return {};
        u32 nsec = tv_nsec + d.subsec_nanos();
        if (nsec >= u32(NSEC_PER_SEC)) {
            nsec -= u32(NSEC_PER_SEC);
            if (__builtin_add_overflow(secs, i64(1), &secs)) return {};
        }
        return Timespec{secs, nsec};
    }
    /// self − d, or None when the seconds overflow.
    constexpr Option<Timespec> checked_sub_duration(Duration d) const {
        if (d.as_secs() > u64(INT64_MAX)) return {};
        i64 secs;
        if (__builtin_sub_overflow(tv_sec, i64(d.as_secs()), &secs)) return {};
        i32 nsec = i32(tv_nsec) - i32(d.subsec_nanos());
        if (nsec < 0) {
            nsec += i32(NSEC_PER_SEC);
            if (__builtin_sub_overflow(secs, i64(1), &secs)) return {};
        }
        return Timespec{secs, u32(nsec)};
    }

    friend constexpr bool operator==(const Timespec&, const Timespec&) = default;
    friend constexpr ::std::strong_ordering operator<=>(const Timespec&, const Timespec&) = default;

   private:
    [[noreturn]] QUOR_API QUOR_COLD static void nanoseconds_out_of_range(const Location& loc);
};

}  // namespace quor::std::sys::unix::time

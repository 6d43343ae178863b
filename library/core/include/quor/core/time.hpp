// Duration: a span of time, unsigned, with nanosecond resolution.
//
//   Duration d = Duration::from_millis(1500);   // Debug form: 1.5s
//   Duration e = d * 3 + Duration::from_secs(1);
//   Option<Duration> f = d.checked_sub(e);      // None: durations are never negative
//
// Seconds are 64-bit, nanoseconds always below one billion. The operators
// panic on overflow ("overflow when adding durations", ...); the checked_
// forms return None and the saturating_ forms clamp instead. Nothing here
// allocates.
#pragma once

#include <compare>

#include <quor/core/fmt/forward.hpp>
#include <quor/core/option.hpp>
#include <quor/core/result.hpp>

namespace quor::core::time {

inline constexpr u32 NANOS_PER_SEC = 1000000000;
inline constexpr u32 NANOS_PER_MILLI = 1000000;
inline constexpr u32 NANOS_PER_MICRO = 1000;
inline constexpr u64 MILLIS_PER_SEC = 1000;
inline constexpr u64 MICROS_PER_SEC = 1000000;

/// Why a floating-point number of seconds is not a duration.
enum class TryFromFloatSecsErrorKind : u8 {
    /// The value is negative (-0.0 is not).
    Negative = 0,
    /// The value is NaN or at least Duration::MAX plus half a nanosecond.
    OverflowOrNan = 1,
};

/// The failure of Duration::try_from_secs_f64 and try_from_secs_f32.
struct TryFromFloatSecsError {
    TryFromFloatSecsErrorKind kind;

    /// "can not convert float seconds to Duration: value is negative" or
    /// "... value is either too big or NaN".
    QUOR_API Str description() const;
    friend constexpr bool operator==(TryFromFloatSecsError a, TryFromFloatSecsError b) { return a.kind == b.kind; }
};

// The panics of the operators and of the float constructors.
[[noreturn]] QUOR_API QUOR_COLD void overflow_in_duration_new(const Location& loc = Location::caller());
[[noreturn]] QUOR_API QUOR_COLD void overflow_when_adding_durations();
[[noreturn]] QUOR_API QUOR_COLD void overflow_when_subtracting_durations();
[[noreturn]] QUOR_API QUOR_COLD void overflow_when_multiplying_duration();
[[noreturn]] QUOR_API QUOR_COLD void divide_duration_by_zero();
[[noreturn]] QUOR_API QUOR_COLD void float_secs_failed(TryFromFloatSecsError error,
                                                       const Location& loc = Location::caller());

class Duration;
/// The duration nearest to `secs` seconds (ties to the even nanosecond);
/// fails for negative values (but not -0.0), NaN, and values too big.
QUOR_API Result<Duration, TryFromFloatSecsError> try_from_secs_f64(f64 secs);

/// Seconds (unsigned 64-bit) and nanoseconds below one second. Ordered by
/// seconds, then nanoseconds.
class Duration {
   public:
    /// Zero.
    constexpr Duration() : secs_(0), nanos_(0) {}
    /// `secs` seconds plus `nanos` nanoseconds, carrying whole seconds out of
    /// `nanos`; panics "overflow in Duration::new" when the seconds overflow.
    constexpr Duration(u64 secs, u32 nanos, const Location& loc = Location::caller()) : secs_(secs), nanos_(nanos) {
        if (nanos >= NANOS_PER_SEC) {
            if (__builtin_add_overflow(secs, u64(nanos / NANOS_PER_SEC), &secs_)) overflow_in_duration_new(loc);
            nanos_ = nanos % NANOS_PER_SEC;
        }
    }
    static constexpr Duration new_(u64 secs, u32 nanos, const Location& loc = Location::caller()) {
        return Duration(secs, nanos, loc);
    }

    static const Duration ZERO;
    static const Duration MAX;
    static const Duration SECOND;
    static const Duration MILLISECOND;
    static const Duration MICROSECOND;
    static const Duration NANOSECOND;

    static constexpr Duration from_secs(u64 secs) { return raw(secs, 0); }
    static constexpr Duration from_millis(u64 millis) {
        return raw(millis / MILLIS_PER_SEC, u32(millis % MILLIS_PER_SEC) * NANOS_PER_MILLI);
    }
    static constexpr Duration from_micros(u64 micros) {
        return raw(micros / MICROS_PER_SEC, u32(micros % MICROS_PER_SEC) * NANOS_PER_MICRO);
    }
    static constexpr Duration from_nanos(u64 nanos) { return raw(nanos / NANOS_PER_SEC, u32(nanos % NANOS_PER_SEC)); }

    /// The duration nearest to `secs` seconds; panics with the error's
    /// description for negative values, NaN and values too big.
    static Duration from_secs_f64(f64 secs, const Location& loc = Location::caller()) {
        auto r = try_from_secs_f64(secs);
        if (r.is_err()) [[unlikely]]
            float_secs_failed(r.error(), loc);
        return r.value();
    }
    static Duration from_secs_f32(f32 secs, const Location& loc = Location::caller()) {
        return from_secs_f64(f64(secs), loc);  // exact: every f32 is an f64
    }
    static Result<Duration, TryFromFloatSecsError> try_from_secs_f64(f64 secs) { return time::try_from_secs_f64(secs); }
    static Result<Duration, TryFromFloatSecsError> try_from_secs_f32(f32 secs) {
        return time::try_from_secs_f64(f64(secs));
    }

    constexpr bool is_zero() const { return secs_ == 0 && nanos_ == 0; }
    /// Whole seconds.
    constexpr u64 as_secs() const { return secs_; }
    /// The fraction of a second in whole milliseconds, microseconds or nanoseconds.
    constexpr u32 subsec_millis() const { return nanos_ / NANOS_PER_MILLI; }
    constexpr u32 subsec_micros() const { return nanos_ / NANOS_PER_MICRO; }
    constexpr u32 subsec_nanos() const { return nanos_; }
    /// The whole duration in milliseconds, microseconds or nanoseconds.
    constexpr u128 as_millis() const { return u128(secs_) * MILLIS_PER_SEC + nanos_ / NANOS_PER_MILLI; }
    constexpr u128 as_micros() const { return u128(secs_) * MICROS_PER_SEC + nanos_ / NANOS_PER_MICRO; }
    constexpr u128 as_nanos() const { return u128(secs_) * NANOS_PER_SEC + nanos_; }
    /// Seconds as a float (rounded).
    constexpr f64 as_secs_f64() const { return f64(secs_) + f64(nanos_) / f64(NANOS_PER_SEC); }
    constexpr f32 as_secs_f32() const { return f32(secs_) + f32(nanos_) / f32(NANOS_PER_SEC); }

    constexpr Option<Duration> checked_add(Duration rhs) const {
        u64 secs;
        if (__builtin_add_overflow(secs_, rhs.secs_, &secs)) return {};
        u32 nanos = nanos_ + rhs.nanos_;
        if (nanos >= NANOS_PER_SEC) {
            nanos -= NANOS_PER_SEC;
            if (__builtin_add_overflow(secs, u64(1), &secs)) return {};
        }
        return raw(secs, nanos);
    }
    constexpr Option<Duration> checked_sub(Duration rhs) const {
        u64 secs;
        if (__builtin_sub_overflow(secs_, rhs.secs_, &secs)) return {};
        u32 nanos;
        if (nanos_ >= rhs.nanos_) {
            nanos = nanos_ - rhs.nanos_;
        } else {
            if (__builtin_sub_overflow(secs, u64(1), &secs)) return {};
            nanos = nanos_ + NANOS_PER_SEC - rhs.nanos_;
        }
        return raw(secs, nanos);
    }
    constexpr Option<Duration> checked_mul(u32 rhs) const {
        const u64 total_nanos = u64(nanos_) * rhs;
        const u64 extra_secs = total_nanos / NANOS_PER_SEC;
        const u32 nanos = u32(total_nanos % NANOS_PER_SEC);
        u64 secs;
        if (__builtin_mul_overflow(secs_, u64(rhs), &secs)) return {};
        if (__builtin_add_overflow(secs, extra_secs, &secs)) return {};
        return raw(secs, nanos);
    }
    constexpr Option<Duration> checked_div(u32 rhs) const {
        if (rhs == 0) return {};
        // The exact quotient rounded down: the leftover seconds (below rhs)
        // and the nanoseconds are divided together, which fits 64 bits.
        const u64 secs = secs_ / rhs;
        const u64 carry = secs_ - secs * rhs;
        const u32 nanos = u32((carry * NANOS_PER_SEC + nanos_) / rhs);
        return raw(secs, nanos);
    }
    constexpr Duration saturating_add(Duration rhs) const { return checked_add(rhs).unwrap_or(MAX_VALUE()); }
    constexpr Duration saturating_sub(Duration rhs) const { return checked_sub(rhs).unwrap_or(Duration()); }
    constexpr Duration saturating_mul(u32 rhs) const { return checked_mul(rhs).unwrap_or(MAX_VALUE()); }
    /// The distance between the two durations.
    constexpr Duration abs_diff(Duration other) const {
        return *this > other ? checked_sub(other).unwrap_unchecked() : other.checked_sub(*this).unwrap_unchecked();
    }

    /// Float scaling: the result goes through from_secs_f64 and panics as it does.
    Duration mul_f64(f64 rhs, const Location& loc = Location::caller()) const {
        return from_secs_f64(rhs * as_secs_f64(), loc);
    }
    Duration mul_f32(f32 rhs, const Location& loc = Location::caller()) const {
        return from_secs_f32(rhs * as_secs_f32(), loc);
    }
    Duration div_f64(f64 rhs, const Location& loc = Location::caller()) const {
        return from_secs_f64(as_secs_f64() / rhs, loc);
    }
    Duration div_f32(f32 rhs, const Location& loc = Location::caller()) const {
        return from_secs_f32(as_secs_f32() / rhs, loc);
    }
    /// The ratio of two durations.
    constexpr f64 div_duration_f64(Duration rhs) const { return f64(as_nanos()) / f64(rhs.as_nanos()); }
    constexpr f32 div_duration_f32(Duration rhs) const { return f32(as_nanos()) / f32(rhs.as_nanos()); }

    friend constexpr Duration operator+(Duration a, Duration b) {
        Option<Duration> r = a.checked_add(b);
        if (r.is_none()) [[unlikely]]
            overflow_when_adding_durations();
        return *r;
    }
    friend constexpr Duration operator-(Duration a, Duration b) {
        Option<Duration> r = a.checked_sub(b);
        if (r.is_none()) [[unlikely]]
            overflow_when_subtracting_durations();
        return *r;
    }
    friend constexpr Duration operator*(Duration a, u32 k) {
        Option<Duration> r = a.checked_mul(k);
        if (r.is_none()) [[unlikely]]
            overflow_when_multiplying_duration();
        return *r;
    }
    friend constexpr Duration operator*(u32 k, Duration a) { return a * k; }
    friend constexpr Duration operator/(Duration a, u32 d) {
        Option<Duration> r = a.checked_div(d);
        if (r.is_none()) [[unlikely]]
            divide_duration_by_zero();
        return *r;
    }
    constexpr Duration& operator+=(Duration b) { return *this = *this + b; }
    constexpr Duration& operator-=(Duration b) { return *this = *this - b; }
    constexpr Duration& operator*=(u32 k) { return *this = *this * k; }
    constexpr Duration& operator/=(u32 d) { return *this = *this / d; }

    friend constexpr bool operator==(Duration a, Duration b) = default;
    friend constexpr ::std::strong_ordering operator<=>(Duration a, Duration b) = default;

   private:
    static constexpr Duration raw(u64 secs, u32 nanos) {
        Duration d;
        d.secs_ = secs;
        d.nanos_ = nanos;
        return d;
    }
    static constexpr Duration MAX_VALUE() { return raw(~u64(0), NANOS_PER_SEC - 1); }

    u64 secs_;
    u32 nanos_;  // always below NANOS_PER_SEC
};

inline constexpr Duration Duration::ZERO = Duration();
inline constexpr Duration Duration::MAX = Duration::MAX_VALUE();
inline constexpr Duration Duration::SECOND = Duration::from_secs(1);
inline constexpr Duration Duration::MILLISECOND = Duration::from_millis(1);
inline constexpr Duration Duration::MICROSECOND = Duration::from_micros(1);
inline constexpr Duration Duration::NANOSECOND = Duration::from_nanos(1);

static_assert(sizeof(Duration) == 16);

}  // namespace quor::core::time

namespace quor::core::fmt {
/// The compact form: 1.5s, 250ms, 7µs, 3ns. A precision fixes the number of
/// fraction digits (rounding half up); `+` prefixes a plus sign; width,
/// fill and alignment pad the whole (left-aligned by default).
template <>
struct Debug<time::Duration> {
    QUOR_API static Result fmt(const time::Duration& d, Formatter& f);
};
/// "Negative" or "OverflowOrNan".
template <>
struct Debug<time::TryFromFloatSecsErrorKind> {
    QUOR_API static Result fmt(const time::TryFromFloatSecsErrorKind& k, Formatter& f);
};
/// "TryFromFloatSecsError { kind: Negative }".
template <>
struct Debug<time::TryFromFloatSecsError> {
    QUOR_API static Result fmt(const time::TryFromFloatSecsError& e, Formatter& f);
};
/// The description, padded to the placeholder's width.
template <>
struct Display<time::TryFromFloatSecsError> {
    QUOR_API static Result fmt(const time::TryFromFloatSecsError& e, Formatter& f);
};
}  // namespace quor::core::fmt

namespace quor {
using core::time::Duration;
}

// The clocks: Instant (monotonic, for measuring and deadlines) and
// SystemTime (the wall clock, for talking to the outside world).
//
//   Instant start = Instant::now();
//   ...
//   Duration spent = start.elapsed();
//   auto since_epoch = SystemTime::now().duration_since(UNIX_EPOCH);  // Result<Duration, SystemTimeError>
//
// Instant reads CLOCK_BOOTTIME, which never goes backwards and keeps counting
// while the machine sleeps; SystemTime reads CLOCK_REALTIME, which may jump.
// Reading a clock takes no lock and allocates nothing.
#pragma once

#include <quor/core/time.hpp>
#include <quor/std/sys/unix/time.hpp>

namespace quor::std::time {

using core::time::Duration;

// The panics of the clock arithmetic operators.
[[noreturn]] QUOR_API QUOR_COLD void overflow_adding_duration_to_instant();
[[noreturn]] QUOR_API QUOR_COLD void overflow_subtracting_duration_from_instant();

/// A reading of a clock that never goes backwards.
class Instant {
   public:
    /// The current reading of CLOCK_BOOTTIME.
    QUOR_API static Instant now();
    static constexpr Instant from_inner(sys::unix::time::Timespec t) { return Instant(t); }
    constexpr const sys::unix::time::Timespec& as_inner() const { return t_; }

    /// self − earlier, or None when `earlier` is later.
    Option<Duration> checked_duration_since(Instant earlier) const { return t_.sub_timespec(earlier.t_).ok(); }
    /// self − earlier, or zero when `earlier` is later; never panics.
    Duration duration_since(Instant earlier) const {
        return checked_duration_since(earlier).unwrap_or(Duration::ZERO);
    }
    Duration saturating_duration_since(Instant earlier) const { return duration_since(earlier); }
    /// The time since this reading: now().duration_since(*this).
    Duration elapsed() const { return now().duration_since(*this); }

    constexpr Option<Instant> checked_add(Duration d) const {
        Option<sys::unix::time::Timespec> t = t_.checked_add_duration(d);
        if (t.is_none()) return {};
        return Instant(*t);
    }
    constexpr Option<Instant> checked_sub(Duration d) const {
        Option<sys::unix::time::Timespec> t = t_.checked_sub_duration(d);
        if (t.is_none()) return {};
        return Instant(*t);
    }

    /// Panics with "overflow when adding duration to instant".
    friend constexpr Instant operator+(Instant a, Duration d) {
        Option<Instant> r = a.checked_add(d);
        if (r.is_none()) [[unlikely]]
            overflow_adding_duration_to_instant();
        return *r;
    }
    /// Panics with "overflow when subtracting duration from instant".
    friend constexpr Instant operator-(Instant a, Duration d) {
        Option<Instant> r = a.checked_sub(d);
        if (r.is_none()) [[unlikely]]
            overflow_subtracting_duration_from_instant();
        return *r;
    }
    /// a.duration_since(b): zero when b is later.
    friend Duration operator-(Instant a, Instant b) { return a.duration_since(b); }
    constexpr Instant& operator+=(Duration d) { return *this = *this + d; }
    constexpr Instant& operator-=(Duration d) { return *this = *this - d; }

    friend constexpr bool operator==(const Instant&, const Instant&) = default;
    friend constexpr ::std::strong_ordering operator<=>(const Instant&, const Instant&) = default;

   private:
    constexpr explicit Instant(sys::unix::time::Timespec t) : t_(t) {}
    sys::unix::time::Timespec t_;
};

/// How far a later time lies after an earlier one, when
/// SystemTime::duration_since was given them the wrong way round.
class SystemTimeError {
   public:
    constexpr explicit SystemTimeError(Duration d) : d_(d) {}
    /// The distance between the two times.
    constexpr Duration duration() const { return d_; }
    /// "other time was not earlier than self".
    static constexpr Str description() { return "other time was not earlier than self"; }
    friend constexpr bool operator==(const SystemTimeError&, const SystemTimeError&) = default;

   private:
    Duration d_;
};

/// A reading of the wall clock.
class SystemTime {
   public:
    /// 1970-01-01 00:00:00 UTC.
    static const SystemTime UNIX_EPOCH;

    /// The current reading of CLOCK_REALTIME.
    QUOR_API static SystemTime now();
    static constexpr SystemTime from_inner(sys::unix::time::Timespec t) { return SystemTime(t); }
    constexpr const sys::unix::time::Timespec& as_inner() const { return t_; }

    /// self − earlier, or an error holding earlier − self when `earlier` is later.
    Result<Duration, SystemTimeError> duration_since(SystemTime earlier) const {
        Result<Duration, Duration> r = t_.sub_timespec(earlier.t_);
        if (r.is_ok()) return Ok(r.value());
        return Err(SystemTimeError(r.error()));
    }
    /// now().duration_since(*this).
    Result<Duration, SystemTimeError> elapsed() const { return now().duration_since(*this); }

    constexpr Option<SystemTime> checked_add(Duration d) const {
        Option<sys::unix::time::Timespec> t = t_.checked_add_duration(d);
        if (t.is_none()) return {};
        return SystemTime(*t);
    }
    constexpr Option<SystemTime> checked_sub(Duration d) const {
        Option<sys::unix::time::Timespec> t = t_.checked_sub_duration(d);
        if (t.is_none()) return {};
        return SystemTime(*t);
    }

    /// Panics with "overflow when adding duration to instant".
    friend constexpr SystemTime operator+(SystemTime a, Duration d) {
        Option<SystemTime> r = a.checked_add(d);
        if (r.is_none()) [[unlikely]]
            overflow_adding_duration_to_instant();
        return *r;
    }
    /// Panics with "overflow when subtracting duration from instant".
    friend constexpr SystemTime operator-(SystemTime a, Duration d) {
        Option<SystemTime> r = a.checked_sub(d);
        if (r.is_none()) [[unlikely]]
            overflow_subtracting_duration_from_instant();
        return *r;
    }
    constexpr SystemTime& operator+=(Duration d) { return *this = *this + d; }
    constexpr SystemTime& operator-=(Duration d) { return *this = *this - d; }

    friend constexpr bool operator==(const SystemTime&, const SystemTime&) = default;
    friend constexpr ::std::strong_ordering operator<=>(const SystemTime&, const SystemTime&) = default;

   private:
    constexpr explicit SystemTime(sys::unix::time::Timespec t) : t_(t) {}
    sys::unix::time::Timespec t_;
};

inline constexpr SystemTime SystemTime::UNIX_EPOCH = SystemTime::from_inner(sys::unix::time::Timespec::zero());
inline constexpr SystemTime UNIX_EPOCH = SystemTime::UNIX_EPOCH;

}  // namespace quor::std::time

namespace quor::core::fmt {
/// "Instant { tv_sec: .., tv_nsec: .. }".
template <>
struct Debug<std::time::Instant> {
    QUOR_API static Result fmt(const std::time::Instant& t, Formatter& f);
};
/// "SystemTime { tv_sec: .., tv_nsec: .. }".
template <>
struct Debug<std::time::SystemTime> {
    QUOR_API static Result fmt(const std::time::SystemTime& t, Formatter& f);
};
/// "SystemTimeError(1.5s)".
template <>
struct Debug<std::time::SystemTimeError> {
    QUOR_API static Result fmt(const std::time::SystemTimeError& e, Formatter& f);
};
/// "second time provided was later than self".
template <>
struct Display<std::time::SystemTimeError> {
    QUOR_API static Result fmt(const std::time::SystemTimeError& e, Formatter& f);
};
}  // namespace quor::core::fmt

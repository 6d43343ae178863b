// The clocks behind Instant and SystemTime, and their panics.
#include <quor/std/time.hpp>

#include <time.h>

#include <quor/core/fmt.hpp>

namespace quor::std::time {

void overflow_adding_duration_to_instant() { core::panicking::panic("overflow when adding duration to instant"); }
void overflow_subtracting_duration_from_instant() {
    core::panicking::panic("overflow when subtracting duration from instant");
}

Instant Instant::now() { return Instant(sys::unix::time::Timespec::now(CLOCK_BOOTTIME)); }

SystemTime SystemTime::now() { return SystemTime(sys::unix::time::Timespec::now(CLOCK_REALTIME)); }

}  // namespace quor::std::time

namespace quor::core::fmt {
Result Display<std::time::SystemTimeError>::fmt(const std::time::SystemTimeError&, Formatter& f) {
    return f.write_str("second time provided was later than self");
}
}  // namespace quor::core::fmt

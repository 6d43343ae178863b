// The clocks behind Instant and SystemTime, and their panics.
#include <quor/std/time.hpp>

#include <time.h>

#include <quor/core/fmt.hpp>
#include <quor/core/fmt/builders.hpp>

namespace quor::std::time {

// Reads the system clocks for Instant and SystemTime, raises the panics for Instant arithmetic
// that overflows, and formats the time types for output.
void overflow_adding_duration_to_instant() { core::panicking::panic("overflow when adding duration to instant"); }
void overflow_subtracting_duration_from_instant() {
    core::panicking::panic("overflow when subtracting duration from instant");
}

// CLOCK_BOOTTIME also advances while the system is suspended, so the time between two instants
// includes any sleep.
Instant Instant::now() { return Instant(sys::unix::time::Timespec::now(CLOCK_BOOTTIME)); }

// CLOCK_REALTIME can be set while the program runs, so a later reading may be smaller than an
// earlier one.
SystemTime SystemTime::now() { return SystemTime(sys::unix::time::Timespec::now(CLOCK_REALTIME)); }

}  // namespace quor::std::time

namespace quor::core::fmt {
Result Debug<std::time::Instant>::fmt(const std::time::Instant& t, Formatter& f) {
    return f.debug_struct_field2_finish("Instant", "tv_sec", t.as_inner().tv_sec, "tv_nsec", t.as_inner().tv_nsec);
}
Result Debug<std::time::SystemTime>::fmt(const std::time::SystemTime& t, Formatter& f) {
    return f.debug_struct_field2_finish("SystemTime", "tv_sec", t.as_inner().tv_sec, "tv_nsec",
                                        t.as_inner().tv_nsec);
}
Result Debug<std::time::SystemTimeError>::fmt(const std::time::SystemTimeError& e, Formatter& f) {
    return f.debug_tuple_field1_finish("SystemTimeError", e.duration());
}
// The text is fixed and leaves out the duration the error carries; the Debug form prints it.
Result Display<std::time::SystemTimeError>::fmt(const std::time::SystemTimeError&, Formatter& f) {
    return f.write_str("second time provided was later than self");
}
}  // namespace quor::core::fmt

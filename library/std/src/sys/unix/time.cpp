// Reading the kernel's clocks.
#include <quor/std/sys/unix/time.hpp>

#include <time.h>

#include <quor/core/fmt.hpp>
#include <quor/std/io/error.hpp>

namespace quor::std::sys::unix::time {

namespace {

// The clock refused: the unwrap panic with the OS error's Debug form.
[[noreturn]] QUOR_COLD void clock_gettime_failed(io::Error error) {
    core::result::unwrap_failed(core::result::unwrap_message(), core::fmt::ArgumentV1::debug(error));
}

}  // namespace

void Timespec::nanoseconds_out_of_range(const Location& loc) {
    core::panicking::panic("assertion failed: tv_nsec >= 0 && tv_nsec < NSEC_PER_SEC as i64", loc);
}

Timespec Timespec::now(i32 clock) {
    struct timespec ts;
    if (clock_gettime(clockid_t(clock), &ts) == -1) [[unlikely]]
        clock_gettime_failed(io::Error::last_os_error());
    return new_(ts.tv_sec, ts.tv_nsec);
}

}  // namespace quor::std::sys::unix::time

// Reading the kernel's clocks.
#include <quor/std/sys/unix/time.hpp>

#include <errno.h>
#include <time.h>

#include <quor/core/fmt.hpp>

namespace quor::std::sys::unix::time {

namespace {

[[noreturn]] QUOR_COLD void clock_gettime_failed(int code) {
    core::panicking::panic_fmt(
        core::fmt::format_args("called `Result::unwrap()` on an `Err` value: Os {{ code: {} }}"_f, code).get());
}

}  // namespace

void Timespec::nanoseconds_out_of_range(const Location& loc) {
    core::panicking::panic("assertion failed: tv_nsec >= 0 && tv_nsec < NSEC_PER_SEC as i64", loc);
}

Timespec Timespec::now(i32 clock) {
    struct timespec ts;
    if (clock_gettime(clockid_t(clock), &ts) == -1) [[unlikely]]
        clock_gettime_failed(errno);
    return new_(ts.tv_sec, ts.tv_nsec);
}

}  // namespace quor::std::sys::unix::time

// Fatal runtime errors and the immediate exits.
#include <quor/std/rt.hpp>

#include <stdlib.h>

#include <quor/std/sys/unix/stdio.hpp>

namespace quor::std::sys::unix {
void abort_internal() { ::abort(); }
}  // namespace quor::std::sys::unix

namespace quor::std::process {
void abort() { sys::unix::abort_internal(); }
}  // namespace quor::std::process

namespace quor::std::rt {

void rtprintpanic(const core::fmt::Arguments& args) {
    auto out = sys::unix::stdio::panic_output();
    (void)core::fmt::write(out, args);
}

void rtabort(const core::fmt::Arguments& args) {
    rtprintpanic("fatal runtime error: {}\n"_f, args);
    sys::unix::abort_internal();
}

}  // namespace quor::std::rt

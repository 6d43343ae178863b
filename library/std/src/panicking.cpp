// The panic handler.
//
// NOTE: provisional. Until the unwinding runtime lands, every panic prints
// the default hook's first line to the raw standard error and aborts. The
// unwinding runtime replaces quor_begin_unwind here with the counting,
// hooked, unwinding handler.
#include <quor/core/panic/panic_info.hpp>

#include <sys/syscall.h>
#include <unistd.h>

#include <quor/std/rt.hpp>
#include <quor/std/sys/unix/stdio.hpp>

namespace quor::std::panicking {

namespace {

Str current_thread_name() {
    // Threads arrive later; until then only the main thread has a name.
    return ::syscall(SYS_gettid) == ::getpid() ? Str("main") : Str("<unnamed>");
}

}  // namespace

/// Writes "thread '{name}' panicked at '{msg}', {location}\n".
void default_hook_first_line(const core::panic::PanicInfo& info) {
    core::fmt::Arguments empty = core::fmt::Arguments::from_static(nullptr);
    empty.pieces_len = 0;
    const core::fmt::Arguments& msg = info.message_ ? *info.message_ : empty;
    rt::rtprintpanic("thread '{}' panicked at '{}', {}\n"_f, current_thread_name(), msg, *info.location_);
}

}  // namespace quor::std::panicking

extern "C" void quor_begin_unwind(const quor::core::panic::PanicInfo* info) {
    quor::std::panicking::default_hook_first_line(*info);
    quor::std::sys::unix::abort_internal();
}

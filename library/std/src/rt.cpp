// Start-up and shutdown of a program, fatal runtime errors and the
// immediate exits.
#include <quor/std/rt.hpp>

#include <stdlib.h>

#include <quor/alloc/ffi/c_str.hpp>
#include <quor/std/io/stdio.hpp>
#include <quor/std/panic.hpp>
#include <quor/std/rt/lang_start.hpp>
#include <quor/std/sync/once.hpp>
#include <quor/std/sys/unix/init.hpp>
#include <quor/std/sys/unix/process/process_inner.hpp>
#include <quor/std/sys/unix/stdio.hpp>
#include <quor/std/sys_common/thread_info.hpp>

namespace quor::std::sys::unix {
void abort_internal() {
    // The C library's abort in the child of a spawn may signal the parent.
    if (process::in_spawn_child()) [[unlikely]]
        process::abort_spawn_child();
    ::abort();
}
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

namespace {

constinit sync::Once CLEANUP;

// The one-time start-up, on the main thread before main runs. The main
// thread's record (named "main" for panic messages and thread::current();
// no guard range on this C library) is made when first asked for. A record
// made earlier is kept: C++ code may run before main (static constructors)
// and give the main thread an unnamed record first.
void init(isize argc, const u8* const* argv, u8 sigpipe) {
    sys::unix::init(argc, argv, sigpipe);
    sys_common::thread_info::mark_main_thread();
}

// A panic escaping start-up or clean-up leaves the runtime in a state it
// cannot describe; its payload is forgotten rather than dropped, since
// dropping runs code of unknown state too.
template <class F>
void run_or_abort(F&& f) {
    auto r = panic::catch_unwind(static_cast<F&&>(f));
    if (r.is_err()) {
        (void)static_cast<decltype(r)&&>(r).unwrap_err_unchecked().into_raw();
        rtabort("initialization or cleanup bug"_f);
    }
}

}  // namespace

void cleanup() {
    CLEANUP.call_once([] {
        io::stdio::cleanup();
        sys::unix::cleanup();
    });
}

isize lang_start_internal(const MainFn& main, isize argc, const u8* const* argv, u8 sigpipe) {
    run_or_abort([&] { init(argc, argv, sigpipe); });
    auto result = panic::catch_unwind([&] { return main.call(main.data); });
    isize status;
    if (result.is_ok()) {
        status = static_cast<isize>(static_cast<decltype(result)&&>(result).unwrap_unchecked());
    } else {
        // The payload's destructor is user code and may panic in turn.
        BoxAny payload = static_cast<decltype(result)&&>(result).unwrap_err_unchecked();
        if (panic::catch_unwind([&] { BoxAny dropped = static_cast<BoxAny&&>(payload); }).is_err())
            rtabort("drop of the panic payload panicked"_f);
        status = 101;
    }
    if (!CLEANUP.is_completed()) run_or_abort([] { cleanup(); });
    return status;
}

}  // namespace quor::std::rt

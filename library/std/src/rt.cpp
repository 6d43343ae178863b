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

#include <quor/std/panic.hpp>
#include <quor/std/rt/lang_start.hpp>
#include <quor/std/sys/unix/args.hpp>
#include <quor/std/sys/unix/stack_overflow.hpp>
#include <quor/std/sys_common/thread_info.hpp>

namespace quor::std::rt {

// NOTE: the start-up and clean-up sequences (standard descriptors, SIGPIPE,
// stack guard, arguments, flushing) arrive with the runtime start-up
// module; for now the program's main runs directly inside the panic
// boundary.
isize lang_start_internal(const MainFn& main, isize argc, const u8* const* argv, u8) {
    sys::unix::stack_overflow::init();
    sys::unix::args::init(argc, argv);
    // The main thread is "main"; it has no guard range on this C library.
    (void)sys_common::thread_info::set_if_unset(None, thread::Thread::new_(Option<::quor::alloc::ffi::CString>(
                                           ::quor::alloc::ffi::CString::new_(Str("main")).unwrap())));
    auto result = panic::catch_unwind([&] { return main.call(main.data); });
    if (result.is_ok()) return static_cast<isize>(static_cast<decltype(result)&&>(result).unwrap_unchecked());
    // The payload's destructor is user code and may panic in turn.
    BoxAny payload = static_cast<decltype(result)&&>(result).unwrap_err_unchecked();
    if (panic::catch_unwind([&] { BoxAny dropped = static_cast<BoxAny&&>(payload); }).is_err())
        rtabort("drop of the panic payload panicked"_f);
    return 101;
}

}  // namespace quor::std::rt

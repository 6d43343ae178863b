// Program entry: how a Quor program's main reaches the runtime.
//
//   io::Result<Unit> quor_main() { ... }
//   QUOR_MAIN(quor_main)
//
// defines the C `main`, which hands the program's main to the runtime's
// start-up routine. main may return nothing (status 0), an int (that
// status, passed through as it is), a process::ExitCode, a Result (an
// error prints "Error: {err:?}" on standard error and gives status 1), or
// any type with a process::Termination. A panic that escapes main ends
// the program with status 101. QUOR_MAIN_WITH_SIGPIPE(fn, mode) chooses
// the SIGPIPE disposition (sys::unix::sigpipe; QUOR_MAIN ignores SIGPIPE,
// so a write to a vanished reader fails with BrokenPipe).
#pragma once

#include <type_traits>

#include <quor/std/process.hpp>
#include <quor/std/sys/unix/init.hpp>
#include <quor/std/sys_common/backtrace.hpp>

namespace quor::std::rt {

/// The program's main as a type-erased callable returning a 32-bit status.
struct MainFn {
    const void* data;
    i32 (*call)(const void* data);
};

/// Runs the program: start-up (standard descriptors, SIGPIPE, the stack
/// guard, the arguments, the main thread's name), `main` inside a panic
/// boundary, then the clean-up. Returns main's status, or 101 after a
/// panic. Never unwinds; a panic in start-up or clean-up is fatal.
QUOR_API isize lang_start_internal(const MainFn& main, isize argc, const u8* const* argv, u8 sigpipe);

namespace sigpipe = sys::unix::sigpipe;

/// The entry wrapper instantiated in each program.
template <class F>
isize lang_start(F main, isize argc, const u8* const* argv, u8 sigpipe = sigpipe::DEFAULT) {
    auto call = [](const void* data) -> i32 {
        const F& f = *static_cast<const F*>(data);
        using R = ::std::invoke_result_t<const F&>;
        if constexpr (::std::is_void_v<R>) {
            sys_common::backtrace::begin_short_backtrace([&] { f(); });
            return 0;
        } else if constexpr (::std::is_integral_v<R>) {
            return static_cast<i32>(sys_common::backtrace::begin_short_backtrace([&]() -> R { return f(); }));
        } else {
            // Reported inside the marker: the result never travels through
            // the marker's slot, which costs a copy (and, for a one-word
            // Result, a spurious may-be-uninitialised warning in g++ 12).
            return sys_common::backtrace::begin_short_backtrace([&]() -> i32 { return process::report(f()).to_i32(); });
        }
    };
    MainFn m{&main, call};
    return lang_start_internal(m, argc, argv, sigpipe);
}

}  // namespace quor::std::rt

/// Defines the C main of a program whose main function is `quor_main_fn`.
#define QUOR_MAIN(quor_main_fn) QUOR_MAIN_WITH_SIGPIPE(quor_main_fn, ::quor::std::rt::sigpipe::DEFAULT)

/// The same with an explicit SIGPIPE mode (a value of sys::unix::sigpipe).
#define QUOR_MAIN_WITH_SIGPIPE(quor_main_fn, quor_sigpipe_mode)                                   \
    int main(int argc, char** argv) {                                                            \
        return static_cast<int>(::quor::std::rt::lang_start(                                     \
            &quor_main_fn, argc, reinterpret_cast<const ::quor::u8* const*>(argv), (quor_sigpipe_mode))); \
    }

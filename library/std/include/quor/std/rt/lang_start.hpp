// Program entry: how a Quor program's main reaches the runtime.
//
//   int quor_main() { ... }
//   QUOR_MAIN(quor_main)
//
// defines the C `main`, which hands the program's main to the runtime's
// start-up routine. main may return void (exit status 0) or an int.
#pragma once

#include <type_traits>

#include <quor/std/sys_common/backtrace.hpp>

namespace quor::std::rt {

/// The program's main as a type-erased callable returning a 32-bit status.
struct MainFn {
    const void* data;
    i32 (*call)(const void* data);
};

/// Runs the program: start-up, `main` inside a panic boundary, clean-up.
/// Returns main's status, or 101 after a panic.
QUOR_API isize lang_start_internal(const MainFn& main, isize argc, const u8* const* argv, u8 sigpipe);

/// The entry wrapper instantiated in each program.
template <class F>
isize lang_start(F main, isize argc, const u8* const* argv, u8 sigpipe = 0) {
    auto call = [](const void* data) -> i32 {
        F f = *static_cast<const F*>(data);
        return sys_common::backtrace::begin_short_backtrace([&]() -> i32 {
            if constexpr (::std::is_void_v<::std::invoke_result_t<F>>) {
                f();
                return 0;
            } else {
                return static_cast<i32>(f());
            }
        });
    };
    MainFn m{&main, call};
    return lang_start_internal(m, argc, argv, sigpipe);
}

}  // namespace quor::std::rt

/// Defines the C main of a program whose main function is `quor_main_fn`.
#define QUOR_MAIN(quor_main_fn)                                                                     \
    int main(int argc, char** argv) {                                                               \
        return static_cast<int>(::quor::std::rt::lang_start(&quor_main_fn, argc,                    \
                                                            reinterpret_cast<const ::quor::u8* const*>(argv))); \
    }

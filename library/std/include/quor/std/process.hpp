// Ending the process: exit with clean-up, abort without, the exit code of
// a program and how main's result becomes one.
//
//   ExitCode quor_main() { return ok ? ExitCode::SUCCESS : ExitCode(3); }
//   io::Result<Unit> quor_main() { QUOR_TRY(work()); return Ok(); }
//   QUOR_MAIN(quor_main)
//
// A main returning an error prints "Error: {err:?}" on standard error and
// ends with status 1.
#pragma once

#include <type_traits>

#include <quor/core/fmt.hpp>
#include <quor/core/result.hpp>
#include <quor/std/io/stdio.hpp>
#include <quor/std/rt.hpp>

namespace quor::std::process {

/// Ends the process with `code`: the runtime's clean-up (standard output
/// is flushed, once even when several threads exit together), then the C
/// library's exit. No destructor of a value on any thread's stack runs.
[[noreturn]] QUOR_API void exit(i32 code);

/// The status a program ends with: one byte, as the parent sees it.
class ExitCode {
   public:
    static const ExitCode SUCCESS;
    static const ExitCode FAILURE;

    constexpr explicit ExitCode(u8 code) : code_(code) {}
    static constexpr ExitCode from(u8 code) { return ExitCode(code); }

    /// Ends the process with this status (process::exit).
    [[noreturn]] void exit_process() const { exit(to_i32()); }
    constexpr i32 to_i32() const { return i32(code_); }
    constexpr u8 to_u8() const { return code_; }
    constexpr bool operator==(const ExitCode&) const = default;

   private:
    u8 code_;
};
inline constexpr ExitCode ExitCode::SUCCESS{0};
inline constexpr ExitCode ExitCode::FAILURE{1};

/// How a value returned by main becomes an ExitCode. Specialise it for a
/// type of your own: `static ExitCode report(T&& value)`.
template <class T>
struct Termination;

template <>
struct Termination<Unit> {
    static ExitCode report(Unit) { return ExitCode::SUCCESS; }
};
template <>
struct Termination<ExitCode> {
    static ExitCode report(ExitCode code) { return code; }
};
/// Success reports its value; an error is printed as "Error: {err:?}" on
/// standard error and gives ExitCode::FAILURE.
template <class T, class E>
struct Termination<core::result::Result<T, E>> {
    static ExitCode report(core::result::Result<T, E>&& r) {
        if (r.is_ok()) return Termination<T>::report(static_cast<core::result::Result<T, E>&&>(r).unwrap_unchecked());
        eprint("Error: {:?}\n"_f, r.error());
        return ExitCode::FAILURE;
    }
};

/// The ExitCode of a value main returned.
template <class T>
ExitCode report(T value) {
    return Termination<T>::report(static_cast<T&&>(value));
}

}  // namespace quor::std::process

namespace quor::core::fmt {
/// "ExitCode(unix_exit_status(3))".
template <>
struct Debug<std::process::ExitCode> {
    QUOR_API static Result fmt(const std::process::ExitCode& code, Formatter& f);
};
}  // namespace quor::core::fmt

// Child processes: Command, Child, ExitStatus and Output.
#include <quor/std/process/command.hpp>

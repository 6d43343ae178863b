// How a child process ended.
//
//   process::ExitStatus s = QUOR_TRY(child.wait());
//   if (!s.success()) print("{}\n"_f, s);     // "exit status: 3", "signal: 9 (SIGKILL)"
//   QUOR_TRY(s.exit_ok());                    // ExitStatusError unless it succeeded
#pragma once

#include <quor/core/num.hpp>
#include <quor/std/sys/unix/process/process_inner.hpp>

namespace quor::std::process {

class ExitStatusError;

/// The status of a finished (or stopped, or continued) child: the raw wait status.
class ExitStatus {
   public:
    constexpr explicit ExitStatus(sys::unix::process::ExitStatus inner) : inner_(inner) {}
    /// From a raw wait status (ExitStatusExt::from_raw).
    static constexpr ExitStatus from_raw(i32 raw) { return ExitStatus(sys::unix::process::ExitStatus(raw)); }

    /// Exited with code 0.
    constexpr bool success() const { return inner_.success(); }
    /// Ok when it succeeded, else the same status as an error.
    constexpr core::result::Result<Unit, ExitStatusError> exit_ok() const;
    /// The exit code; None when a signal ended (or stopped) the process.
    constexpr Option<i32> code() const { return inner_.code(); }
    /// The signal that killed the process.
    constexpr Option<i32> signal() const { return inner_.signal(); }
    constexpr bool core_dumped() const { return inner_.core_dumped(); }
    constexpr Option<i32> stopped_signal() const { return inner_.stopped_signal(); }
    constexpr bool continued() const { return inner_.continued(); }
    constexpr i32 into_raw() const { return inner_.into_raw(); }
    constexpr const sys::unix::process::ExitStatus& as_inner() const { return inner_; }
    constexpr bool operator==(const ExitStatus&) const = default;

   private:
    sys::unix::process::ExitStatus inner_;
};

/// A status that is not success: the raw wait status, never 0.
class ExitStatusError {
   public:
    /// The exit code; None when the process did not exit (a signal).
    constexpr Option<i32> code() const { return inner_.code(); }
    /// The exit code as a number known not to be 0.
    constexpr Option<core::num::NonZeroI32> code_nonzero() const {
        if (auto c = code(); c.is_some()) return core::num::NonZeroI32::new_(*c);
        return None;
    }
    constexpr ExitStatus into_status() const { return ExitStatus(inner_); }
    constexpr Option<i32> signal() const { return inner_.signal(); }
    constexpr bool core_dumped() const { return inner_.core_dumped(); }
    constexpr Option<i32> stopped_signal() const { return inner_.stopped_signal(); }
    constexpr bool continued() const { return inner_.continued(); }
    constexpr i32 into_raw() const { return inner_.into_raw(); }
    constexpr bool operator==(const ExitStatusError&) const = default;
    static constexpr Str description() { return "process exited unsuccessfully"; }

   private:
    friend class ExitStatus;
    constexpr explicit ExitStatusError(sys::unix::process::ExitStatus s) : inner_(s) {}
    sys::unix::process::ExitStatus inner_;
};

constexpr core::result::Result<Unit, ExitStatusError> ExitStatus::exit_ok() const {
    if (success()) return Ok();
    return Err(ExitStatusError(inner_));
}

}  // namespace quor::std::process

namespace quor::core::fmt {
/// "ExitStatus(unix_wait_status(256))".
template <>
struct Debug<std::process::ExitStatus> {
    static Result fmt(const std::process::ExitStatus& s, Formatter& f) {
        return f.debug_tuple_field1_finish("ExitStatus", s.as_inner());
    }
};
template <>
struct Display<std::process::ExitStatus> {
    static Result fmt(const std::process::ExitStatus& s, Formatter& f) {
        return Display<std::sys::unix::process::ExitStatus>::fmt(s.as_inner(), f);
    }
};
/// "ExitStatusError(unix_wait_status(256))".
template <>
struct Debug<std::process::ExitStatusError> {
    static Result fmt(const std::process::ExitStatusError& e, Formatter& f) {
        const std::sys::unix::process::ExitStatus inner(e.into_raw());
        return f.debug_tuple_field1_finish("ExitStatusError", inner);
    }
};
/// "process exited unsuccessfully: exit status: 1".
template <>
struct Display<std::process::ExitStatusError> {
    static Result fmt(const std::process::ExitStatusError& e, Formatter& f) {
        QUOR_TRY(f.write_str("process exited unsuccessfully: "));
        return Display<std::sys::unix::process::ExitStatus>::fmt(std::sys::unix::process::ExitStatus(e.into_raw()), f);
    }
};
}  // namespace quor::core::fmt

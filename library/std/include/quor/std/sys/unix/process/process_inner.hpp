// A spawned child as its parent sees it, and the raw wait status.
#pragma once

#include <quor/core/fmt.hpp>
#include <quor/std/io/error.hpp>
#include <quor/std/os/fd/owned.hpp>

namespace quor::std::sys::unix::process::process_inner {

/// The 32-bit status word waitpid(2) answers.
class QUOR_API ExitStatus {
   public:
    constexpr explicit ExitStatus(i32 raw) : raw_(raw) {}
    constexpr i32 into_raw() const { return raw_; }

    constexpr bool exited() const { return (raw_ & 0x7F) == 0; }
    constexpr bool success() const { return raw_ == 0; }
    /// The exit code of a process that exited.
    constexpr Option<i32> code() const {
        if (exited()) return Some(i32((raw_ >> 8) & 0xFF));
        return None;
    }
    /// The signal that ended the process.
    constexpr Option<i32> signal() const {
        i32 s = raw_ & 0x7F;
        if (s >= 1 && s <= 126) return Some(s);
        return None;
    }
    constexpr bool core_dumped() const { return signal().is_some() && (raw_ & 0x80) != 0; }
    /// The signal that stopped a traced or job-controlled process.
    constexpr Option<i32> stopped_signal() const {
        if ((raw_ & 0xFF) == 0x7F) return Some(i32((raw_ >> 8) & 0xFF));
        return None;
    }
    constexpr bool continued() const { return raw_ == 0xFFFF; }
    constexpr bool operator==(const ExitStatus&) const = default;

   private:
    i32 raw_;
};

/// " (SIGKILL)" for 9 and the other signals of this platform; "" for any
/// other number.
QUOR_API Str signal_suffix(i32 signal);

/// A child: its pid, its status once reaped, and its process descriptor
/// (-1 when none was made; closed with the Process).
class QUOR_API Process {
   public:
    Process(i32 pid, i32 pidfd) : pid_(pid), pidfd_(pidfd < 0 ? -1 : pidfd) {}
    Process(Process&& o) noexcept : pid_(o.pid_), status_(o.status_), pidfd_(o.pidfd_) { o.pidfd_ = -1; }
    Process& operator=(Process&& o) noexcept;
    ~Process();

    i32 id() const { return pid_; }
    /// SIGKILL; InvalidInput "invalid argument: can't kill an exited process" once reaped.
    io::Result<Unit> kill();
    /// waitpid(pid, 0), retried on EINTR; a known status without a call.
    io::Result<ExitStatus> wait();
    /// waitpid(pid, WNOHANG): None while the child runs.
    io::Result<Option<ExitStatus>> try_wait();

    i32 raw_pidfd() const { return pidfd_; }
    /// Takes the process descriptor out (-1 when there is none).
    i32 take_pidfd() {
        i32 fd = pidfd_;
        pidfd_ = -1;
        return fd;
    }
    Option<ExitStatus> status() const { return status_; }

   private:
    i32 pid_;
    Option<ExitStatus> status_;
    i32 pidfd_;
};

}  // namespace quor::std::sys::unix::process::process_inner

namespace quor::std::sys::unix::process {

using process_inner::ExitStatus;
using process_inner::Process;

/// Which way a spawn created its child.
enum class SpawnRoad : u8 { None, PosixSpawn, Fork, Clone3 };

/// The test seam of spawning, per thread (null, the default, costs one
/// load per spawn): records the road each spawn of this thread took, and
/// makes the next clone3 call fail with `clone3_errno` (when non-zero)
/// before reaching the kernel.
struct SpawnProbe {
    SpawnRoad road = SpawnRoad::None;
    int clone3_errno = 0;
};
/// Installs `probe` for the calling thread (null removes it); returns the previous one.
QUOR_API SpawnProbe* set_spawn_probe(SpawnProbe* probe);

/// Whether clone3 is still believed to exist (cleared at its first ENOSYS).
QUOR_API bool has_clone3();

/// Whether the program chose its own SIGPIPE disposition at start-up; when
/// it did not, children get SIGPIPE back at the default action.
QUOR_API bool sigpipe_attr_specified();

/// True in the child of a spawn, from its start to its exec. A child made
/// by clone3 keeps the C library's record of the parent's thread (its
/// thread id among it), so the C library's abort or raise there would
/// signal the parent: the child's aborts go through abort_spawn_child.
QUOR_API bool in_spawn_child();
/// Ends the calling process by SIGABRT through the kernel alone: SIGABRT
/// back at its default action and unblocked, then sent to this thread as
/// the kernel names it; exit status 127 should the signal not end it.
[[noreturn]] QUOR_API void abort_spawn_child();

}  // namespace quor::std::sys::unix::process

namespace quor::core::fmt {
/// "unix_wait_status(256)".
template <>
struct Debug<std::sys::unix::process::ExitStatus> {
    static Result fmt(const std::sys::unix::process::ExitStatus& s, Formatter& f) {
        return f.debug_tuple_field1_finish("unix_wait_status", s.into_raw());
    }
};
/// "exit status: 1", "signal: 9 (SIGKILL)", ...
template <>
struct Display<std::sys::unix::process::ExitStatus> {
    QUOR_API static Result fmt(const std::sys::unix::process::ExitStatus& s, Formatter& f);
};
}  // namespace quor::core::fmt

// The platform half of start-up and clean-up: the standard descriptors,
// the SIGPIPE disposition, the stack guard and the saved arguments
// (sys::unix::args).
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::std::sys::unix {

/// The SIGPIPE mode byte that the program's entry passes to start-up.
/// (SIG_IGN and SIG_DFL carry a trailing underscore: <signal.h> takes the
/// plain names as macros.)
namespace sigpipe {
/// Ignore SIGPIPE; spawned children get the default action back.
inline constexpr u8 DEFAULT = 0;
/// Keep the disposition the process inherited.
inline constexpr u8 INHERIT = 1;
/// Ignore SIGPIPE, in children too.
inline constexpr u8 SIG_IGN_ = 2;
/// Die of SIGPIPE on a write to a pipe without reader.
inline constexpr u8 SIG_DFL_ = 3;
}  // namespace sigpipe

/// Start-up on the main thread before anything else runs, in this order:
/// reopens closed descriptors 0, 1 and 2 on "/dev/null" (aborting without a
/// message when that fails), sets SIGPIPE per `sigpipe` (panics "internal
/// error: entered unreachable code" for a mode above 3), installs the
/// stack-overflow handlers, and keeps `argc` and `argv` for args::args().
QUOR_API void init(isize argc, const u8* const* argv, u8 sigpipe);
/// Clean-up at exit: removes the main thread's alternate signal stack.
QUOR_API void cleanup();

/// Makes sure descriptors 0, 1 and 2 are open, so that no later open lands
/// on one of them: a closed one is opened on "/dev/null".
QUOR_API void sanitize_standard_fds();
/// Sets SIGPIPE's disposition per the mode byte (see `sigpipe`).
QUOR_API void reset_sigpipe(u8 sigpipe);
/// True when the program chose its SIGPIPE disposition explicitly (a mode
/// other than DEFAULT); spawning then leaves a child's SIGPIPE alone, and
/// otherwise resets it to the default action.
QUOR_API bool unix_sigpipe_attr_specified();

}  // namespace quor::std::sys::unix

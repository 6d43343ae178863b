// The start-up's SIGPIPE choice as spawning reads it.
#include <quor/std/sys/unix/process/process_inner.hpp>

// Start-up keeps the choice; until its platform header exists, none was
// made. (rt.hpp is included so that a build rebuilds this file when
// start-up changes: a missing header leaves no dependency behind.)
#include <quor/std/rt.hpp>
#if __has_include(<quor/std/sys/unix/init.hpp>)
#include <quor/std/sys/unix/init.hpp>
#define QUOR_HAVE_STARTUP_SIGPIPE 1
#endif

namespace quor::std::sys::unix::process {

#if defined(QUOR_HAVE_STARTUP_SIGPIPE)
bool sigpipe_attr_specified() { return unix::unix_sigpipe_attr_specified(); }
#else
// NOTE: until start-up records the program's SIGPIPE mode, every program
// counts as one that left the choice to the library (mode DEFAULT).
bool sigpipe_attr_specified() { return false; }
#endif

}  // namespace quor::std::sys::unix::process

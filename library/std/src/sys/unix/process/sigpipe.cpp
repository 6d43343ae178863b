// The start-up's SIGPIPE choice as spawning reads it.
#include <quor/std/sys/unix/process/process_inner.hpp>

namespace quor::std::sys::unix::process {

// NOTE: until start-up records the program's SIGPIPE mode, every program
// counts as one that left the choice to the library (mode DEFAULT).
bool sigpipe_attr_specified() { return false; }

}  // namespace quor::std::sys::unix::process

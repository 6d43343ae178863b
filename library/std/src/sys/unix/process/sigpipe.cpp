// The start-up's SIGPIPE choice as spawning reads it.
#include <quor/std/sys/unix/process/process_inner.hpp>

#include <quor/std/sys/unix/init.hpp>

namespace quor::std::sys::unix::process {

bool sigpipe_attr_specified() { return unix::unix_sigpipe_attr_specified(); }

}  // namespace quor::std::sys::unix::process

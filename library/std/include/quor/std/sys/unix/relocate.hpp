// The loading work libquor.so does itself (relocate.cpp): what the rest of
// the platform layer needs to know of it.
#pragma once

namespace quor::std::sys::unix::relocate {

/// Binds every imported function that is still to be bound at its first
/// call, once per process; later calls return at once. For code that may
/// not look names up: a child between fork and exec runs only what is bound
/// already. Does not allocate; takes the dynamic loader's lock.
void bind_all_imports();

}  // namespace quor::std::sys::unix::relocate

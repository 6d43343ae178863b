// Thread-exit destructors kept in a per-thread list behind one C-library
// key, for platforms whose C library has no registration of its own.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::std::sys_common::thread_local_dtor {

using Dtor = void (*)(void*);

/// Appends (t, dtor) to this thread's list; `dtor(t)` runs when the thread
/// exits, after every destructor registered before it. Allocates the list
/// on the thread's first registration.
QUOR_API void register_dtor_fallback(void* t, Dtor dtor);

/// Runs and frees `list` (a list made by register_dtor_fallback), then
/// every list that those destructors registered in turn, until none is
/// left. A destructor that panics is the fatal runtime error "thread local
/// panicked on drop".
QUOR_API void run_dtors(void* list);

/// Runs this thread's destructors now, as if it were exiting: used when
/// the process exits, since the C library runs no thread-exit destructors
/// for the thread that calls exit().
QUOR_API void run_exiting_thread_dtors();

}  // namespace quor::std::sys_common::thread_local_dtor

// Registration of destructors that run when the current thread exits.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::std::sys::unix::thread_local_dtor {

/// Arranges for `dtor(t)` to run when the current thread exits: from the C
/// library's thread exit for a thread that ends by returning from its start
/// function or by pthread_exit, and from exit() for the thread that calls
/// it (the main thread returning from main). Destructors run in
/// registration order; one registered while they run still runs.
/// Allocates on a thread's first registration.
QUOR_API void register_dtor(void* t, void (*dtor)(void*));

}  // namespace quor::std::sys::unix::thread_local_dtor

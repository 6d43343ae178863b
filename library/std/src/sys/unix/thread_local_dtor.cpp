// Thread-exit destructors on musl: the library's own list.
#include <quor/std/sys/unix/thread_local_dtor.hpp>

#include <stdlib.h>

#include <quor/std/sys_common/thread_local_dtor.hpp>

namespace quor::std::sys::unix::thread_local_dtor {

namespace {

// musl runs thread-specific-data destructors only in pthread_exit, never
// for the thread that calls exit(); an exit handler runs that thread's
// list. Registered at the first registration in the process, it runs after
// the exit handlers registered later (and before those registered earlier,
// such as the destructors of static objects constructed before it).
constinit bool EXIT_HOOK_INSTALLED = false;

void run_at_exit() { sys_common::thread_local_dtor::run_exiting_thread_dtors(); }

}  // namespace

void register_dtor(void* t, void (*dtor)(void*)) {
    // NOTE: musl has no __cxa_thread_atexit_impl. This library defines that
    // symbol itself as an entry into this function, so it is not consulted
    // here: the fallback list is the one registration of the process.
    if (!__atomic_load_n(&EXIT_HOOK_INSTALLED, __ATOMIC_ACQUIRE) &&
        !__atomic_exchange_n(&EXIT_HOOK_INSTALLED, true, __ATOMIC_ACQ_REL)) {
        // Failure (out of memory) leaves only the exit-time run missing.
        (void)::atexit(run_at_exit);
    }
    sys_common::thread_local_dtor::register_dtor_fallback(t, dtor);
}

}  // namespace quor::std::sys::unix::thread_local_dtor

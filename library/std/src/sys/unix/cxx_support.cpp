// The C++ run-time support that g++ output expects, provided here so that no
// C++ run-time library is needed: pure/deleted virtual traps, the array
// length failure, thread-safe local statics, destructors of thread_local
// objects, and the one C-library check function the bundled unwinder
// references.
#include <stdarg.h>
#include <stdio.h>

#include <quor/core/panicking.hpp>
#include <quor/core/str.hpp>
#include <quor/std/rt.hpp>
#include <quor/std/sys/unix/thread_local_dtor.hpp>

#include <quor/std/sys/unix/futex.hpp>

using namespace quor::literals;

extern "C" {

QUOR_API void __cxa_pure_virtual() { quor::std::rt::rtabort("pure virtual method called"_f); }

QUOR_API void __cxa_deleted_virtual() { quor::std::rt::rtabort("deleted virtual method called"_f); }

// `new T[n]` with an n whose byte size overflows.
QUOR_API void __cxa_throw_bad_array_new_length() { quor::core::panicking::panic("capacity overflow"); }

// The unwinder's diagnostics call the fortified fprintf of glibc.
__attribute__((visibility("hidden"))) int __fprintf_chk(FILE* stream, int, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = vfprintf(stream, format, ap);
    va_end(ap);
    return n;
}

}  // extern "C"

// g++ gives a noexcept function that holds objects with destructors a
// landing pad that calls std::terminate: a panic has reached a function
// that must not unwind.
namespace std {
[[noreturn]] QUOR_API void terminate() noexcept { quor::core::panicking::panic_cannot_unwind(); }
}  // namespace std

// Guards of function-local statics. The compiler tests the first byte
// itself; the second 32-bit word is a futex holding the initialisation
// state, so waiting threads sleep instead of spinning.
namespace {

constexpr quor::u32 GUARD_IDLE = 0;
constexpr quor::u32 GUARD_BUSY = 1;
constexpr quor::u32 GUARD_BUSY_WAITERS = 2;

struct Guard {
    quor::u8 done;
    quor::u8 pad[3];
    quor::u32 state;
};
static_assert(sizeof(Guard) == 8);

using quor::std::sys::unix::futex::futex_wait;
using quor::std::sys::unix::futex::futex_wake_all;

}  // namespace

extern "C" {

QUOR_API int __cxa_guard_acquire(quor::u64* raw) {
    Guard* g = reinterpret_cast<Guard*>(raw);
    for (;;) {
        if (__atomic_load_n(&g->done, __ATOMIC_ACQUIRE)) return 0;
        quor::u32 s = GUARD_IDLE;
        if (__atomic_compare_exchange_n(&g->state, &s, GUARD_BUSY, false, __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE))
            return 1;
        if (s == GUARD_BUSY &&
            !__atomic_compare_exchange_n(&g->state, &s, GUARD_BUSY_WAITERS, false, __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE))
            continue;
        futex_wait(&g->state, GUARD_BUSY_WAITERS, {});
    }
}

QUOR_API void __cxa_guard_release(quor::u64* raw) {
    Guard* g = reinterpret_cast<Guard*>(raw);
    __atomic_store_n(&g->done, 1, __ATOMIC_RELEASE);
    if (__atomic_exchange_n(&g->state, GUARD_IDLE, __ATOMIC_RELEASE) == GUARD_BUSY_WAITERS) futex_wake_all(&g->state);
}

QUOR_API void __cxa_guard_abort(quor::u64* raw) {
    Guard* g = reinterpret_cast<Guard*>(raw);
    if (__atomic_exchange_n(&g->state, GUARD_IDLE, __ATOMIC_RELEASE) == GUARD_BUSY_WAITERS) futex_wake_all(&g->state);
}

}  // extern "C"

// Destructors of C++ `thread_local` objects: g++ registers each on the
// object's first use in a thread. musl has neither entry, so both go to the
// library's thread-exit list, which runs them with the library's own
// thread-local values, in registration order. The DSO handle is not kept:
// libquor.so and the programs it serves are never unloaded.
extern "C" {

QUOR_API int __cxa_thread_atexit(void (*dtor)(void*), void* obj, void* /*dso_handle*/) {
    quor::std::sys::unix::thread_local_dtor::register_dtor(obj, dtor);
    return 0;
}

QUOR_API int __cxa_thread_atexit_impl(void (*dtor)(void*), void* obj, void* dso_handle) {
    return __cxa_thread_atexit(dtor, obj, dso_handle);
}

}  // extern "C"

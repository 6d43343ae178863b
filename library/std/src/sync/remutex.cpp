// The thread identity of the reentrant mutex.
#include <quor/std/sync/remutex.hpp>

#include <quor/core/panicking.hpp>
#include <quor/core/str.hpp>

namespace quor::std::sync::remutex {

namespace {
// The value is never used; only the address matters, and each thread has its own copy.
constinit thread_local u8 THREAD_BYTE = 0;
}  // namespace

// Nonzero and distinct among running threads, though a later thread may get the address of a
// finished one.
usize current_thread_unique_ptr() { return reinterpret_cast<usize>(&THREAD_BYTE); }

void lock_count_overflow() {
    // The length passed leaves out the literal's terminating null.
    static constexpr Location here =
        Location::internal_constructor("library/std/src/sync/remutex", sizeof("library/std/src/sync/remutex") - 1, 104, 13);
    core::panicking::panic(Str("lock count overflow in reentrant mutex"), here);
}

}  // namespace quor::std::sync::remutex

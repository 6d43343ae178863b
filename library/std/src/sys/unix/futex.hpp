// Raw futex operations on private 32-bit words.
#pragma once

#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <quor/core/primitives.hpp>

namespace quor::std::sys::unix::futex {

// Operation codes of the futex system call (the C library has no header
// for them).
constexpr int FUTEX_WAIT = 0;
constexpr int FUTEX_WAKE = 1;
constexpr int FUTEX_PRIVATE_FLAG = 128;

/// Sleeps while *word == expected (or until woken; spurious returns happen).
inline void wait(u32* word, u32 expected) {
    ::syscall(SYS_futex, word, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, expected, nullptr, nullptr, 0);
}
/// Wakes every waiter on word.
inline void wake_all(u32* word) { ::syscall(SYS_futex, word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX, nullptr, nullptr, 0); }

}  // namespace quor::std::sys::unix::futex

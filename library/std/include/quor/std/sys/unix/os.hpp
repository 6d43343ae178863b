// The thread's errno and the C library's text for an error number.
#pragma once

#include <quor/alloc/string.hpp>
#include <quor/alloc/vec.hpp>
#include <quor/core/ffi/c_str.hpp>

namespace quor::std::sys::unix::os {

/// The calling thread's errno (named so because <errno.h> makes `errno` a macro).
QUOR_API i32 errno_();
/// The C library's message for `code` (strerror_r into a 128-byte buffer,
/// then lossy UTF-8). Allocates; panics "strerror_r failure" if the C
/// library reports a negative result.
QUOR_API String error_string(i32 code);

inline constexpr usize TMPBUF_SZ = 128;

/// The value of the environment variable `name` (a C string), copied, or
/// None when it is not set. NOTE: the C library's getenv unguarded; the
/// environment module's lock will serialise it with changes.
QUOR_API Option<::quor::alloc::vec::Vec<u8>> getenv(core::ffi::CStr name);

}  // namespace quor::std::sys::unix::os

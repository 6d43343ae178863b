// Byte search: the first or last position of a byte in a byte slice.
//
// The library's own routines, sixteen bytes per step with SSE2 (part of
// every x86-64 processor); the C library's memchr is far slower on musl.
// They read only bytes inside the slice, allocate nothing and never fail.
#pragma once

#include <quor/core/option.hpp>
#include <quor/core/slice.hpp>

namespace quor::core::slice::memchr {

/// The index of the first `x` in `text`, or None.
QUOR_API Option<usize> memchr(u8 x, Bytes text);
/// The index of the last `x` in `text`, or None.
QUOR_API Option<usize> memrchr(u8 x, Bytes text);

}  // namespace quor::core::slice::memchr

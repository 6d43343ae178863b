// Byte search: the first or last position of a byte in a byte slice.
//
// The library's own routines, with AVX-512 or AVX2 where the processor has
// them and sixteen bytes per step with SSE2 (part of every x86-64
// processor) otherwise; the C library's memchr is far slower on musl.
// They read only bytes inside the slice, allocate nothing and never fail.
#pragma once

#include <quor/core/detail/vector_kernel.hpp>
#include <quor/core/option.hpp>
#include <quor/core/slice.hpp>

namespace quor::core::slice::memchr {

/// The index of the first `x` in `text`, or None.
QUOR_API Option<usize> memchr(u8 x, Bytes text);
/// The index of the last `x` in `text`, or None.
QUOR_API Option<usize> memrchr(u8 x, Bytes text);

namespace detail {
/// memchr and memrchr with the given vector kernel, which the processor
/// must support; the answer is the same with every kernel. For tests.
QUOR_API Option<usize> memchr_with(core::detail::VectorKernel kernel, u8 x, Bytes text);
QUOR_API Option<usize> memrchr_with(core::detail::VectorKernel kernel, u8 x, Bytes text);
}  // namespace detail

}  // namespace quor::core::slice::memchr

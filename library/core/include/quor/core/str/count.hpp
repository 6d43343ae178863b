// Counting the characters of UTF-8 text, for widths and padding.
#pragma once

#include <quor/core/detail/vector_kernel.hpp>
#include <quor/core/str.hpp>

namespace quor::core::str::count {

/// The number of characters of `s`, counted a word at a time.
QUOR_API usize do_count_chars(Str s);
/// The number of bytes of `bytes` that are not UTF-8 continuation bytes.
QUOR_API usize char_count_general_case(Bytes bytes);

namespace detail {
/// do_count_chars with the given vector kernel, which the processor must
/// support; the count is the same with every kernel. For tests.
QUOR_API usize do_count_chars_with(core::detail::VectorKernel kernel, Str s);
}  // namespace detail

}  // namespace quor::core::str::count

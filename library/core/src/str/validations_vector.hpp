// The vector kernels of the UTF-8 validator (private to the library).
//
// Each returns the length of the prefix it shows valid: all of `len`, or a
// character boundary below the first 64-byte stretch it cannot pass; the
// scalar validator goes on from there and reports the exact error.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::core::str::validations::vector {

usize valid_prefix_sse41(const u8* s, usize len);
usize valid_prefix_avx2(const u8* s, usize len);
usize valid_prefix_avx512(const u8* s, usize len);

}  // namespace quor::core::str::validations::vector

// The vector kernels of the character counter (private to the library):
// the number of bytes of p[0..len) that are not continuation bytes, for
// len >= 32.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::core::str::count::vector {

usize count_avx2(const u8* p, usize len);
usize count_avx512(const u8* p, usize len);

}  // namespace quor::core::str::count::vector

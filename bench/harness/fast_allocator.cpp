// Linked into the *_fast builds of the benchmarks: the fast allocator serves
// every allocation of the program.
#include <quor/std/alloc/fast.hpp>

QUOR_GLOBAL_ALLOCATOR(quor::std::alloc::Fast);

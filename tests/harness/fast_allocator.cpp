// Linked into the *_fast variants of the tests: the fast allocator serves
// every allocation of the program.
#include <quor/std/alloc/fast.hpp>

QUOR_GLOBAL_ALLOCATOR(quor::std::alloc::Fast);

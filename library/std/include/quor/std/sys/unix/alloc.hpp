// What the fast allocator needs of the system: a range of address space,
// fork hooks, and whether valgrind is watching.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::std::sys::unix::alloc {

/// Reserves `size` bytes of readable, writable address space aligned to
/// `align` (a power of two, at least the page size), without committing
/// memory for it: pages cost memory only once touched. Null on failure.
QUOR_API u8* reserve(usize size, usize align);

/// Runs `prepare` before every fork() of the process, `parent` and `child`
/// after it in the two processes. False when it cannot be registered.
QUOR_API bool at_fork(void (*prepare)(), void (*parent)(), void (*child)());

/// True when the program runs under valgrind.
QUOR_API bool running_under_valgrind();

}  // namespace quor::std::sys::unix::alloc

// The system side of the fast allocator: address-space reservation, fork
// hooks and valgrind detection.
#include <quor/std/sys/unix/alloc.hpp>

#include <pthread.h>
#include <sys/mman.h>

#if __has_include(<valgrind.h>)
#include <valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

namespace quor::std::sys::unix::alloc {

u8* reserve(usize size, usize align) {
    // MAP_NORESERVE: the range is address space, not a commitment; the
    // kernel backs each page on first touch. Over-reserve by `align` to
    // place the start, then unmap the unused ends.
    usize total = size + align;
    void* map = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    usize start = reinterpret_cast<usize>(map);
    usize aligned = (start + align - 1) & ~(align - 1);
    if (aligned > start) ::munmap(map, aligned - start);
    usize end = start + total;
    if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    return reinterpret_cast<u8*>(aligned);
}

bool at_fork(void (*prepare)(), void (*parent)(), void (*child)()) {
    return ::pthread_atfork(prepare, parent, child) == 0;
}

bool running_under_valgrind() { return RUNNING_ON_VALGRIND != 0; }

}  // namespace quor::std::sys::unix::alloc

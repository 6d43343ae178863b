// The C library's allocator: malloc, calloc, realloc, free, posix_memalign.
#include <quor/std/alloc.hpp>

#include <stdlib.h>
#include <string.h>

namespace quor::std::alloc {

namespace {

// The alignment musl's malloc guarantees for every block on x86-64.
constexpr usize MIN_ALIGN = 16;

// Small blocks whose alignment exceeds their size (4 bytes aligned to 8,
// say) are not trusted to malloc: it only promises alignment for objects
// that fit.
constexpr bool malloc_fits(usize size, usize align) { return align <= MIN_ALIGN && align <= size; }

u8* aligned_malloc(Layout layout) {
    void* p = nullptr;
    // posix_memalign wants a multiple of sizeof(void*).
    usize align = layout.align() > sizeof(void*) ? layout.align() : sizeof(void*);
    if (::posix_memalign(&p, align, layout.size()) != 0) return nullptr;
    return static_cast<u8*>(p);
}

}  // namespace

u8* System::alloc(Layout layout) const {
    if (malloc_fits(layout.size(), layout.align())) return static_cast<u8*>(::malloc(layout.size()));
    return aligned_malloc(layout);
}

u8* System::alloc_zeroed(Layout layout) const {
    if (malloc_fits(layout.size(), layout.align())) return static_cast<u8*>(::calloc(layout.size(), 1));
    u8* p = aligned_malloc(layout);
    if (p) ::memset(p, 0, layout.size());
    return p;
}

void System::dealloc(u8* ptr, Layout) const { ::free(ptr); }

u8* System::realloc(u8* ptr, Layout layout, usize new_size) const {
    if (malloc_fits(new_size, layout.align())) return static_cast<u8*>(::realloc(ptr, new_size));
    // realloc keeps only malloc's alignment: move the block by hand.
    u8* p = aligned_malloc(Layout::from_size_align_unchecked(new_size, layout.align()));
    if (!p) return nullptr;
    ::memcpy(p, ptr, layout.size() < new_size ? layout.size() : new_size);
    ::free(ptr);
    return p;
}

}  // namespace quor::std::alloc

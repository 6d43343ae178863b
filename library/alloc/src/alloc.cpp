// The global allocator over the shims, and the failure entry points of the
// allocation namespace.
#include <quor/alloc/alloc.hpp>

#include <quor/core/panicking.hpp>

namespace quor::alloc::alloc {

// Builds fallible resizing and an infallible allocation call on the allocation shims. Running out
// of memory takes two routes: Global hands an AllocError back to its caller, while exchange_malloc
// goes to handle_alloc_error and the error handler shim. __rdl_oom formats the failure message and
// panics.
void handle_alloc_error(Layout layout) { __quor_alloc_error_handler(layout.size(), layout.align()); }

u8* exchange_malloc(usize size, usize align) {
    u8* p = __quor_alloc(size, align);
    if (!p) [[unlikely]]
        handle_alloc_error(Layout::from_size_align_unchecked(size, align));
    return p;
}

Result<u8*, AllocError> Global::grow(u8* ptr, Layout old_layout, Layout new_layout) const {
    // A zero-size old block holds no memory, so there is nothing to copy or release; shrink hands
    // out the matching dangling pointer.
    if (old_layout.size() == 0) return allocate(new_layout);
    if (old_layout.align() == new_layout.align()) {
        u8* p = realloc(ptr, old_layout, new_layout.size());
        if (!p) return Err(AllocError{});
        return Ok(p);
    }
    // A change of alignment needs a fresh block. A failure returns here, before the copy and the
    // release, and leaves the old block with the caller.
    u8* p = QUOR_TRY(allocate(new_layout));
    __builtin_memcpy(p, ptr, old_layout.size());
    deallocate(ptr, old_layout);
    return Ok(p);
}

Result<u8*, AllocError> Global::shrink(u8* ptr, Layout old_layout, Layout new_layout) const {
    if (new_layout.size() == 0) {
        deallocate(ptr, old_layout);
        return Ok(new_layout.dangling());
    }
    if (old_layout.align() == new_layout.align()) {
        u8* p = realloc(ptr, old_layout, new_layout.size());
        if (!p) return Err(AllocError{});
        return Ok(p);
    }
    u8* p = QUOR_TRY(allocate(new_layout));
    // Copies the new, smaller size, since the old one would overrun the new block.
    __builtin_memcpy(p, ptr, new_layout.size());
    deallocate(ptr, old_layout);
    return Ok(p);
}

}  // namespace quor::alloc::alloc

extern "C" void __rdl_oom(quor::usize size, quor::usize) {
    using namespace quor;
    static constexpr Location here =
        Location::internal_constructor("library/alloc/src/alloc", sizeof("library/alloc/src/alloc") - 1, __LINE__, 9);
    auto args = core::fmt::format_args("memory allocation of {} bytes failed"_f, size);
    // The flag guards no other data, so a relaxed load is enough.
    if (__atomic_load_n(&__quor_alloc_error_handler_should_panic, __ATOMIC_RELAXED) != 0)
        core::panicking::panic_fmt(args.get(), here);
    core::panicking::panic_nounwind_fmt(args.get(), here);
}

namespace quor::core::fmt {
Result Debug<::quor::alloc::alloc::Global>::fmt(::quor::alloc::alloc::Global, Formatter& f) {
    return f.write_str("Global");
}
}  // namespace quor::core::fmt

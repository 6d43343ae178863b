// The allocator shims, the global allocator that calls them, and the
// allocation-failure entry point.
//
// All heap memory of the library and of Quor programs goes through the four
// shims. Sizes are in bytes, alignments are powers of two. A shim returns
// null on failure; code that cannot report an error calls
// handle_alloc_error, which never returns.
#pragma once

#include <quor/core/alloc/mod.hpp>

extern "C" {
/// A block of `size` bytes aligned to `align`, or null. This library never
/// asks for size 0.
QUOR_API quor::u8* __quor_alloc(quor::usize size, quor::usize align);
/// Frees a block obtained with this size and alignment.
QUOR_API void __quor_dealloc(quor::u8* ptr, quor::usize size, quor::usize align);
/// The block moved or resized to `new_size`, or null with the old block
/// left intact and still owned by the caller.
QUOR_API quor::u8* __quor_realloc(quor::u8* ptr, quor::usize old_size, quor::usize align, quor::usize new_size);
/// Like __quor_alloc, the block filled with zero bytes.
QUOR_API quor::u8* __quor_alloc_zeroed(quor::usize size, quor::usize align);
/// The allocation-failure handler: runs the hook, then aborts (or panics
/// when __quor_alloc_error_handler_should_panic is set). Never returns.
[[noreturn]] QUOR_API void __quor_alloc_error_handler(quor::usize size, quor::usize align);
/// When non-zero, allocation failure panics instead of printing and
/// aborting. Initially 0; nothing in this library changes it.
QUOR_API extern quor::u8 __quor_alloc_error_handler_should_panic;
/// The failure handler for programs that use this namespace without the
/// operating-system one: with the flag set it panics "memory allocation
/// of {size} bytes failed", otherwise it raises the same message as a panic
/// that may not unwind. The shims of this library never call it.
[[noreturn]] QUOR_API void __rdl_oom(quor::usize size, quor::usize align);
}

namespace quor::alloc::alloc {

using core::alloc::AllocError;
using core::alloc::Layout;

/// Ends the program after a failed allocation of `layout`: calls
/// __quor_alloc_error_handler (hook, then abort). Never returns.
[[noreturn]] QUOR_API QUOR_COLD void handle_alloc_error(Layout layout);

/// A block of `size` > 0 bytes aligned to `align`, for a new owned object;
/// allocation failure ends in handle_alloc_error.
QUOR_API u8* exchange_malloc(usize size, usize align);

/// A block for `layout` (size > 0), or null. No failure handling.
inline u8* alloc(Layout layout) { return __quor_alloc(layout.size(), layout.align()); }
/// A zero-filled block for `layout` (size > 0), or null.
inline u8* alloc_zeroed(Layout layout) { return __quor_alloc_zeroed(layout.size(), layout.align()); }
/// Frees a block obtained for `layout`.
inline void dealloc(u8* ptr, Layout layout) { __quor_dealloc(ptr, layout.size(), layout.align()); }
/// The block resized to `new_size` (alignment kept), or null with the old
/// block intact.
inline u8* realloc(u8* ptr, Layout layout, usize new_size) {
    return __quor_realloc(ptr, layout.size(), layout.align(), new_size);
}

/// The allocator that calls the shims. A block of size 0 is never
/// allocated: it is the layout's dangling address.
struct Global {
    /// A block of at least layout.size() bytes, or AllocError.
    Result<u8*, AllocError> allocate(Layout layout) const {
        if (layout.size() == 0) return Ok(layout.dangling());
        u8* p = alloc(layout);
        if (!p) return Err(AllocError{});
        return Ok(p);
    }
    /// Like allocate, with the bytes zeroed.
    Result<u8*, AllocError> allocate_zeroed(Layout layout) const {
        if (layout.size() == 0) return Ok(layout.dangling());
        u8* p = alloc_zeroed(layout);
        if (!p) return Err(AllocError{});
        return Ok(p);
    }
    /// Frees a block from allocate with the same layout.
    void deallocate(u8* ptr, Layout layout) const {
        if (layout.size() != 0) dealloc(ptr, layout);
    }
    /// Moves a block to a layout at least as large (same alignment), or
    /// AllocError with the old block intact.
    QUOR_API Result<u8*, AllocError> grow(u8* ptr, Layout old_layout, Layout new_layout) const;
    /// Moves a block to a layout no larger (same alignment), or AllocError
    /// with the old block intact.
    QUOR_API Result<u8*, AllocError> shrink(u8* ptr, Layout old_layout, Layout new_layout) const;
};

}  // namespace quor::alloc::alloc

namespace quor::alloc::detail {
/// Frees a block when it goes out of scope, also while unwinding: owning
/// boxes free their block even when the value's destructor panics.
struct FreeOnExit {
    void* ptr;
    usize size;
    usize align;
    ~FreeOnExit() { __quor_dealloc(static_cast<u8*>(ptr), size, align); }
};
}  // namespace quor::alloc::detail

namespace quor::core::fmt {
template <>
struct Debug<::quor::alloc::alloc::Global> {
    QUOR_API static Result fmt(::quor::alloc::alloc::Global, Formatter& f);
};
}  // namespace quor::core::fmt

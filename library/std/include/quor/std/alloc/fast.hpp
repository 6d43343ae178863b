// The library's fast allocator: per-thread caches of size classes over
// spans of one reserved address range, large blocks from the C library.
//
// Select it for a program with, at global scope in one source file,
//     QUOR_GLOBAL_ALLOCATOR(quor::std::alloc::Fast);
#pragma once

#include <quor/std/alloc.hpp>

namespace quor::std::alloc {

/// Blocks of up to `Fast::MAX_SMALL` bytes (alignment up to the block size,
/// rounded to a power of two for alignments above 16) come from 40 size
/// classes: 16-byte steps to 128, then four steps per doubling. Each thread
/// keeps a bounded list of free blocks per class and trades them in
/// batches with a shared list per class; spans of one class are cut from
/// a range of address space reserved once, so any thread may free any
/// block. Larger blocks, and every block when the range cannot be
/// reserved or the program runs under valgrind, go to `System`. Memory of
/// the small classes is reused but never given back to the kernel.
/// Every operation returns null on failure and never handles it.
struct Fast {
    /// The largest block size served by the size classes.
    static constexpr usize MAX_SMALL = 32768;
    /// The number of size classes.
    static constexpr usize CLASSES = 40;

    /// A block for `layout` (size > 0), or null.
    QUOR_API u8* alloc(Layout layout) const;
    /// A zero-filled block for `layout` (size > 0), or null.
    QUOR_API u8* alloc_zeroed(Layout layout) const;
    /// Frees a block from this allocator (or from `System`); the size and
    /// alignment are not needed (C++'s unsized delete passes size 0).
    QUOR_API void dealloc(u8* ptr, Layout layout) const;
    /// The block resized to `new_size` with the same alignment, or null
    /// with the old block intact. Stays in place while the size class
    /// does not change.
    QUOR_API u8* realloc(u8* ptr, Layout layout, usize new_size) const;

    /// The bytes a block for `layout` really takes (its size class), or 0
    /// when the layout is served by the C library.
    QUOR_API static usize class_size_for(Layout layout);
    /// True when `ptr` lies in the range the size classes are cut from.
    QUOR_API static bool owns(const void* ptr);
};

}  // namespace quor::std::alloc

namespace quor::core::fmt {
template <>
struct Debug<::quor::std::alloc::Fast> {
    QUOR_API static Result fmt(::quor::std::alloc::Fast, Formatter& f);
};
}  // namespace quor::core::fmt

// The C library's allocator, the allocation-error hook and the handler that
// ends the process after a failed allocation.
#pragma once

#include <concepts>

#include <quor/alloc/alloc.hpp>

/// Makes `A` (a GlobalAlloc type, such as quor::std::alloc::Fast) the
/// allocator of every heap block of the program: the library's, the
/// program's and C++ operator new's. Write it once, at global scope, in one
/// source file of the program; without it the C library's allocator
/// (System) serves. It defines the four allocator shims in the program,
/// which the dynamic linker prefers to the library's defaults when the
/// program starts, so the choice holds from the first allocation and no
/// call tests it. The shims' contracts and the allocation-error path
/// (handle_alloc_error, the hook, the panic flag) are unchanged: `A`
/// returns null on failure and the callers handle it as before.
#define QUOR_GLOBAL_ALLOCATOR(A)                                                                                   \
    extern "C" {                                                                                                   \
    QUOR_API ::quor::u8* __quor_alloc(::quor::usize size, ::quor::usize align) {                                  \
        return ::quor::std::alloc::detail::GLOBAL_ALLOCATOR<A>.alloc(                                              \
            ::quor::core::alloc::Layout::from_size_align_unchecked(size, align));                                  \
    }                                                                                                              \
    QUOR_API void __quor_dealloc(::quor::u8* ptr, ::quor::usize size, ::quor::usize align) {                       \
        ::quor::std::alloc::detail::GLOBAL_ALLOCATOR<A>.dealloc(                                                   \
            ptr, ::quor::core::alloc::Layout::from_size_align_unchecked(size, align));                             \
    }                                                                                                              \
    QUOR_API ::quor::u8* __quor_realloc(::quor::u8* ptr, ::quor::usize old_size, ::quor::usize align,              \
                                        ::quor::usize new_size) {                                                  \
        return ::quor::std::alloc::detail::GLOBAL_ALLOCATOR<A>.realloc(                                            \
            ptr, ::quor::core::alloc::Layout::from_size_align_unchecked(old_size, align), new_size);               \
    }                                                                                                              \
    QUOR_API ::quor::u8* __quor_alloc_zeroed(::quor::usize size, ::quor::usize align) {                           \
        return ::quor::std::alloc::detail::GLOBAL_ALLOCATOR<A>.alloc_zeroed(                                       \
            ::quor::core::alloc::Layout::from_size_align_unchecked(size, align));                                  \
    }                                                                                                              \
    }                                                                                                              \
    static_assert(true, "")

extern "C" {
/// The default allocator behind the shims: the C library's malloc family.
/// Alignments up to 16 with size ≥ align are one malloc/calloc/realloc
/// call; anything else goes through posix_memalign.
QUOR_API quor::u8* __rdl_alloc(quor::usize size, quor::usize align);
QUOR_API void __rdl_dealloc(quor::u8* ptr, quor::usize size, quor::usize align);
QUOR_API quor::u8* __rdl_realloc(quor::u8* ptr, quor::usize old_size, quor::usize align, quor::usize new_size);
QUOR_API quor::u8* __rdl_alloc_zeroed(quor::usize size, quor::usize align);
/// The failure handler behind __quor_alloc_error_handler: quor_oom.
[[noreturn]] QUOR_API void __rg_oom(quor::usize size, quor::usize align);
}

namespace quor::std::alloc {

using core::alloc::Layout;

/// The C library's allocator as a value. Every operation returns null on
/// failure and never handles it.
struct System {
    /// A block for `layout` (size > 0), or null.
    QUOR_API u8* alloc(Layout layout) const;
    /// A zero-filled block for `layout` (size > 0), or null.
    QUOR_API u8* alloc_zeroed(Layout layout) const;
    /// Frees a block from this allocator.
    QUOR_API void dealloc(u8* ptr, Layout layout) const;
    /// The block resized to `new_size` with the same alignment, or null
    /// with the old block intact.
    QUOR_API u8* realloc(u8* ptr, Layout layout, usize new_size) const;
};

/// A type that can serve as the program's global allocator: the four
/// operations of `System`, callable on a const value made by value
/// initialisation at compile time.
template <class A>
concept GlobalAlloc = requires(const A a, u8* p, Layout l, usize n) {
    { a.alloc(l) } -> ::std::same_as<u8*>;
    { a.alloc_zeroed(l) } -> ::std::same_as<u8*>;
    { a.dealloc(p, l) } -> ::std::same_as<void>;
    { a.realloc(p, l, n) } -> ::std::same_as<u8*>;
};

namespace detail {
template <GlobalAlloc A>
inline constexpr A GLOBAL_ALLOCATOR{};
}  // namespace detail

/// A function called with the layout of a failed allocation before the
/// process aborts.
using AllocErrorHook = void (*)(Layout layout);

/// Installs `hook` as the allocation-error hook (sequentially consistent).
QUOR_API void set_alloc_error_hook(AllocErrorHook hook);
/// Removes the installed hook and returns it, or default_alloc_error_hook
/// when none was installed.
QUOR_API AllocErrorHook take_alloc_error_hook();
/// The hook used when none is installed: writes "memory allocation of
/// {size} bytes failed\n" to standard error without buffering (errors
/// ignored) and returns; with __quor_alloc_error_handler_should_panic set
/// it panics with that message instead.
QUOR_API void default_alloc_error_hook(Layout layout);
/// Runs the installed hook (or the default one) with `layout`, then aborts.
[[noreturn]] QUOR_API QUOR_COLD void quor_oom(Layout layout);

}  // namespace quor::std::alloc

namespace quor::core::fmt {
template <>
struct Debug<::quor::std::alloc::System> {
    QUOR_API static Result fmt(::quor::std::alloc::System, Formatter& f);
};
}  // namespace quor::core::fmt

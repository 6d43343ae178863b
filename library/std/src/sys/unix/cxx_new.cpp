// Every form of C++ operator new and delete, routed to the allocator shims
// so that C++ allocation shares Quor's allocator and its failure path: a
// failing new ends in handle_alloc_error, a failing nothrow new returns
// null.
#include <new>

#include <quor/alloc/alloc.hpp>

using quor::u8;
using quor::usize;

namespace {

// The alignment plain new promises: enough for any object of that size,
// capped at the default new alignment. An object's alignment never exceeds
// its size, so small requests keep malloc's single-call path.
constexpr usize natural_align(usize size) {
    constexpr usize cap = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
    if (size >= cap) return cap;
    return size == 0 ? 1 : usize(1) << (63 - __builtin_clzll(size));
}

// new of size 0 still yields a unique, freeable block.
constexpr usize nonzero(usize size) { return size == 0 ? 1 : size; }

void* try_new(usize size, usize align) { return __quor_alloc(nonzero(size), align); }

void* must_new(usize size, usize align) {
    void* p = try_new(size, align);
    if (!p) [[unlikely]]
        quor::alloc::alloc::handle_alloc_error(quor::core::alloc::Layout::from_size_align_unchecked(nonzero(size), align));
    return p;
}

// The C library frees any block without knowing its size, so the unsized
// forms pass size 0.
void release(void* p, usize size, usize align) {
    if (p) __quor_dealloc(static_cast<u8*>(p), size, align);
}

}  // namespace

namespace std {
QUOR_API extern const nothrow_t nothrow;
constinit const nothrow_t nothrow{};
}  // namespace std

QUOR_API void* operator new(usize size) { return must_new(size, natural_align(nonzero(size))); }
QUOR_API void* operator new[](usize size) { return must_new(size, natural_align(nonzero(size))); }
QUOR_API void* operator new(usize size, const ::std::nothrow_t&) noexcept {
    return try_new(size, natural_align(nonzero(size)));
}
QUOR_API void* operator new[](usize size, const ::std::nothrow_t&) noexcept {
    return try_new(size, natural_align(nonzero(size)));
}
QUOR_API void* operator new(usize size, ::std::align_val_t align) { return must_new(size, usize(align)); }
QUOR_API void* operator new[](usize size, ::std::align_val_t align) { return must_new(size, usize(align)); }
QUOR_API void* operator new(usize size, ::std::align_val_t align, const ::std::nothrow_t&) noexcept {
    return try_new(size, usize(align));
}
QUOR_API void* operator new[](usize size, ::std::align_val_t align, const ::std::nothrow_t&) noexcept {
    return try_new(size, usize(align));
}

QUOR_API void operator delete(void* p) noexcept { release(p, 0, 1); }
QUOR_API void operator delete[](void* p) noexcept { release(p, 0, 1); }
QUOR_API void operator delete(void* p, const ::std::nothrow_t&) noexcept { release(p, 0, 1); }
QUOR_API void operator delete[](void* p, const ::std::nothrow_t&) noexcept { release(p, 0, 1); }
QUOR_API void operator delete(void* p, usize size) noexcept {
    release(p, nonzero(size), natural_align(nonzero(size)));
}
QUOR_API void operator delete[](void* p, usize size) noexcept {
    release(p, nonzero(size), natural_align(nonzero(size)));
}
QUOR_API void operator delete(void* p, ::std::align_val_t align) noexcept { release(p, 0, usize(align)); }
QUOR_API void operator delete[](void* p, ::std::align_val_t align) noexcept { release(p, 0, usize(align)); }
QUOR_API void operator delete(void* p, ::std::align_val_t align, const ::std::nothrow_t&) noexcept {
    release(p, 0, usize(align));
}
QUOR_API void operator delete[](void* p, ::std::align_val_t align, const ::std::nothrow_t&) noexcept {
    release(p, 0, usize(align));
}
QUOR_API void operator delete(void* p, usize size, ::std::align_val_t align) noexcept {
    release(p, nonzero(size), usize(align));
}
QUOR_API void operator delete[](void* p, usize size, ::std::align_val_t align) noexcept {
    release(p, nonzero(size), usize(align));
}

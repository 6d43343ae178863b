// The allocator shims and their default allocator, the allocation-error
// hook, and the handler that ends the process after a failed allocation.
#include <quor/std/alloc.hpp>

#include <quor/core/panicking.hpp>
#include <quor/std/rt.hpp>

using quor::u8;
using quor::usize;
using quor::core::alloc::Layout;

extern "C" {

QUOR_API u8 __quor_alloc_error_handler_should_panic = 0;

u8* __rdl_alloc(usize size, usize align) {
    return quor::std::alloc::System{}.alloc(Layout::from_size_align_unchecked(size, align));
}
void __rdl_dealloc(u8* ptr, usize size, usize align) {
    quor::std::alloc::System{}.dealloc(ptr, Layout::from_size_align_unchecked(size, align));
}
u8* __rdl_realloc(u8* ptr, usize old_size, usize align, usize new_size) {
    return quor::std::alloc::System{}.realloc(ptr, Layout::from_size_align_unchecked(old_size, align), new_size);
}
u8* __rdl_alloc_zeroed(usize size, usize align) {
    return quor::std::alloc::System{}.alloc_zeroed(Layout::from_size_align_unchecked(size, align));
}
void __rg_oom(usize size, usize align) { quor::std::alloc::quor_oom(Layout::from_size_align_unchecked(size, align)); }

// The four shims are weak and stay preemptible (library/libquor.dynamic):
// a program that names a global allocator (QUOR_GLOBAL_ALLOCATOR) defines
// them itself, the dynamic linker binds every call (the library's own
// too) to that definition when the program is loaded, and no call pays
// for a choice made at run time.
[[gnu::weak]] u8* __quor_alloc(usize size, usize align) { return __rdl_alloc(size, align); }
[[gnu::weak]] void __quor_dealloc(u8* ptr, usize size, usize align) { __rdl_dealloc(ptr, size, align); }
[[gnu::weak]] u8* __quor_realloc(u8* ptr, usize old_size, usize align, usize new_size) {
    return __rdl_realloc(ptr, old_size, align, new_size);
}
[[gnu::weak]] u8* __quor_alloc_zeroed(usize size, usize align) { return __rdl_alloc_zeroed(size, align); }
void __quor_alloc_error_handler(usize size, usize align) { __rg_oom(size, align); }

}  // extern "C"

namespace quor::std::alloc {

namespace {

// The installed hook; null means the default one.
constinit AllocErrorHook HOOK = nullptr;

}  // namespace

void set_alloc_error_hook(AllocErrorHook hook) { (void)__atomic_exchange_n(&HOOK, hook, __ATOMIC_SEQ_CST); }

AllocErrorHook take_alloc_error_hook() {
    AllocErrorHook hook = __atomic_exchange_n(&HOOK, nullptr, __ATOMIC_SEQ_CST);
    return hook ? hook : &default_alloc_error_hook;
}

void default_alloc_error_hook(Layout layout) {
    if (__atomic_load_n(&__quor_alloc_error_handler_should_panic, __ATOMIC_RELAXED) != 0) {
        static constexpr Location here =
            Location::internal_constructor("library/std/src/alloc", sizeof("library/std/src/alloc") - 1, __LINE__, 9);
        const usize size = layout.size();
        core::panicking::panic_fmt(core::fmt::format_args("memory allocation of {} bytes failed"_f, size).get(), here);
    }
    rt::rtprintpanic("memory allocation of {} bytes failed\n"_f, layout.size());
}

void quor_oom(Layout layout) {
    AllocErrorHook hook = __atomic_load_n(&HOOK, __ATOMIC_SEQ_CST);
    (hook ? hook : &default_alloc_error_hook)(layout);
    process::abort();
}

}  // namespace quor::std::alloc

namespace quor::core::fmt {
Result Debug<::quor::std::alloc::System>::fmt(::quor::std::alloc::System, Formatter& f) {
    return f.write_str("System");
}
}  // namespace quor::core::fmt

// Host stand-ins for what the library takes from its std layer and the
// operating system, so that the pure layers run on glibc under
// AddressSanitizer: the allocator shims over malloc (so that ASan sees every
// block with its exact size), and a panic handler that prints the panic and
// aborts, which the fuzzer reports as a crash.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <quor/alloc/alloc.hpp>
#include <quor/core/panic/panic_info.hpp>
#include <quor/backtrace/symbolize/mmap.hpp>
#include <quor/std/io/error.hpp>
#include <quor/std/path.hpp>
#include <quor/std/sys/unix/fs.hpp>
#include <quor/std/sys/unix/path.hpp>

using namespace quor;

namespace {

[[noreturn]] void fail(const char* what) {
    ::std::fprintf(stderr, "fuzz host: %s\n", what);
    ::std::abort();
}

class Stderr final : public core::fmt::Write {
   public:
    core::fmt::Result write_str(Str s) override {
        ::std::fwrite(s.as_ptr(), 1, s.len(), stderr);
        return core::fmt::Result(Ok(Unit{}));
    }
};

}  // namespace

extern "C" {

u8 __quor_alloc_error_handler_should_panic = 0;

u8* __quor_alloc(usize size, usize align) {
    if (align <= alignof(::std::max_align_t)) return static_cast<u8*>(::std::malloc(size));
    return static_cast<u8*>(::std::aligned_alloc(align, (size + align - 1) & ~(align - 1)));
}

u8* __quor_alloc_zeroed(usize size, usize align) {
    u8* p = __quor_alloc(size, align);
    if (p) ::std::memset(p, 0, size);
    return p;
}

void __quor_dealloc(u8* ptr, usize, usize) { ::std::free(ptr); }

u8* __quor_realloc(u8* ptr, usize old_size, usize align, usize new_size) {
    if (align <= alignof(::std::max_align_t)) return static_cast<u8*>(::std::realloc(ptr, new_size));
    u8* p = __quor_alloc(new_size, align);
    if (!p) return nullptr;
    ::std::memcpy(p, ptr, old_size < new_size ? old_size : new_size);
    ::std::free(ptr);
    return p;
}

void __quor_alloc_error_handler(usize size, usize) {
    ::std::fprintf(stderr, "memory allocation of %zu bytes failed\n", size);
    ::std::abort();
}

void quor_begin_unwind(const core::panic::PanicInfo* info) {
    Stderr err;
    (void)core::fmt::write(err, core::fmt::format_args("{}\n"_f, *info).get());
    ::std::abort();
}

}  // extern "C"

// The operating-system side of io::Error and of the path queries; the
// targets never reach them (they make no system calls).
namespace quor::std::io {
void Error::free_custom() { fail("io::Error::free_custom"); }
}  // namespace quor::std::io
namespace quor::core::fmt {
Result Debug<std::io::Error>::fmt(const std::io::Error&, Formatter&) { fail("Debug<io::Error>"); }
}  // namespace quor::core::fmt
namespace quor::std::sys::unix::fs {
io::Result<FileAttr> stat(::quor::std::path::Path) { fail("fs::stat"); }
io::Result<FileAttr> lstat(::quor::std::path::Path) { fail("fs::lstat"); }
}  // namespace quor::std::sys::unix::fs
namespace quor::std::sys::unix::path {
io::Result<::quor::std::path::PathBuf> absolute(::quor::std::path::Path) { fail("path::absolute"); }
}  // namespace quor::std::sys::unix::path
namespace quor::std::sys_common::fs {
io::Result<bool> try_exists(::quor::std::path::Path) { fail("fs::try_exists"); }
}  // namespace quor::std::sys_common::fs
// The symbolizer's stash may own a mapping; the targets never make one.
namespace quor::std::backtrace_qr::symbolize::mmap {
void Mmap::unmap() {
    if (ptr_) fail("mmap::Mmap::unmap");
}
}  // namespace quor::std::backtrace_qr::symbolize::mmap

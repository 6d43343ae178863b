/*
 * Maps a whole file into memory as a private, read-only view, giving None for an empty file or
 * when opening, reading the size or mapping fails, and releases such a view again.
 */
#include <quor/backtrace/symbolize/mmap.hpp>
#include <quor/std/fs.hpp>

#include <sys/mman.h>

namespace quor::std::backtrace_qr::symbolize::mmap {

void Mmap::unmap() {
    if (ptr_) ::munmap(ptr_, len_);
    // A null pointer marks nothing mapped, so a repeated call skips munmap; len_ keeps its old
    // value.
    ptr_ = nullptr;
}

Option<Mmap> mmap(path::Path path) {
    auto file = fs::File::open(path);
    if (file.is_err()) return None;
    auto meta = file->metadata();
    if (meta.is_err()) return None;
    u64 len = meta->len();
    if (len == 0 || len > u64(isize(-1) >> 1)) return None;
    void* p = ::mmap(nullptr, usize(len), PROT_READ, MAP_PRIVATE, file->as_raw_fd(), 0);
    // The descriptor closes here; the mapping stays.
    if (p == MAP_FAILED) return None;
    return Mmap(p, usize(len));
}

}  // namespace quor::std::backtrace_qr::symbolize::mmap

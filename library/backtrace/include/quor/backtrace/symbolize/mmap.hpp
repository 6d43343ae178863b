// A read-only private mapping of a whole file.
#pragma once

#include <quor/std/path.hpp>

namespace quor::std::backtrace_qr::symbolize::mmap {

class Mmap {
   public:
    Mmap(const Mmap&) = delete;
    Mmap(Mmap&& o) noexcept : ptr_(o.ptr_), len_(o.len_) {
        o.ptr_ = nullptr;
        o.len_ = 0;
    }
    Mmap& operator=(Mmap&& o) noexcept {
        if (this != &o) {
            unmap();
            ptr_ = o.ptr_;
            len_ = o.len_;
            o.ptr_ = nullptr;
            o.len_ = 0;
        }
        return *this;
    }
    ~Mmap() { unmap(); }

    Bytes bytes() const { return Bytes(static_cast<const u8*>(ptr_), len_); }

   private:
    friend Option<Mmap> mmap(path::Path);
    Mmap(void* p, usize n) : ptr_(p), len_(n) {}
    QUOR_API void unmap();
    void* ptr_;
    usize len_;
};

/// Maps the file at `path` (open, fstat, mmap, close); nothing on any
/// failure, and for an empty file (which has nothing to map).
QUOR_API Option<Mmap> mmap(path::Path path);

}  // namespace quor::std::backtrace_qr::symbolize::mmap

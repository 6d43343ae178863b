// Owner of the memory that parsed debugging data points into besides the
// mapped file: inflated sections and the supplementary file's mapping.
#pragma once

#include <quor/alloc/vec.hpp>
#include <quor/backtrace/symbolize/mmap.hpp>

namespace quor::std::backtrace_qr::symbolize::stash {

class Stash {
   public:
    Stash() = default;
    /// A zeroed buffer of `size` bytes that lives as long as the stash;
    /// nothing when the memory cannot be had (sizes come from files).
    Option<Slice<u8>> allocate(usize size) {
        Vec<u8> buf;
        if (buf.try_reserve_exact(size).is_err()) return None;
        if (size) __builtin_memset(buf.as_mut_ptr(), 0, size);
        buf.set_len(size);
        Slice<u8> view = buf.as_mut_slice();
        buffers_.push(static_cast<Vec<u8>&&>(buf));
        return view;
    }
    /// Keeps `map` alive with the stash and hands back its bytes.
    Bytes set_mmap_aux(mmap::Mmap map) {
        mmap_aux_ = Option<mmap::Mmap>(static_cast<mmap::Mmap&&>(map));
        return mmap_aux_->bytes();
    }

   private:
    Vec<Vec<u8>> buffers_;
    Option<mmap::Mmap> mmap_aux_;
};

}  // namespace quor::std::backtrace_qr::symbolize::stash

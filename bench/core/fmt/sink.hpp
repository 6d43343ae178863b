// The Quor side's text sink for the formatting benchmarks: a fixed buffer.
#pragma once

#if defined(QUOR_BENCH_QUOR)
#include <stddef.h>

#include <quor/core/fmt.hpp>
#include <quor/core/slice.hpp>

namespace bench::sink {

// A fixed buffer of CAP bytes as a text sink; it fails rather than
// truncates. It copies the way Quor code copies bytes, with the slice copy.
template <size_t CAP>
class Buffer final : public quor::core::fmt::Write {
   public:
    explicit Buffer(char* out) : out_(out) {}
    quor::core::fmt::Result write_str(quor::Str s) override {
        if (len_ + s.len() > CAP) return quor::Err(quor::core::fmt::Error{});
        quor::Slice<quor::u8>(reinterpret_cast<quor::u8*>(out_) + len_, s.len()).copy_from_slice(s.as_bytes());
        len_ += s.len();
        return quor::Ok();
    }
    size_t len() const { return len_; }

   private:
    char* out_;
    size_t len_ = 0;
};

}  // namespace bench::sink
#endif

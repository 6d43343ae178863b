// DisplayBuffer: a fixed-capacity text sink for the address text forms
// that must be padded as a whole.
#pragma once

#include <quor/core/fmt.hpp>
#include <quor/core/intrinsics.hpp>

namespace quor::std::net {

template <usize N>
class DisplayBuffer final : public core::fmt::Write {
   public:
    /// Appends all of `s`, or nothing and an error when it does not fit.
    core::fmt::Result write_str(Str s) override {
        if (s.len() > N - len_) return Err(core::fmt::Error{});
        __builtin_memcpy(buf_ + len_, s.as_ptr(), s.len());
        len_ += s.len();
        return Ok();
    }
    void push_unchecked(u8 b) { buf_[len_++] = b; }
    Str as_str() const { return Str::from_utf8_unchecked(reinterpret_cast<const char*>(buf_), len_); }
    usize len() const { return len_; }

   private:
    u8 buf_[N];
    usize len_ = 0;
};

}  // namespace quor::std::net

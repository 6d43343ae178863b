// The raw standard streams: unbuffered writers straight onto descriptors.
#pragma once

#include <quor/core/fmt.hpp>

namespace quor::std::sys::unix::stdio {

/// Writes all of `bytes` to `fd`: one write(2) per chunk, retried when
/// interrupted, continued after short writes. Returns 0, or the errno of the
/// first failure.
QUOR_API int write_all_raw(int fd, Bytes bytes);

/// An unbuffered writer on a descriptor. Takes no lock and allocates
/// nothing, so it works in any state of the process.
class QUOR_API RawWriter final : public core::fmt::Write {
   public:
    explicit constexpr RawWriter(int fd) : fd_(fd) {}
    QUOR_API core::fmt::Result write_str(Str s) override;
    /// The errno of the last failure, or 0.
    constexpr int last_error() const { return error_; }

   private:
    int fd_;
    int error_ = 0;
};

/// The raw standard error used by panics and fatal errors.
inline RawWriter panic_output() { return RawWriter(2); }

}  // namespace quor::std::sys::unix::stdio

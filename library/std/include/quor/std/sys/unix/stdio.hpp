// The raw standard streams: descriptors 0, 1 and 2 as streams, one system
// call per operation, and the lock-free writer of the panic and fatal-error
// paths.
#pragma once

#include <quor/core/fmt.hpp>
#include <quor/std/io/traits.hpp>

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

/// The largest number of buffers one readv or writev takes.
inline constexpr usize MAX_IOV = 1024;

/// Descriptor 0: read(2) capped at the largest signed size per call,
/// readv(2) at 1024 buffers. Interruptions and every error (EBADF too) are
/// returned to the caller.
class QUOR_API Stdin final : public io::Read {
   public:
    io::Result<usize> read(Slice<u8> buf) override;
    io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) override;
    bool is_read_vectored() const override { return true; }
};

/// Descriptor 1 or 2: write(2) and writev(2) with the same caps; flush
/// does nothing.
class QUOR_API RawOut : public io::Write {
   public:
    explicit constexpr RawOut(int fd) : fd_(fd) {}
    io::Result<usize> write(Bytes buf) override;
    io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) override;
    bool is_write_vectored() const override { return true; }
    io::Result<Unit> flush() override { return Ok(); }

   private:
    int fd_;
};
class Stdout final : public RawOut {
   public:
    constexpr Stdout() : RawOut(1) {}
};
class Stderr final : public RawOut {
   public:
    constexpr Stderr() : RawOut(2) {}
};

/// True when `err` says the descriptor is closed (EBADF).
QUOR_API bool is_ebadf(const io::Error& err);

/// Whether `fd` refers to a terminal (isatty).
QUOR_API bool is_terminal(int fd);

}  // namespace quor::std::sys::unix::stdio

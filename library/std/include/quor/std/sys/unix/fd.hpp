// FileDesc: an owned descriptor with the raw operations on it, one system
// call each. Reads and writes are capped at the largest signed size and
// are not retried on EINTR (the loops above them retry).
#pragma once

#include <quor/alloc/vec.hpp>
#include <quor/std/io/io_slice.hpp>
#include <quor/std/io/readbuf.hpp>
#include <quor/std/os/fd/owned.hpp>

namespace quor::std::sys::unix::fd {

using std::os::fd::BorrowedFd;
using std::os::fd::OwnedFd;
using std::os::fd::RawFd;

/// The largest count one read or write asks for.
inline constexpr usize READ_LIMIT = usize(0x7FFF'FFFF'FFFF'FFFF);
/// The most buffers one readv or writev is given; the rest wait for the
/// caller's next call.
inline constexpr usize MAX_IOV = 1024;

/// close(fd), its result ignored.
QUOR_API void close(RawFd fd);
/// fcntl(fd, F_DUPFD_CLOEXEC, 3).
QUOR_API io::Result<RawFd> dup_cloexec(RawFd fd);

class QUOR_API FileDesc {
   public:
    explicit FileDesc(OwnedFd fd) : fd_(static_cast<OwnedFd&&>(fd)) {}
    static FileDesc from_raw_fd(RawFd fd, const Location& loc = Location::caller()) {
        return FileDesc(OwnedFd::from_raw_fd(fd, loc));
    }
    RawFd as_raw_fd() const { return fd_.as_raw_fd(); }
    BorrowedFd as_fd() const { return fd_.as_fd(); }
    const OwnedFd& as_inner() const { return fd_; }
    RawFd into_raw_fd() && { return static_cast<OwnedFd&&>(fd_).into_raw_fd(); }
    OwnedFd into_inner() && { return static_cast<OwnedFd&&>(fd_); }

    /// read(2) into `buf`; 0 at end of input.
    io::Result<usize> read(Slice<u8> buf) const;
    /// readv(2) into at most MAX_IOV of the buffers.
    io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) const;
    /// read(2) into the unfilled part of the cursor (no zeroing needed);
    /// the cursor advances by the count.
    io::Result<Unit> read_buf(io::BorrowedCursor cursor) const;
    /// pread64(2) at `offset`; the file offset is not touched.
    io::Result<usize> read_at(Slice<u8> buf, u64 offset) const;
    /// write(2) from `buf`.
    io::Result<usize> write(Bytes buf) const;
    /// writev(2) of at most MAX_IOV of the buffers.
    io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) const;
    /// pwrite64(2) at `offset`.
    io::Result<usize> write_at(Bytes buf, u64 offset) const;

    io::Result<bool> get_cloexec() const;
    io::Result<Unit> set_cloexec() const;
    /// ioctl(FIONBIO).
    io::Result<Unit> set_nonblocking(bool on) const;
    /// A close-on-exec duplicate numbered 3 or above.
    io::Result<FileDesc> duplicate() const;

   private:
    OwnedFd fd_;
};

}  // namespace quor::std::sys::unix::fd

namespace quor::core::fmt {
/// "FileDesc(OwnedFd { fd: 3 })".
template <>
struct Debug<std::sys::unix::fd::FileDesc> {
    static Result fmt(const std::sys::unix::fd::FileDesc& d, Formatter& f) {
        return f.debug_tuple_field1_finish("FileDesc", d.as_inner());
    }
};
}  // namespace quor::core::fmt

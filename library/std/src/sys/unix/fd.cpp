// Raw descriptor operations.
#include <quor/std/sys/unix/fd.hpp>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <quor/std/sys/unix/mod.hpp>

namespace quor::std::sys::unix::fd {

namespace {
// Clamps one transfer's length, for writes as well as reads; a larger buffer yields a short count,
// not an error, so callers must continue from the count returned.
usize capped(usize n) { return n < READ_LIMIT ? n : READ_LIMIT; }
}  // namespace

// The result is dropped, so a failed close goes unreported.
void close(RawFd fd) { (void)::close(fd); }

// The 3 is the lowest number fcntl may pick, keeping the copy off standard streams 0 to 2.
// Close-on-exec is set in the same call, leaving no gap for another thread's fork and exec.
io::Result<RawFd> dup_cloexec(RawFd fd) { return cvt(::fcntl(fd, F_DUPFD_CLOEXEC, 3)); }

io::Result<usize> FileDesc::read(Slice<u8> buf) const {
    isize n = QUOR_TRY(cvt(::read(as_raw_fd(), buf.as_ptr(), capped(buf.len()))));
    return Ok(usize(n));
}

// Buffers past MAX_IOV are left untouched by this call.
io::Result<usize> FileDesc::read_vectored(Slice<io::IoSliceMut> bufs) const {
    // IoSliceMut is laid out as struct iovec.
    int n = int(bufs.len() < MAX_IOV ? bufs.len() : MAX_IOV);
    isize r = QUOR_TRY(cvt(::readv(as_raw_fd(), reinterpret_cast<const struct iovec*>(bufs.as_ptr()), n)));
    return Ok(usize(r));
}

io::Result<Unit> FileDesc::read_buf(io::BorrowedCursor cursor) const {
    Slice<u8> spare = cursor.uninit_mut();
    usize n = QUOR_TRY(read(spare));
    // Reached only when the read succeeded, so an error leaves the cursor where it was.
    cursor.advance(n);
    return Ok();
}

io::Result<usize> FileDesc::write_vectored(Slice<const io::IoSlice> bufs) const {
    int n = int(bufs.len() < MAX_IOV ? bufs.len() : MAX_IOV);
    isize r = QUOR_TRY(cvt(::writev(as_raw_fd(), reinterpret_cast<const struct iovec*>(bufs.as_ptr()), n)));
    return Ok(usize(r));
}

// pread leaves the descriptor's file position unchanged.
io::Result<usize> FileDesc::read_at(Slice<u8> buf, u64 offset) const {
    isize n = QUOR_TRY(cvt(::pread(as_raw_fd(), buf.as_ptr(), capped(buf.len()), off_t(offset))));
    return Ok(usize(n));
}

io::Result<usize> FileDesc::write(Bytes buf) const {
    isize n = QUOR_TRY(cvt(::write(as_raw_fd(), buf.as_ptr(), capped(buf.len()))));
    return Ok(usize(n));
}

io::Result<usize> FileDesc::write_at(Bytes buf, u64 offset) const {
    isize n = QUOR_TRY(cvt(::pwrite(as_raw_fd(), buf.as_ptr(), capped(buf.len()), off_t(offset))));
    return Ok(usize(n));
}

io::Result<bool> FileDesc::get_cloexec() const {
    int flags = QUOR_TRY(cvt(::fcntl(as_raw_fd(), F_GETFD)));
    return Ok((flags & FD_CLOEXEC) != 0);
}

io::Result<Unit> FileDesc::set_cloexec() const {
    int flags = QUOR_TRY(cvt(::fcntl(as_raw_fd(), F_GETFD)));
    // Keeps the other descriptor flags, and skips the second system call when the bit is already
    // set.
    if ((flags & FD_CLOEXEC) == 0) QUOR_TRY(cvt(::fcntl(as_raw_fd(), F_SETFD, flags | FD_CLOEXEC)));
    return Ok();
}

// The mode belongs to the open file description, so duplicates of this descriptor change too.
io::Result<Unit> FileDesc::set_nonblocking(bool on) const {
    int v = on ? 1 : 0;
    QUOR_TRY(cvt(::ioctl(as_raw_fd(), FIONBIO, &v)));
    return Ok();
}

io::Result<FileDesc> FileDesc::duplicate() const {
    RawFd fd = QUOR_TRY(dup_cloexec(as_raw_fd()));
    return Ok(FileDesc::from_raw_fd(fd));
}

}  // namespace quor::std::sys::unix::fd

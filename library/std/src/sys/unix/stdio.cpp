// The standard descriptors as raw streams, and the lock-free writer that
// diagnostics use in any state of the process.
#include <quor/std/sys/unix/stdio.hpp>

#include <errno.h>
#include <sys/uio.h>
#include <unistd.h>

#include <quor/std/sys/unix/fd.hpp>
#include <quor/std/sys/unix/mod.hpp>

namespace quor::std::sys::unix::stdio {

namespace {
usize capped(usize len) { return len < fd::READ_LIMIT ? len : fd::READ_LIMIT; }
int capped_iov(usize count) { return int(count < MAX_IOV ? count : MAX_IOV); }
io::Result<usize> as_count(ssize_t n) {
    io::Result<ssize_t> r = cvt(n);
    if (r.is_err()) return Err(static_cast<io::Result<ssize_t>&&>(r).unwrap_err_unchecked());
    return Ok(usize(r.value()));
}
}  // namespace

int write_all_raw(int fd, Bytes bytes) {
    const u8* p = bytes.as_ptr();
    usize left = bytes.len();
    while (left > 0) {
        ssize_t n = ::write(fd, p, capped(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;  // the descriptor accepted nothing: give up rather than spin
        p += n;
        left -= static_cast<usize>(n);
    }
    return 0;
}

core::fmt::Result RawWriter::write_str(Str s) {
    int e = write_all_raw(fd_, s.as_bytes());
    if (e != 0) {
        error_ = e;
        return Err(core::fmt::Error{});
    }
    return Ok();
}

// IoSlice and IoSliceMut have the layout of struct iovec.
io::Result<usize> Stdin::read(Slice<u8> buf) { return as_count(::read(0, buf.as_ptr(), capped(buf.len()))); }

io::Result<usize> Stdin::read_vectored(Slice<io::IoSliceMut> bufs) {
    return as_count(::readv(0, reinterpret_cast<const iovec*>(bufs.as_ptr()), capped_iov(bufs.len())));
}

io::Result<usize> RawOut::write(Bytes buf) { return as_count(::write(fd_, buf.as_ptr(), capped(buf.len()))); }

io::Result<usize> RawOut::write_vectored(Slice<const io::IoSlice> bufs) {
    return as_count(::writev(fd_, reinterpret_cast<const iovec*>(bufs.as_ptr()), capped_iov(bufs.len())));
}

bool is_ebadf(const io::Error& err) {
    Option<i32> code = err.raw_os_error();
    return code.is_some() && *code == EBADF;
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace quor::std::sys::unix::stdio

// Raw descriptor operations.
#include <quor/std/sys/unix/fd.hpp>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <quor/std/sys/unix/mod.hpp>

namespace quor::std::sys::unix::fd {

namespace {
usize capped(usize n) { return n < READ_LIMIT ? n : READ_LIMIT; }
}  // namespace

void close(RawFd fd) { (void)::close(fd); }

io::Result<RawFd> dup_cloexec(RawFd fd) { return cvt(::fcntl(fd, F_DUPFD_CLOEXEC, 3)); }

io::Result<usize> FileDesc::read(Slice<u8> buf) const {
    isize n = QUOR_TRY(cvt(::read(as_raw_fd(), buf.as_ptr(), capped(buf.len()))));
    return Ok(usize(n));
}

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

io::Result<usize> FileDesc::read_to_end(Vec<u8>& buf) const {
    const usize start_len = buf.len();
    const usize start_cap = buf.capacity();
    for (;;) {
        if (buf.len() == buf.capacity()) buf.reserve(32);
        // A descriptor read needs no zeroed memory: read straight into the
        // spare capacity.
        Slice<u8> spare(buf.as_mut_ptr() + buf.len(), buf.capacity() - buf.len());
        auto r = read(spare);
        if (r.is_err()) {
            if (r.error().kind() == io::ErrorKind::Interrupted) continue;
            return Err(static_cast<decltype(r)&&>(r).unwrap_err_unchecked());
        }
        usize n = r.value();
        if (n == 0) return Ok(buf.len() - start_len);
        buf.set_len(buf.len() + n);
        if (buf.len() == buf.capacity() && buf.capacity() == start_cap) {
            // The caller reserved the exact size: probe before doubling.
            u8 probe[32];
            for (;;) {
                auto p = read(Slice<u8>(probe));
                if (p.is_err()) {
                    if (p.error().kind() == io::ErrorKind::Interrupted) continue;
                    return Err(static_cast<decltype(p)&&>(p).unwrap_err_unchecked());
                }
                if (p.value() == 0) return Ok(buf.len() - start_len);
                buf.extend_from_slice(Bytes(probe, p.value()));
                break;
            }
        }
    }
}

io::Result<bool> FileDesc::get_cloexec() const {
    int flags = QUOR_TRY(cvt(::fcntl(as_raw_fd(), F_GETFD)));
    return Ok((flags & FD_CLOEXEC) != 0);
}

io::Result<Unit> FileDesc::set_cloexec() const {
    int flags = QUOR_TRY(cvt(::fcntl(as_raw_fd(), F_GETFD)));
    if ((flags & FD_CLOEXEC) == 0) QUOR_TRY(cvt(::fcntl(as_raw_fd(), F_SETFD, flags | FD_CLOEXEC)));
    return Ok();
}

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

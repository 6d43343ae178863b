// Raw descriptor writers for diagnostics that must work in any state.
#include <quor/std/sys/unix/stdio.hpp>

#include <errno.h>
#include <unistd.h>

namespace quor::std::sys::unix::stdio {

int write_all_raw(int fd, Bytes bytes) {
    const u8* p = bytes.as_ptr();
    usize left = bytes.len();
    while (left > 0) {
        // A single write is capped at the largest signed size.
        usize chunk = left > usize(PTRDIFF_MAX) ? usize(PTRDIFF_MAX) : left;
        ssize_t n = ::write(fd, p, chunk);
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

}  // namespace quor::std::sys::unix::stdio

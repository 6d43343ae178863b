// Anonymous pipes and the two-pipe reader.
#include <quor/std/sys/unix/pipe.hpp>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <quor/std/sys/unix/mod.hpp>

namespace quor::std::sys::unix::pipe {

io::Result<::std::pair<AnonPipe, AnonPipe>> anon_pipe() {
    int fds[2];
    QUOR_TRY(cvt(::pipe2(fds, O_CLOEXEC)));
    return Ok(::std::pair<AnonPipe, AnonPipe>(AnonPipe(FileDesc::from_raw_fd(fds[0])),
                                               AnonPipe(FileDesc::from_raw_fd(fds[1]))));
}

namespace {

/// Reads what `p` has now. True at end of file; false when it would block.
io::Result<bool> read_some(AnonPipe& p, Vec<u8>& dst) {
    auto r = p.read_to_end(dst);
    if (r.is_ok()) return Ok(true);
    if (r.error().kind() == io::ErrorKind::WouldBlock) return Ok(false);
    return Err(static_cast<decltype(r)&&>(r).unwrap_err_unchecked());
}

/// The other pipe has ended: read this one to its end, blocking.
io::Result<Unit> finish(AnonPipe& p, Vec<u8>& dst) {
    QUOR_TRY(p.as_inner().set_nonblocking(false));
    QUOR_TRY(p.read_to_end(dst));
    return Ok();
}

}  // namespace

io::Result<Unit> read2(AnonPipe p1, Vec<u8>& v1, AnonPipe p2, Vec<u8>& v2) {
    QUOR_TRY(p1.as_inner().set_nonblocking(true));
    QUOR_TRY(p2.as_inner().set_nonblocking(true));
    ::pollfd fds[2] = {{p1.as_raw_fd(), POLLIN, 0}, {p2.as_raw_fd(), POLLIN, 0}};
    for (;;) {
        QUOR_TRY(cvt_r([&] { return ::poll(fds, 2, -1); }));
        if (fds[0].revents != 0 && QUOR_TRY(read_some(p1, v1))) return finish(p2, v2);
        if (fds[1].revents != 0 && QUOR_TRY(read_some(p2, v2))) return finish(p1, v1);
    }
}

}  // namespace quor::std::sys::unix::pipe

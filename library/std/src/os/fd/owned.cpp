// Owned descriptors: closing and duplicating go through the platform layer.
#include <quor/std/os/fd/owned.hpp>

#include <quor/std/sys/unix/fd.hpp>

namespace quor::std::os::fd {

void invalid_raw_fd(const Location& loc) { core::panicking::panic("assertion failed: fd != u32::MAX as RawFd", loc); }

void OwnedFd::close_now() { sys::unix::fd::close(fd_); }

io::Result<OwnedFd> BorrowedFd::try_clone_to_owned() const {
    RawFd fd = QUOR_TRY(sys::unix::fd::dup_cloexec(fd_));
    return Ok(OwnedFd::from_raw_fd(fd));
}

}  // namespace quor::std::os::fd

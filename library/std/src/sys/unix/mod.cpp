// The classification of Linux errno values.
#include <quor/std/sys/unix/mod.hpp>

#include <errno.h>

namespace quor::std::sys::unix {

// Turns a raw Linux errno value into the portable io::ErrorKind that callers branch on. It is a
// plain lookup with no state: it never reads errno itself, so the number must have been saved
// before another call could overwrite it. The mapping cannot be reversed, since EPERM and EACCES
// share one kind and every unlisted number ends as Uncategorized.
io::ErrorKind decode_error_kind(i32 errno_value) {
    using K = io::ErrorKind;
    switch (errno_value) {
        case EPERM:
        case EACCES: return K::PermissionDenied;
        case ENOENT: return K::NotFound;
        // The retry loops in net.cpp test for this kind to repeat an interrupted call.
        case EINTR: return K::Interrupted;
        case E2BIG: return K::ArgumentListTooLong;
        // Linux gives both names the same number, so a second case label would not compile.
        case EAGAIN: return K::WouldBlock;  // also EWOULDBLOCK
        case ENOMEM: return K::OutOfMemory;
        case EBUSY: return K::ResourceBusy;
        case EEXIST: return K::AlreadyExists;
        case EXDEV: return K::CrossesDevices;
        case ENOTDIR: return K::NotADirectory;
        case EISDIR: return K::IsADirectory;
        case EINVAL: return K::InvalidInput;
        case ETXTBSY: return K::ExecutableFileBusy;
        case EFBIG: return K::FileTooLarge;
        case ENOSPC: return K::StorageFull;
        case ESPIPE: return K::NotSeekable;
        case EROFS: return K::ReadOnlyFilesystem;
        case EMLINK: return K::TooManyLinks;
        case EPIPE: return K::BrokenPipe;
        case EDEADLK: return K::Deadlock;
        case ENAMETOOLONG: return K::InvalidFilename;
        case ENOSYS: return K::Unsupported;
        case ENOTEMPTY: return K::DirectoryNotEmpty;
        case ELOOP: return K::FilesystemLoop;
        case EADDRINUSE: return K::AddrInUse;
        case EADDRNOTAVAIL: return K::AddrNotAvailable;
        case ENETDOWN: return K::NetworkDown;
        case ENETUNREACH: return K::NetworkUnreachable;
        case ECONNABORTED: return K::ConnectionAborted;
        case ECONNRESET: return K::ConnectionReset;
        case ENOTCONN: return K::NotConnected;
        case ETIMEDOUT: return K::TimedOut;
        case ECONNREFUSED: return K::ConnectionRefused;
        case EHOSTUNREACH: return K::HostUnreachable;
        case ESTALE: return K::StaleNetworkFileHandle;
        case EDQUOT: return K::FilesystemQuotaExceeded;
        // Zero and negative values land here too, as does EINPROGRESS, so code that needs to tell
        // such numbers apart must compare the raw errno.
        default: return K::Uncategorized;
    }
}

}  // namespace quor::std::sys::unix

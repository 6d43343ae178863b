// Socket: one owned socket descriptor and the system calls on it. Every
// socket is created close-on-exec, every send passes MSG_NOSIGNAL (a
// vanished peer gives EPIPE, never SIGPIPE), and only connect and accept
// retry EINTR; everything else returns it to the caller.
#pragma once

#include <netdb.h>
#include <sys/socket.h>
#include <utility>

#include <quor/core/time.hpp>
#include <quor/std/io/io_slice.hpp>
#include <quor/std/net/shutdown.hpp>
#include <quor/std/net/socket_addr.hpp>
#include <quor/std/sys/unix/fd.hpp>

namespace quor::std::sys::unix::net {

using std::net::SocketAddr;
using std::net::SocketAddrC;

inline constexpr io::SimpleMessage ZERO_TIMEOUT =
    io::SimpleMessage::new_(io::ErrorKind::InvalidInput, "cannot set a 0 duration timeout");
inline constexpr io::SimpleMessage CONNECT_TIMED_OUT =
    io::SimpleMessage::new_(io::ErrorKind::TimedOut, "connection timed out");
inline constexpr io::SimpleMessage NO_ERROR_AFTER_POLLHUP =
    io::SimpleMessage::new_(io::ErrorKind::Uncategorized, "no error set after POLLHUP");

class QUOR_API Socket {
   public:
    explicit Socket(fd::FileDesc fd) : fd_(static_cast<fd::FileDesc&&>(fd)) {}
    static Socket from_raw_fd(std::os::fd::RawFd fd, const Location& loc = Location::caller()) {
        return Socket(fd::FileDesc::from_raw_fd(fd, loc));
    }

    /// socket(family, ty | SOCK_CLOEXEC, 0).
    static io::Result<Socket> new_raw(int family, int ty);
    /// A socket of `addr`'s family (AF_INET or AF_INET6).
    static io::Result<Socket> new_(const SocketAddr& addr, int ty) {
        return new_raw(addr.is_ipv4() ? AF_INET : AF_INET6, ty);
    }
    /// socketpair(family, ty | SOCK_CLOEXEC, 0).
    static io::Result<::std::pair<Socket, Socket>> new_pair(int family, int ty);

    /// connect(2), retried on EINTR.
    io::Result<Unit> connect(const ::sockaddr* addr, ::socklen_t len) const;
    /// connect(2) once.
    io::Result<Unit> connect_once(const ::sockaddr* addr, ::socklen_t len) const;
    /// A non-blocking connect and a poll loop bounded by `timeout`; the
    /// socket is blocking again afterwards.
    io::Result<Unit> connect_timeout(const SocketAddr& addr, Duration timeout) const;
    io::Result<Unit> bind(const ::sockaddr* addr, ::socklen_t len) const;
    io::Result<Unit> listen(int backlog) const;
    /// accept4(..., SOCK_CLOEXEC), retried on EINTR; the peer's address in
    /// `storage`/`len`.
    io::Result<Socket> accept(::sockaddr* storage, ::socklen_t* len) const;
    /// A close-on-exec duplicate (>= 3).
    io::Result<Socket> duplicate() const;

    io::Result<usize> recv_with_flags(Slice<u8> buf, int flags) const;
    io::Result<usize> read(Slice<u8> buf) const { return recv_with_flags(buf, 0); }
    io::Result<usize> peek(Slice<u8> buf) const { return recv_with_flags(buf, MSG_PEEK); }
    /// readv(2) of at most 1024 buffers.
    io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) const;
    /// recvfrom(2) with the sender's address in `storage`/`len`.
    io::Result<usize> recv_from(Slice<u8> buf, int flags, ::sockaddr* storage, ::socklen_t* len) const;
    /// send(2) with MSG_NOSIGNAL.
    io::Result<usize> write(Bytes buf) const;
    /// Sends all of `buf`, retrying EINTR and short sends; a send of 0 bytes
    /// fails with WriteZero "failed to write whole buffer".
    io::Result<Unit> write_all(Bytes buf) const;
    /// Receives exactly buf.len() bytes, retrying EINTR; the peer's end of
    /// stream first fails with UnexpectedEof "failed to fill whole buffer".
    io::Result<Unit> read_exact(Slice<u8> buf) const;
    /// At most 1024 buffers in one call. writev(2) would raise SIGPIPE on a
    /// connection the peer has closed, so this is sendmsg(2) with
    /// MSG_NOSIGNAL, which moves the same bytes.
    io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) const;
    /// sendto(2) with MSG_NOSIGNAL.
    io::Result<usize> send_to(Bytes buf, const ::sockaddr* addr, ::socklen_t len) const;
    /// getsockname(2) / getpeername(2): `*len` is the storage's size going in
    /// and the address's length coming out.
    io::Result<Unit> socket_name(::sockaddr* storage, ::socklen_t* len) const;
    io::Result<Unit> peer_name(::sockaddr* storage, ::socklen_t* len) const;
    io::Result<usize> recv_msg(::msghdr& msg, int flags) const;
    io::Result<usize> send_msg(const ::msghdr& msg, int flags) const;

    /// SO_RCVTIMEO or SO_SNDTIMEO: None is no time-out; a zero duration
    /// fails with "cannot set a 0 duration timeout"; durations below a
    /// microsecond round up to one.
    io::Result<Unit> set_timeout(Option<Duration> d, int kind) const;
    io::Result<Option<Duration>> timeout(int kind) const;
    io::Result<Unit> shutdown(std::net::Shutdown how) const;
    /// SO_LINGER in whole seconds; None turns it off.
    io::Result<Unit> set_linger(Option<Duration> d) const;
    io::Result<Option<Duration>> linger() const;
    io::Result<Unit> set_nodelay(bool on) const;
    io::Result<bool> nodelay() const;
    io::Result<Unit> set_nonblocking(bool on) const { return fd_.set_nonblocking(on); }
    io::Result<Unit> set_mark(u32 mark) const;
    io::Result<Unit> set_passcred(bool on) const;
    io::Result<bool> passcred() const;
    /// SO_ERROR: the pending error, cleared by reading it.
    io::Result<Option<io::Error>> take_error() const;

    std::os::fd::RawFd as_raw_fd() const { return fd_.as_raw_fd(); }
    std::os::fd::BorrowedFd as_fd() const { return fd_.as_fd(); }
    const fd::FileDesc& as_inner() const { return fd_; }
    std::os::fd::RawFd into_raw_fd() && { return static_cast<fd::FileDesc&&>(fd_).into_raw_fd(); }

   private:
    fd::FileDesc fd_;
};

/// getaddrinfo's result: 0 is success, EAI_SYSTEM the thread's errno,
/// anything else "failed to lookup address information: " and the C
/// library's text (Uncategorized).
QUOR_API io::Result<Unit> cvt_gai(int code);
/// getaddrinfo(host, no service, hints all zero but SOCK_STREAM): the list,
/// to be given back with free_lookup.
QUOR_API io::Result<::addrinfo*> lookup_stream(const char* host);
QUOR_API void free_lookup(::addrinfo* list);

/// setsockopt(2) of a plain value.
QUOR_API io::Result<Unit> setsockopt_raw(const Socket& s, int level, int name, const void* value, ::socklen_t len);
/// getsockopt(2) into `value`; the length the kernel gave back.
QUOR_API io::Result<::socklen_t> getsockopt_raw(const Socket& s, int level, int name, void* value, ::socklen_t len);

template <class T>
io::Result<Unit> setsockopt(const Socket& s, int level, int name, T value) {
    return setsockopt_raw(s, level, name, &value, sizeof(T));
}
template <class T>
io::Result<T> getsockopt(const Socket& s, int level, int name) {
    T value{};
    QUOR_TRY(getsockopt_raw(s, level, name, &value, sizeof(T)));
    return Ok(value);
}
/// Boolean options travel as a 32-bit 1 or 0 and read back as non-zero.
inline io::Result<Unit> set_bool_opt(const Socket& s, int level, int name, bool on) {
    return setsockopt<i32>(s, level, name, on ? 1 : 0);
}
inline io::Result<bool> bool_opt(const Socket& s, int level, int name) {
    i32 v = QUOR_TRY(getsockopt<i32>(s, level, name));
    return Ok(v != 0);
}

}  // namespace quor::std::sys::unix::net

// Unix domain sockets: streams, listeners and datagrams over AF_UNIX, with
// path, abstract and unnamed addresses, peer credentials and ancillary
// data.
//
//   auto l = QUOR_TRY(UnixListener::bind("/tmp/app.sock"));
//   auto c = QUOR_TRY(UnixStream::connect("/tmp/app.sock"));
//   auto [s, peer] = QUOR_TRY(l.accept());      // peer.is_unnamed()
//   auto [a, b] = QUOR_TRY(UnixStream::pair());
//   auto cred = QUOR_TRY(a.peer_cred());        // UCred { uid, gid, pid }
//
// Every socket is close-on-exec, and so is every descriptor received
// through ancillary data. Sends pass MSG_NOSIGNAL. Only accept retries
// EINTR. Read and write time-outs follow the TCP rules: None is none, a
// zero duration fails with "cannot set a 0 duration timeout".
#pragma once

#include <quor/std/io/traits.hpp>
#include <quor/std/os/unix/net/addr.hpp>
#include <quor/std/os/unix/net/ancillary.hpp>
#include <quor/std/os/unix/ucred.hpp>
#include <quor/std/sys/unix/net.hpp>

namespace quor::std::os::unix::net {

using sys::unix::net::Socket;

/// What the three socket kinds share: the descriptor and its options.
class QUOR_API UnixSocketBase {
   public:
    explicit UnixSocketBase(Socket s) : inner_(static_cast<Socket&&>(s)) {}

    /// getsockname / getpeername.
    io::Result<SocketAddr> local_addr() const;
    io::Result<SocketAddr> peer_addr() const;
    /// SO_PEERCRED: the peer's user, group and process id.
    io::Result<ucred::UCred> peer_cred() const;
    io::Result<Unit> set_read_timeout(Option<Duration> d) const { return inner_.set_timeout(d, SO_RCVTIMEO); }
    io::Result<Unit> set_write_timeout(Option<Duration> d) const { return inner_.set_timeout(d, SO_SNDTIMEO); }
    io::Result<Option<Duration>> read_timeout() const { return inner_.timeout(SO_RCVTIMEO); }
    io::Result<Option<Duration>> write_timeout() const { return inner_.timeout(SO_SNDTIMEO); }
    io::Result<Unit> set_nonblocking(bool on) const { return inner_.set_nonblocking(on); }
    io::Result<Option<io::Error>> take_error() const { return inner_.take_error(); }
    io::Result<Unit> shutdown(std::net::Shutdown how) const { return inner_.shutdown(how); }
    /// SO_PASSCRED: receive the sender's credentials with every message.
    io::Result<Unit> set_passcred(bool on) const { return inner_.set_passcred(on); }
    io::Result<bool> passcred() const { return inner_.passcred(); }
    /// SO_MARK (needs CAP_NET_ADMIN).
    io::Result<Unit> set_mark(u32 mark) const { return inner_.set_mark(mark); }

    const Socket& socket() const { return inner_; }
    fd::RawFd as_raw_fd() const { return inner_.as_raw_fd(); }
    fd::BorrowedFd as_fd() const { return inner_.as_fd(); }
    fd::RawFd into_raw_fd() && { return static_cast<Socket&&>(inner_).into_raw_fd(); }

   protected:
    Socket inner_;
};

class UnixStream final : public UnixSocketBase, public io::Read, public io::Write {
   public:
    explicit UnixStream(Socket s) : UnixSocketBase(static_cast<Socket&&>(s)) {}
    static UnixStream from_raw_fd(fd::RawFd fd, const Location& loc = Location::caller()) {
        return UnixStream(Socket::from_raw_fd(fd, loc));
    }
    UnixStream(UnixStream&&) = default;
    UnixStream& operator=(UnixStream&&) = default;

    /// Connects to the socket at `path`.
    QUOR_API static io::Result<UnixStream> connect(path::Path path);
    /// Connects to `addr` (connect is not retried on EINTR).
    QUOR_API static io::Result<UnixStream> connect_addr(const SocketAddr& addr);
    /// Two connected, unnamed streams.
    QUOR_API static io::Result<::std::pair<UnixStream, UnixStream>> pair();
    io::Result<UnixStream> try_clone() const { return Ok(UnixStream(QUOR_TRY(inner_.duplicate()))); }

    io::Result<usize> read(Slice<u8> buf) const { return inner_.read(buf); }
    io::Result<usize> read(Slice<u8> buf) override { return inner_.read(buf); }
    io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) const { return inner_.read_vectored(bufs); }
    io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) override { return inner_.read_vectored(bufs); }
    bool is_read_vectored() const override { return true; }
    io::Result<usize> peek(Slice<u8> buf) const { return inner_.peek(buf); }
    io::Result<usize> write(Bytes buf) const { return inner_.write(buf); }
    io::Result<usize> write(Bytes buf) override { return inner_.write(buf); }
    io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) const { return inner_.write_vectored(bufs); }
    io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) override { return inner_.write_vectored(bufs); }
    bool is_write_vectored() const override { return true; }
    io::Result<Unit> flush() override { return Ok(); }
    /// Every byte, or the first error (EINTR is retried).
    io::Result<Unit> write_all(Bytes buf) const { return inner_.write_all(buf); }
    io::Result<Unit> write_all(Bytes buf) override { return inner_.write_all(buf); }
    /// Exactly buf.len() bytes; UnexpectedEof when the peer ends first.
    io::Result<Unit> read_exact(Slice<u8> buf) const { return inner_.read_exact(buf); }
    io::Result<Unit> read_exact(Slice<u8> buf) override { return inner_.read_exact(buf); }

    /// Sends the bytes of `bufs` with the control messages of `ancillary`.
    io::Result<usize> send_vectored_with_ancillary(Slice<const io::IoSlice> bufs, SocketAncillary& ancillary) const {
        return net::send_vectored_with_ancillary_to(inner_, bufs, ancillary, nullptr);
    }
    /// Receives into `bufs`, control messages into `ancillary`.
    io::Result<usize> recv_vectored_with_ancillary(Slice<io::IoSliceMut> bufs, SocketAncillary& ancillary) const {
        RecvAncillary r = QUOR_TRY(net::recv_vectored_with_ancillary_from(inner_, bufs, ancillary));
        return Ok(r.count);
    }
};

class UnixListener;

/// The accepted streams of a listener, without end.
class UnixIncoming {
   public:
    explicit UnixIncoming(const UnixListener& l) : listener_(&l) {}
    inline Option<io::Result<UnixStream>> next();
    ::std::pair<usize, Option<usize>> size_hint() const { return {0, {}}; }

   private:
    const UnixListener* listener_;
};

class UnixListener final : public UnixSocketBase {
   public:
    explicit UnixListener(Socket s) : UnixSocketBase(static_cast<Socket&&>(s)) {}
    /// Creates the socket file at `path` and listens with the kernel's
    /// largest backlog.
    QUOR_API static io::Result<UnixListener> bind(path::Path path);
    QUOR_API static io::Result<UnixListener> bind_addr(const SocketAddr& addr);
    /// The next connection and its peer's address (usually unnamed);
    /// accept4 with SOCK_CLOEXEC, retried on EINTR.
    QUOR_API io::Result<::std::pair<UnixStream, SocketAddr>> accept() const;
    UnixIncoming incoming() const { return UnixIncoming(*this); }
    io::Result<UnixListener> try_clone() const { return Ok(UnixListener(QUOR_TRY(inner_.duplicate()))); }
};

inline Option<io::Result<UnixStream>> UnixIncoming::next() {
    auto r = listener_->accept();
    if (r.is_err()) return Option<io::Result<UnixStream>>(Err(static_cast<decltype(r)&&>(r).unwrap_err_unchecked()));
    return Option<io::Result<UnixStream>>(Ok(static_cast<decltype(r)&&>(r).unwrap_unchecked().first));
}

class UnixDatagram final : public UnixSocketBase {
   public:
    explicit UnixDatagram(Socket s) : UnixSocketBase(static_cast<Socket&&>(s)) {}
    /// A socket bound to `path`.
    QUOR_API static io::Result<UnixDatagram> bind(path::Path path);
    QUOR_API static io::Result<UnixDatagram> bind_addr(const SocketAddr& addr);
    /// A socket bound to nothing.
    QUOR_API static io::Result<UnixDatagram> unbound();
    /// Two connected, unnamed sockets.
    QUOR_API static io::Result<::std::pair<UnixDatagram, UnixDatagram>> pair();
    QUOR_API io::Result<Unit> connect(path::Path path) const;
    QUOR_API io::Result<Unit> connect_addr(const SocketAddr& addr) const;
    io::Result<UnixDatagram> try_clone() const { return Ok(UnixDatagram(QUOR_TRY(inner_.duplicate()))); }

    /// One datagram (cut to `buf` when longer) and its sender's address.
    QUOR_API io::Result<::std::pair<usize, SocketAddr>> recv_from(Slice<u8> buf) const;
    QUOR_API io::Result<::std::pair<usize, SocketAddr>> peek_from(Slice<u8> buf) const;
    io::Result<usize> recv(Slice<u8> buf) const { return inner_.read(buf); }
    io::Result<usize> peek(Slice<u8> buf) const { return inner_.peek(buf); }
    QUOR_API io::Result<usize> send_to(Bytes buf, path::Path path) const;
    QUOR_API io::Result<usize> send_to_addr(Bytes buf, const SocketAddr& addr) const;
    io::Result<usize> send(Bytes buf) const { return inner_.write(buf); }

    io::Result<usize> send_vectored_with_ancillary(Slice<const io::IoSlice> bufs, SocketAncillary& ancillary) const {
        return net::send_vectored_with_ancillary_to(inner_, bufs, ancillary, nullptr);
    }
    QUOR_API io::Result<usize> send_vectored_with_ancillary_to(Slice<const io::IoSlice> bufs,
                                                              SocketAncillary& ancillary, path::Path path) const;
    io::Result<usize> recv_vectored_with_ancillary(Slice<io::IoSliceMut> bufs, SocketAncillary& ancillary) const {
        RecvAncillary r = QUOR_TRY(net::recv_vectored_with_ancillary_from(inner_, bufs, ancillary));
        return Ok(r.count);
    }
    /// The count, whether the datagram was cut short, and the sender.
    io::Result<RecvAncillary> recv_vectored_with_ancillary_from(Slice<io::IoSliceMut> bufs,
                                                                SocketAncillary& ancillary) const {
        return net::recv_vectored_with_ancillary_from(inner_, bufs, ancillary);
    }
};

}  // namespace quor::std::os::unix::net

namespace quor::core::fmt {
/// "UnixStream { fd: 3, local: .., peer: .. }", the addresses when known.
template <>
struct Debug<std::os::unix::net::UnixStream> {
    QUOR_API static Result fmt(const std::os::unix::net::UnixStream& s, Formatter& f);
};
template <>
struct Debug<std::os::unix::net::UnixListener> {
    QUOR_API static Result fmt(const std::os::unix::net::UnixListener& s, Formatter& f);
};
template <>
struct Debug<std::os::unix::net::UnixDatagram> {
    QUOR_API static Result fmt(const std::os::unix::net::UnixDatagram& s, Formatter& f);
};
}  // namespace quor::core::fmt

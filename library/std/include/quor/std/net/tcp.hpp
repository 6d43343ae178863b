// TCP streams and listeners.
//
//   net::TcpListener l = QUOR_TRY(net::TcpListener::bind("127.0.0.1:0"));
//   SocketAddr at = QUOR_TRY(l.local_addr());
//   net::TcpStream c = QUOR_TRY(net::TcpStream::connect(at));
//   auto [s, peer] = QUOR_TRY(l.accept());
//   QUOR_TRY(c.write_all(bytes));               // io::Write
//   usize n = QUOR_TRY(s.read(Slice<u8>(buf))); // io::Read
//
// Sockets are close-on-exec; writes pass MSG_NOSIGNAL, so writing to a
// connection the peer has closed fails with BrokenPipe instead of raising
// SIGPIPE. Reads and writes return EINTR to the caller; connect and accept
// retry it. A stream is blocking unless set_nonblocking(true) was called.
// Every operation is also available on a const stream, so one stream may
// be read by one thread while another writes to it.
#pragma once

#include <quor/std/io/traits.hpp>
#include <quor/std/net/to_socket_addrs.hpp>

namespace quor::std::net {

class TcpStream final : public sys_common::net::TcpStream, public io::Read, public io::Write {
   public:
    explicit TcpStream(sys_common::net::TcpStream inner)
        : sys_common::net::TcpStream(static_cast<sys_common::net::TcpStream&&>(inner)) {}
    static TcpStream from_raw_fd(os::fd::RawFd fd, const Location& loc = Location::caller()) {
        return TcpStream(sys_common::net::TcpStream(sys::unix::net::Socket::from_raw_fd(fd, loc)));
    }
    static TcpStream from(os::fd::OwnedFd fd) {
        return TcpStream(sys_common::net::TcpStream(
            sys::unix::net::Socket(sys::unix::fd::FileDesc(static_cast<os::fd::OwnedFd&&>(fd)))));
    }
    TcpStream(TcpStream&&) = default;
    TcpStream& operator=(TcpStream&&) = default;

    /// Connects to the first address that accepts (see to_socket_addrs
    /// for what may be passed); the last failure when none does.
    template <class... A>
        requires SocketAddrSource<A...>
    static io::Result<TcpStream> connect(const A&... addr) {
        return each_addr<TcpStream>(detail::addrs_of(addr...), [](const SocketAddr& a) -> io::Result<TcpStream> {
            return Ok(TcpStream(QUOR_TRY(sys_common::net::TcpStream::connect(a))));
        });
    }
    /// Connects to `addr`, waiting at most `timeout`: TimedOut "connection
    /// timed out" when it passes; a zero timeout fails with InvalidInput
    /// "cannot set a 0 duration timeout" unless the connection completed at
    /// once. The stream is blocking afterwards.
    static io::Result<TcpStream> connect_timeout(const SocketAddr& addr, Duration timeout) {
        return Ok(TcpStream(QUOR_TRY(sys_common::net::TcpStream::connect_timeout(addr, timeout))));
    }

    /// recv(2); 0 when the peer has shut down its side.
    io::Result<usize> read(Slice<u8> buf) const { return inner_.read(buf); }
    io::Result<usize> read(Slice<u8> buf) override { return inner_.read(buf); }
    io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) const { return inner_.read_vectored(bufs); }
    io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) override { return inner_.read_vectored(bufs); }
    bool is_read_vectored() const override { return true; }
    /// send(2) with MSG_NOSIGNAL.
    io::Result<usize> write(Bytes buf) const { return inner_.write(buf); }
    io::Result<usize> write(Bytes buf) override { return inner_.write(buf); }
    io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) const { return inner_.write_vectored(bufs); }
    io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) override { return inner_.write_vectored(bufs); }
    bool is_write_vectored() const override { return true; }
    /// Nothing to flush: the kernel holds the data.
    io::Result<Unit> flush() override { return Ok(); }
    /// Every byte, or the first error (EINTR is retried).
    io::Result<Unit> write_all(Bytes buf) const { return inner_.write_all(buf); }
    io::Result<Unit> write_all(Bytes buf) override { return inner_.write_all(buf); }
    /// Exactly buf.len() bytes; UnexpectedEof when the peer ends first.
    io::Result<Unit> read_exact(Slice<u8> buf) const { return inner_.read_exact(buf); }
    io::Result<Unit> read_exact(Slice<u8> buf) override { return inner_.read_exact(buf); }

    /// A second stream on a close-on-exec duplicate of the descriptor.
    io::Result<TcpStream> try_clone() const {
        return Ok(TcpStream(sys_common::net::TcpStream(QUOR_TRY(inner_.duplicate()))));
    }

    os::fd::RawFd as_raw_fd() const { return inner_.as_raw_fd(); }
    os::fd::BorrowedFd as_fd() const { return inner_.as_fd(); }
    os::fd::RawFd into_raw_fd() && { return static_cast<sys::unix::net::Socket&&>(inner_).into_raw_fd(); }
};

class TcpListener;

/// The accepted streams of a borrowed listener, without end.
class Incoming {
   public:
    explicit Incoming(const TcpListener& l) : listener_(&l) {}
    Option<io::Result<TcpStream>> next();
    /// (0, None): never ends.
    ::std::pair<usize, Option<usize>> size_hint() const { return {0, {}}; }

   private:
    const TcpListener* listener_;
};

class TcpListener final : public sys_common::net::TcpListener {
   public:
    explicit TcpListener(sys_common::net::TcpListener inner)
        : sys_common::net::TcpListener(static_cast<sys_common::net::TcpListener&&>(inner)) {}
    static TcpListener from_raw_fd(os::fd::RawFd fd, const Location& loc = Location::caller()) {
        return TcpListener(sys_common::net::TcpListener(sys::unix::net::Socket::from_raw_fd(fd, loc)));
    }

    /// Binds to the first address that works, with SO_REUSEADDR and a
    /// backlog of 128.
    template <class... A>
        requires SocketAddrSource<A...>
    static io::Result<TcpListener> bind(const A&... addr) {
        return each_addr<TcpListener>(detail::addrs_of(addr...), [](const SocketAddr& a) -> io::Result<TcpListener> {
            return Ok(TcpListener(QUOR_TRY(sys_common::net::TcpListener::bind(a))));
        });
    }

    /// The next connection and its peer's address; its socket is
    /// close-on-exec.
    io::Result<::std::pair<TcpStream, SocketAddr>> accept() const {
        auto [s, peer] = QUOR_TRY(sys_common::net::TcpListener::accept());
        return Ok(::std::pair<TcpStream, SocketAddr>(TcpStream(static_cast<sys_common::net::TcpStream&&>(s)), peer));
    }
    /// accept() again and again: `for (;;) { auto s = incoming.next(); ... }`.
    Incoming incoming() const { return Incoming(*this); }
    /// The same, owning the listener.
    class IntoIncoming into_incoming() &&;

    io::Result<TcpListener> try_clone() const {
        return Ok(TcpListener(sys_common::net::TcpListener(QUOR_TRY(inner_.duplicate()))));
    }
    os::fd::RawFd as_raw_fd() const { return inner_.as_raw_fd(); }
    os::fd::BorrowedFd as_fd() const { return inner_.as_fd(); }
    os::fd::RawFd into_raw_fd() && { return static_cast<sys::unix::net::Socket&&>(inner_).into_raw_fd(); }
};

/// The accepted streams of an owned listener, without end.
class IntoIncoming {
   public:
    explicit IntoIncoming(TcpListener l) : listener_(static_cast<TcpListener&&>(l)) {}
    Option<io::Result<TcpStream>> next() {
        auto r = listener_.accept();
        if (r.is_err()) return Option<io::Result<TcpStream>>(Err(static_cast<decltype(r)&&>(r).unwrap_err_unchecked()));
        return Option<io::Result<TcpStream>>(Ok(static_cast<decltype(r)&&>(r).unwrap_unchecked().first));
    }
    ::std::pair<usize, Option<usize>> size_hint() const { return {0, {}}; }

   private:
    TcpListener listener_;
};
inline IntoIncoming TcpListener::into_incoming() && { return IntoIncoming(static_cast<TcpListener&&>(*this)); }

inline Option<io::Result<TcpStream>> Incoming::next() {
    auto r = listener_->accept();
    if (r.is_err()) return Option<io::Result<TcpStream>>(Err(static_cast<decltype(r)&&>(r).unwrap_err_unchecked()));
    return Option<io::Result<TcpStream>>(Ok(static_cast<decltype(r)&&>(r).unwrap_unchecked().first));
}

}  // namespace quor::std::net

namespace quor::core::fmt {
/// "TcpStream { addr: .., peer: .., fd: 3 }", the addresses when known.
template <>
struct Debug<std::net::TcpStream> {
    QUOR_API static Result fmt(const std::net::TcpStream& s, Formatter& f);
};
/// "TcpListener { addr: .., fd: 3 }".
template <>
struct Debug<std::net::TcpListener> {
    QUOR_API static Result fmt(const std::net::TcpListener& l, Formatter& f);
};
}  // namespace quor::core::fmt

// UDP sockets.
//
//   net::UdpSocket a = QUOR_TRY(net::UdpSocket::bind("127.0.0.1:0"));
//   QUOR_TRY(a.send_to(bytes, "127.0.0.1:9000"));
//   auto [n, from] = QUOR_TRY(a.recv_from(Slice<u8>(buf)));  // a longer datagram is cut to buf
//
// Sends pass MSG_NOSIGNAL; nothing is retried on EINTR except connect.
#pragma once

#include <quor/std/net/to_socket_addrs.hpp>

namespace quor::std::net {

class UdpSocket final : public sys_common::net::UdpSocket {
   public:
    explicit UdpSocket(sys_common::net::UdpSocket inner)
        : sys_common::net::UdpSocket(static_cast<sys_common::net::UdpSocket&&>(inner)) {}
    static UdpSocket from_raw_fd(os::fd::RawFd fd, const Location& loc = Location::caller()) {
        return UdpSocket(sys_common::net::UdpSocket(sys::unix::net::Socket::from_raw_fd(fd, loc)));
    }

    /// Binds to the first address that works.
    template <class... A>
        requires SocketAddrSource<A...>
    static io::Result<UdpSocket> bind(const A&... addr) {
        return each_addr<UdpSocket>(detail::addrs_of(addr...), [](const SocketAddr& a) -> io::Result<UdpSocket> {
            return Ok(UdpSocket(QUOR_TRY(sys_common::net::UdpSocket::bind(a))));
        });
    }
    using sys_common::net::UdpSocket::connect;
    using sys_common::net::UdpSocket::send_to;
    /// Connects to the first address that works; later sends go there and
    /// only its datagrams are received.
    template <class... A>
        requires SocketAddrSource<A...>
    io::Result<Unit> connect(const A&... addr) const {
        return each_addr<Unit>(detail::addrs_of(addr...),
                               [this](const SocketAddr& a) { return sys_common::net::UdpSocket::connect(a); });
    }
    /// Sends one datagram to the first address only; InvalidInput "no
    /// addresses to send data to" when there is none.
    template <class... A>
        requires SocketAddrSource<A...>
    io::Result<usize> send_to(Bytes buf, const A&... addr) const {
        SocketAddrs list = QUOR_TRY(detail::addrs_of(addr...));
        Option<SocketAddr> first = list.next();
        if (!first) return Err(io::Error::from_static_message(sys_common::net::NO_ADDRESSES_TO_SEND));
        return sys_common::net::UdpSocket::send_to(buf, *first);
    }

    io::Result<UdpSocket> try_clone() const {
        return Ok(UdpSocket(sys_common::net::UdpSocket(QUOR_TRY(inner_.duplicate()))));
    }
    os::fd::RawFd as_raw_fd() const { return inner_.as_raw_fd(); }
    os::fd::BorrowedFd as_fd() const { return inner_.as_fd(); }
    os::fd::RawFd into_raw_fd() && { return static_cast<sys::unix::net::Socket&&>(inner_).into_raw_fd(); }
};

}  // namespace quor::std::net

namespace quor::core::fmt {
/// "UdpSocket { addr: .., fd: 3 }".
template <>
struct Debug<std::net::UdpSocket> {
    QUOR_API static Result fmt(const std::net::UdpSocket& s, Formatter& f);
};
}  // namespace quor::core::fmt

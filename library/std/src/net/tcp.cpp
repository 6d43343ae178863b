// The Debug forms of the sockets.
#include <quor/std/net/tcp.hpp>
#include <quor/std/net/udp.hpp>

namespace quor::core::fmt {

// Formats TCP and UDP sockets for debugging by querying their addresses during the call; a failed
// query leaves its field out instead of failing the output, and the descriptor is added
// regardless.
Result Debug<std::net::TcpStream>::fmt(const std::net::TcpStream& s, Formatter& f) {
    auto d = f.debug_struct("TcpStream");
    auto local = s.local_addr();
    if (local.is_ok()) d.field("addr", local.value());
    // A stream whose connection is gone has no peer to report, so the field can vanish between two
    // prints.
    auto peer = s.peer_addr();
    if (peer.is_ok()) d.field("peer", peer.value());
    d.field("fd", s.as_raw_fd());
    return d.finish();
}

Result Debug<std::net::TcpListener>::fmt(const std::net::TcpListener& l, Formatter& f) {
    auto d = f.debug_struct("TcpListener");
    auto local = l.local_addr();
    if (local.is_ok()) d.field("addr", local.value());
    d.field("fd", l.as_raw_fd());
    return d.finish();
}

Result Debug<std::net::UdpSocket>::fmt(const std::net::UdpSocket& s, Formatter& f) {
    auto d = f.debug_struct("UdpSocket");
    auto local = s.local_addr();
    if (local.is_ok()) d.field("addr", local.value());
    d.field("fd", s.as_raw_fd());
    return d.finish();
}

}  // namespace quor::core::fmt

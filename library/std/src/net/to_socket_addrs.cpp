// Sources of socket addresses: literals without a system call, everything
// else through getaddrinfo.
#include <quor/std/net/to_socket_addrs.hpp>

namespace quor::std::net {

// Produces the address list for a connect or bind style call from ready addresses, a host with a
// port, or a single text. Both text forms try the literal parsers first and build a LookupHost
// only when those fail, whose results are drained here.
io::Result<SocketAddrs> resolve_socket_addr(sys_common::net::LookupHost lh) {
    const u16 port = lh.port();
    Vec<SocketAddr> v;
    while (Option<SocketAddr> a = lh.next()) {
        SocketAddr addr = *a;
        // Overwrites the port of each entry with the one taken from lh before the loop.
        addr.set_port(port);
        v.push(addr);
    }
    return Ok(SocketAddrs(static_cast<Vec<SocketAddr>&&>(v)));
}

io::Result<SocketAddrs> to_socket_addrs(Slice<const SocketAddr> list) {
    Vec<SocketAddr> v = Vec<SocketAddr>::with_capacity(list.len());
    for (const SocketAddr& a : list) v.push(a);
    return Ok(SocketAddrs(static_cast<Vec<SocketAddr>&&>(v)));
}

io::Result<SocketAddrs> to_socket_addrs(Str host, u16 port) {
    if (auto a = parse_ipv4(host.as_bytes()); a.is_ok()) return Ok(SocketAddrs(SocketAddr(SocketAddrV4(a.value(), port))));
    // A scoped literal such as "fe80::1%3" does not match here, since parse_ipv6 leaves "%3"
    // unread, so it goes on to the lookup.
    if (auto a = parse_ipv6(host.as_bytes()); a.is_ok())
        return Ok(SocketAddrs(SocketAddr(SocketAddrV6(a.value(), port, 0, 0))));
    sys_common::net::LookupHost lh = QUOR_TRY(sys_common::net::LookupHost::try_from(host, port));
    return resolve_socket_addr(static_cast<sys_common::net::LookupHost&&>(lh));
}

io::Result<SocketAddrs> to_socket_addrs(Str text) {
    if (auto a = parse_socket(text.as_bytes()); a.is_ok()) return Ok(SocketAddrs(a.value()));
    sys_common::net::LookupHost lh = QUOR_TRY(sys_common::net::LookupHost::try_from(text));
    return resolve_socket_addr(static_cast<sys_common::net::LookupHost&&>(lh));
}

}  // namespace quor::std::net

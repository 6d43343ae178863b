// TCP, UDP and name resolution over the sockets of sys::unix::net.
#include <quor/std/sys_common/net.hpp>

#include <netinet/in.h>

#include <quor/alloc/string.hpp>
#include <quor/core/num.hpp>
#include <quor/std/sys/unix/mod.hpp>

namespace quor::std::sys_common::net {

using sys::unix::net::bool_opt;
using sys::unix::net::getsockopt;
using sys::unix::net::set_bool_opt;
using sys::unix::net::setsockopt;

namespace {

// Takes the caller's location, so the panic points at the code that supplied the address and not
// at this helper.
[[noreturn]] QUOR_COLD void short_address(bool v6, const Location& loc) {
    if (v6)
        core::panicking::panic("assertion failed: len as usize >= mem::size_of::<c::sockaddr_in6>()", loc);
    core::panicking::panic("assertion failed: len as usize >= mem::size_of::<c::sockaddr_in>()", loc);
}

// The local or the peer's address of a socket, converted.
io::Result<SocketAddr> name_of(const Socket& s, bool peer) {
    ::sockaddr_storage storage{};
    ::socklen_t len = sizeof(storage);
    ::sockaddr* p = reinterpret_cast<::sockaddr*>(&storage);
    // Either call fills storage and lowers len from the buffer's capacity to the address's real
    // size, which the conversion then checks.
    QUOR_TRY(peer ? s.peer_name(p, &len) : s.socket_name(p, &len));
    return sockaddr_to_addr(storage, len);
}

// These options travel as a C int, so a value above 2147483647 turns negative: 4294967295 is
// passed as -1. u32_opt makes the opposite conversion.
io::Result<Unit> set_u32_opt(const Socket& s, int level, int name, u32 v) {
    return setsockopt<i32>(s, level, name, i32(v));
}
io::Result<u32> u32_opt(const Socket& s, int level, int name) {
    i32 v = QUOR_TRY(getsockopt<i32>(s, level, name));
    return Ok(u32(v));
}

}  // namespace

// The family field picks the structure to read, and len must cover it before the cast is used. A
// known family with too short a length panics, while an unknown family is an ordinary error the
// caller can handle.
io::Result<SocketAddr> sockaddr_to_addr(const ::sockaddr_storage& storage, ::socklen_t len, const Location& loc) {
    switch (storage.ss_family) {
        case AF_INET:
            if (usize(len) < sizeof(::sockaddr_in)) short_address(false, loc);
            return Ok(SocketAddr(std::net::SocketAddrV4::from_c(reinterpret_cast<const ::sockaddr_in&>(storage))));
        case AF_INET6:
            if (usize(len) < sizeof(::sockaddr_in6)) short_address(true, loc);
            return Ok(SocketAddr(std::net::SocketAddrV6::from_c(reinterpret_cast<const ::sockaddr_in6&>(storage))));
        default:
            return Err(io::Error::from_static_message(INVALID_ARGUMENT));
    }
}

// ---- LookupHost ----------------------------------------------------------

io::Result<LookupHost> LookupHost::try_from(Str host, u16 port) {
    // Only the host goes to the resolver; the port is stored beside the list. The LookupHost takes
    // over the list and frees it in its destructor. next() hands out addresses as the list holds
    // them and does not put the port in.
    return sys::unix::run_with_cstr(host.as_bytes(), [&](core::ffi::CStr c) -> io::Result<LookupHost> {
        ::addrinfo* list = QUOR_TRY(sys::unix::net::lookup_stream(c.as_ptr()));
        return Ok(LookupHost(list, port));
    });
}

io::Result<LookupHost> LookupHost::try_from(Str text) {
    // The last colon separates the port, so colons within an IPv6 host stay with the host:
    // "::1:80" gives "::1" and 80. Brackets are not removed here.
    Option<usize> colon = text.rfind(':');
    if (!colon) return Err(io::Error::from_static_message(INVALID_SOCKET_ADDRESS));
    // An empty port, as in "host:", or one beyond 65535 fails to parse and is reported as an
    // invalid port value.
    auto port = text.slice_from(*colon + 1).parse<u16>();
    if (port.is_err()) return Err(io::Error::from_static_message(INVALID_PORT_VALUE));
    return try_from(text.slice_to(*colon), port.value());
}

LookupHost::~LookupHost() {
    // Frees from the head of the list; cur_ has moved on by then and may be null.
    if (original_ != nullptr) sys::unix::net::free_lookup(original_);
}

Option<SocketAddr> LookupHost::next() {
    while (cur_ != nullptr) {
        const ::addrinfo* node = cur_;
        // Steps on before the family test, so a skipped entry is not looked at again.
        cur_ = cur_->ai_next;
        // An entry without an address counts as AF_UNSPEC and is skipped, which keeps the null
        // pointer away from the copy below.
        const int family = node->ai_addr ? node->ai_addr->sa_family : AF_UNSPEC;
        if (family != AF_INET && family != AF_INET6) continue;
        ::sockaddr_storage storage{};
        // Bounds the copy by the buffer. The true size n is passed on, not the buffer's, so that
        // the length check in sockaddr_to_addr still means something.
        const usize n = node->ai_addrlen < sizeof(storage) ? node->ai_addrlen : sizeof(storage);
        __builtin_memcpy(&storage, node->ai_addr, n);
        io::Result<SocketAddr> a = sockaddr_to_addr(storage, ::socklen_t(n));
        if (a.is_ok()) return a.value();
    }
    // cur_ stays null from here on, so further calls also return nothing.
    return {};
}

// ---- TcpStream -----------------------------------------------------------

io::Result<TcpStream> TcpStream::connect(const SocketAddr& addr) {
    // From here every early return destroys `s` and so closes the descriptor; success moves it
    // into the stream.
    Socket s = QUOR_TRY(Socket::new_(addr, SOCK_STREAM));
    const std::net::SocketAddrC c = std::net::socket_addr_to_c(addr);
    // The length goes with the converted address because the IPv4 and IPv6 structures differ in
    // size.
    QUOR_TRY(s.connect(c.as_ptr(), c.len));
    return Ok(TcpStream(static_cast<Socket&&>(s)));
}

io::Result<TcpStream> TcpStream::connect_timeout(const SocketAddr& addr, Duration timeout) {
    Socket s = QUOR_TRY(Socket::new_(addr, SOCK_STREAM));
    QUOR_TRY(s.connect_timeout(addr, timeout));
    return Ok(TcpStream(static_cast<Socket&&>(s)));
}

io::Result<SocketAddr> TcpStream::peer_addr() const {
    return name_of(inner_, true);
}
io::Result<SocketAddr> TcpStream::local_addr() const {
    return name_of(inner_, false);
}
io::Result<Unit> TcpStream::set_ttl(u32 ttl) const { return set_u32_opt(inner_, IPPROTO_IP, IP_TTL, ttl); }
io::Result<u32> TcpStream::ttl() const { return u32_opt(inner_, IPPROTO_IP, IP_TTL); }

// ---- TcpListener ---------------------------------------------------------

io::Result<TcpListener> TcpListener::bind(const SocketAddr& addr) {
    Socket s = QUOR_TRY(Socket::new_(addr, SOCK_STREAM));
    // Must come before bind to have effect: it lets a restarted server take its port again while
    // old connections linger in TIME_WAIT.
    QUOR_TRY(set_bool_opt(s, SOL_SOCKET, SO_REUSEADDR, true));
    const std::net::SocketAddrC c = std::net::socket_addr_to_c(addr);
    QUOR_TRY(s.bind(c.as_ptr(), c.len));
    // 128 is the backlog, the number of connections the kernel may queue before accept takes them.
    QUOR_TRY(s.listen(128));
    return Ok(TcpListener(static_cast<Socket&&>(s)));
}

io::Result<SocketAddr> TcpListener::local_addr() const {
    return name_of(inner_, false);
}

io::Result<::std::pair<TcpStream, SocketAddr>> TcpListener::accept() const {
    ::sockaddr_storage storage{};
    ::socklen_t len = sizeof(storage);
    // len goes in as the buffer's capacity and comes back as the size of the peer's address.
    Socket s = QUOR_TRY(inner_.accept(reinterpret_cast<::sockaddr*>(&storage), &len));
    // A foreign family closes the new socket with `s`.
    SocketAddr peer = QUOR_TRY(sockaddr_to_addr(storage, len));
    return Ok(::std::pair<TcpStream, SocketAddr>(TcpStream(static_cast<Socket&&>(s)), peer));
}

io::Result<Unit> TcpListener::set_ttl(u32 ttl) const { return set_u32_opt(inner_, IPPROTO_IP, IP_TTL, ttl); }
io::Result<u32> TcpListener::ttl() const { return u32_opt(inner_, IPPROTO_IP, IP_TTL); }
io::Result<Unit> TcpListener::set_only_v6(bool on) const { return set_bool_opt(inner_, IPPROTO_IPV6, IPV6_V6ONLY, on); }
io::Result<bool> TcpListener::only_v6() const { return bool_opt(inner_, IPPROTO_IPV6, IPV6_V6ONLY); }

// ---- UdpSocket -----------------------------------------------------------

io::Result<UdpSocket> UdpSocket::bind(const SocketAddr& addr) {
    // A datagram socket is ready after bind; there is no listen step.
    Socket s = QUOR_TRY(Socket::new_(addr, SOCK_DGRAM));
    const std::net::SocketAddrC c = std::net::socket_addr_to_c(addr);
    QUOR_TRY(s.bind(c.as_ptr(), c.len));
    return Ok(UdpSocket(static_cast<Socket&&>(s)));
}

// Fails until connect has given the socket a peer.
io::Result<SocketAddr> UdpSocket::peer_addr() const {
    return name_of(inner_, true);
}
io::Result<SocketAddr> UdpSocket::local_addr() const {
    return name_of(inner_, false);
}

namespace {
// Shared by recv_from and peek_from, which differ only in flags. n is the number of bytes placed
// in buf; a datagram longer than buf is cut to fit.
io::Result<::std::pair<usize, SocketAddr>> recv_from_flags(const Socket& s, Slice<u8> buf, int flags) {
    ::sockaddr_storage storage{};
    ::socklen_t len = sizeof(storage);
    usize n = QUOR_TRY(s.recv_from(buf, flags, reinterpret_cast<::sockaddr*>(&storage), &len));
    SocketAddr from = QUOR_TRY(sockaddr_to_addr(storage, len));
    return Ok(::std::pair<usize, SocketAddr>(n, from));
}
}  // namespace

io::Result<::std::pair<usize, SocketAddr>> UdpSocket::recv_from(Slice<u8> buf) const {
    return recv_from_flags(inner_, buf, 0);
}
io::Result<::std::pair<usize, SocketAddr>> UdpSocket::peek_from(Slice<u8> buf) const {
    // MSG_PEEK leaves the datagram queued, so the next receive returns the same one.
    return recv_from_flags(inner_, buf, MSG_PEEK);
}
io::Result<usize> UdpSocket::send_to(Bytes buf, const SocketAddr& dst) const {
    const std::net::SocketAddrC c = std::net::socket_addr_to_c(dst);
    return inner_.send_to(buf, c.as_ptr(), c.len);
}
// No handshake takes place: the kernel records addr as the default destination and from then on
// delivers only datagrams from it. Calling it again replaces the peer.
io::Result<Unit> UdpSocket::connect(const SocketAddr& addr) const {
    const std::net::SocketAddrC c = std::net::socket_addr_to_c(addr);
    return inner_.connect(c.as_ptr(), c.len);
}

io::Result<Unit> UdpSocket::set_broadcast(bool on) const { return set_bool_opt(inner_, SOL_SOCKET, SO_BROADCAST, on); }
io::Result<bool> UdpSocket::broadcast() const { return bool_opt(inner_, SOL_SOCKET, SO_BROADCAST); }
io::Result<Unit> UdpSocket::set_multicast_loop_v4(bool on) const {
    return set_bool_opt(inner_, IPPROTO_IP, IP_MULTICAST_LOOP, on);
}
io::Result<bool> UdpSocket::multicast_loop_v4() const { return bool_opt(inner_, IPPROTO_IP, IP_MULTICAST_LOOP); }
// Separate from set_ttl, which governs unicast packets.
io::Result<Unit> UdpSocket::set_multicast_ttl_v4(u32 ttl) const {
    return set_u32_opt(inner_, IPPROTO_IP, IP_MULTICAST_TTL, ttl);
}
io::Result<u32> UdpSocket::multicast_ttl_v4() const { return u32_opt(inner_, IPPROTO_IP, IP_MULTICAST_TTL); }
io::Result<Unit> UdpSocket::set_multicast_loop_v6(bool on) const {
    return set_bool_opt(inner_, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, on);
}
io::Result<bool> UdpSocket::multicast_loop_v6() const { return bool_opt(inner_, IPPROTO_IPV6, IPV6_MULTICAST_LOOP); }

namespace {
::ip_mreq mreq_v4(const std::net::Ipv4Addr& group, const std::net::Ipv4Addr& interface) {
    ::ip_mreq m{};
    auto g = group.octets();
    auto i = interface.octets();
    __builtin_memcpy(&m.imr_multiaddr, g.data, 4);
    __builtin_memcpy(&m.imr_interface, i.data, 4);
    return m;
}
::ipv6_mreq mreq_v6(const std::net::Ipv6Addr& group, u32 interface) {
    ::ipv6_mreq m{};
    auto g = group.octets();
    __builtin_memcpy(&m.ipv6mr_multiaddr, g.data, 16);
    // An interface index in host byte order, not an address; 0 leaves the choice to the kernel.
    m.ipv6mr_interface = interface;
    return m;
}
// Two 4-byte addresses make 8, and a 16-byte address with a 4-byte index makes 20: the structures
// have no padding, and the fixed copy lengths above match their fields.
static_assert(sizeof(::ip_mreq) == 8 && sizeof(::ipv6_mreq) == 20);
}  // namespace

io::Result<Unit> UdpSocket::join_multicast_v4(const std::net::Ipv4Addr& group,
                                              const std::net::Ipv4Addr& interface) const {
    return setsockopt(inner_, IPPROTO_IP, IP_ADD_MEMBERSHIP, mreq_v4(group, interface));
}
// Pass the same group and interface as for the join, since the kernel looks the membership up by
// them.
io::Result<Unit> UdpSocket::leave_multicast_v4(const std::net::Ipv4Addr& group,
                                               const std::net::Ipv4Addr& interface) const {
    return setsockopt(inner_, IPPROTO_IP, IP_DROP_MEMBERSHIP, mreq_v4(group, interface));
}
io::Result<Unit> UdpSocket::join_multicast_v6(const std::net::Ipv6Addr& group, u32 interface) const {
    return setsockopt(inner_, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, mreq_v6(group, interface));
}
io::Result<Unit> UdpSocket::leave_multicast_v6(const std::net::Ipv6Addr& group, u32 interface) const {
    return setsockopt(inner_, IPPROTO_IPV6, IPV6_DROP_MEMBERSHIP, mreq_v6(group, interface));
}
io::Result<Unit> UdpSocket::set_ttl(u32 ttl) const { return set_u32_opt(inner_, IPPROTO_IP, IP_TTL, ttl); }
io::Result<u32> UdpSocket::ttl() const { return u32_opt(inner_, IPPROTO_IP, IP_TTL); }

}  // namespace quor::std::sys_common::net

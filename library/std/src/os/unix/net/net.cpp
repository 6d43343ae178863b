// Unix stream, listener and datagram sockets.
#include <quor/std/os/unix/net.hpp>

#include <quor/std/sys/unix/mod.hpp>

namespace quor::std::os::unix::net {

namespace {

// Implements Unix stream, listener and datagram sockets as thin wrappers over Socket. Path
// variants first turn the path into a SocketAddr and then go through the matching address variant,
// so an invalid path fails before any socket is made or data sent. Addresses coming back from the
// system land in zeroed storage and pass through SocketAddr::from_parts, which checks the family
// and handles unnamed peers. Sockets under construction are held in a local until each step has
// succeeded and are then moved into the public type.
io::Result<SocketAddr> name_of(const Socket& s, bool peer) {
    ::sockaddr_un storage{};
    ::socklen_t len = SOCKADDR_UN_LEN;
    ::sockaddr* p = reinterpret_cast<::sockaddr*>(&storage);
    QUOR_TRY(peer ? s.peer_name(p, &len) : s.socket_name(p, &len));
    return SocketAddr::from_parts(storage, len);
}

// Shared by listeners and datagram sockets. If bind fails, the early return drops s and with it
// the new socket.
io::Result<Socket> bound(const SocketAddr& addr, int ty) {
    Socket s = QUOR_TRY(Socket::new_raw(AF_UNIX, ty));
    QUOR_TRY(s.bind(addr.as_ptr(), addr.len()));
    return Ok(static_cast<Socket&&>(s));
}

io::Result<::std::pair<usize, SocketAddr>> recv_from_flags(const Socket& s, Slice<u8> buf, int flags) {
    ::sockaddr_un storage{};
    ::socklen_t len = SOCKADDR_UN_LEN;
    usize n = QUOR_TRY(s.recv_from(buf, flags, reinterpret_cast<::sockaddr*>(&storage), &len));
    // An unbound sender is reported with length 0, which from_parts turns into an unnamed address.
    // If this step fails in a plain receive, the datagram has already left the queue.
    SocketAddr from = QUOR_TRY(SocketAddr::from_parts(storage, len));
    return Ok(::std::pair<usize, SocketAddr>(n, from));
}

}  // namespace

io::Result<SocketAddr> UnixSocketBase::local_addr() const {
    return name_of(inner_, false);
}
io::Result<SocketAddr> UnixSocketBase::peer_addr() const {
    return name_of(inner_, true);
}

// Linux records these credentials when the connection or pair is created, so they describe the
// peer at that time, not its present state.
io::Result<ucred::UCred> UnixSocketBase::peer_cred() const {
    ::ucred c{1, 1, 1};
    ::socklen_t got = QUOR_TRY(sys::unix::net::getsockopt_raw(inner_, SOL_SOCKET, SO_PEERCRED, &c, sizeof(c)));
    static_assert(sizeof(::ucred) == 12);
    if (got != sizeof(c)) return Err(io::Error::last_os_error());
    // The field order differs from the system struct, which has the pid first.
    return Ok(ucred::UCred{c.uid, c.gid, Option<i32>(c.pid)});
}

// ---- UnixStream ----------------------------------------------------------

io::Result<UnixStream> UnixStream::connect(path::Path path) {
    SocketAddr addr = QUOR_TRY(SocketAddr::from_pathname(path));
    return connect_addr(addr);
}

io::Result<UnixStream> UnixStream::connect_addr(const SocketAddr& addr) {
    Socket s = QUOR_TRY(Socket::new_raw(AF_UNIX, SOCK_STREAM));
    // The socket is wrapped only after connecting, so a caller does not get a stream that has yet
    // to connect.
    QUOR_TRY(s.connect_once(addr.as_ptr(), addr.len()));
    return Ok(UnixStream(static_cast<Socket&&>(s)));
}

io::Result<::std::pair<UnixStream, UnixStream>> UnixStream::pair() {
    auto [a, b] = QUOR_TRY(Socket::new_pair(AF_UNIX, SOCK_STREAM));
    // Each end is moved out, giving the two streams separate ownership of their descriptors.
    return Ok(::std::pair<UnixStream, UnixStream>(UnixStream(static_cast<Socket&&>(a)), UnixStream(static_cast<Socket&&>(b))));
}

// ---- UnixListener --------------------------------------------------------

io::Result<UnixListener> UnixListener::bind(path::Path path) {
    // An empty path yields an address without a name, for which Linux's bind picks an abstract
    // name itself.
    SocketAddr addr = QUOR_TRY(SocketAddr::from_pathname(path));
    return bind_addr(addr);
}

io::Result<UnixListener> UnixListener::bind_addr(const SocketAddr& addr) {
    // Binding has to precede listen, since a Unix socket without an address cannot listen.
    Socket s = QUOR_TRY(bound(addr, SOCK_STREAM));
    // -1 asks for the kernel's largest backlog (net.core.somaxconn).
    QUOR_TRY(s.listen(-1));
    return Ok(UnixListener(static_cast<Socket&&>(s)));
}

io::Result<::std::pair<UnixStream, SocketAddr>> UnixListener::accept() const {
    ::sockaddr_un storage{};
    ::socklen_t len = SOCKADDR_UN_LEN;
    Socket s = QUOR_TRY(inner_.accept(reinterpret_cast<::sockaddr*>(&storage), &len));
    // A foreign family closes the new socket with `s`.
    SocketAddr addr = QUOR_TRY(SocketAddr::from_parts(storage, len));
    return Ok(::std::pair<UnixStream, SocketAddr>(UnixStream(static_cast<Socket&&>(s)), addr));
}

// ---- UnixDatagram --------------------------------------------------------

io::Result<UnixDatagram> UnixDatagram::bind(path::Path path) {
    SocketAddr addr = QUOR_TRY(SocketAddr::from_pathname(path));
    return bind_addr(addr);
}
io::Result<UnixDatagram> UnixDatagram::bind_addr(const SocketAddr& addr) {
    // No listen step follows: a bound datagram socket can receive at once.
    return Ok(UnixDatagram(QUOR_TRY(bound(addr, SOCK_DGRAM))));
}
// Without an address of its own the socket can send, but receivers see an unnamed sender they
// cannot reply to.
io::Result<UnixDatagram> UnixDatagram::unbound() {
    return Ok(UnixDatagram(QUOR_TRY(Socket::new_raw(AF_UNIX, SOCK_DGRAM))));
}
io::Result<::std::pair<UnixDatagram, UnixDatagram>> UnixDatagram::pair() {
    auto [a, b] = QUOR_TRY(Socket::new_pair(AF_UNIX, SOCK_DGRAM));
    return Ok(::std::pair<UnixDatagram, UnixDatagram>(UnixDatagram(static_cast<Socket&&>(a)),
                                                      UnixDatagram(static_cast<Socket&&>(b))));
}
io::Result<Unit> UnixDatagram::connect(path::Path path) const {
    SocketAddr addr = QUOR_TRY(SocketAddr::from_pathname(path));
    return connect_addr(addr);
}
// For datagrams this exchanges no data; it sets the default destination and limits reception to
// that peer. Calling it again replaces the peer.
io::Result<Unit> UnixDatagram::connect_addr(const SocketAddr& addr) const {
    return inner_.connect_once(addr.as_ptr(), addr.len());
}
// One call takes one datagram, and whatever does not fit in buf is discarded.
io::Result<::std::pair<usize, SocketAddr>> UnixDatagram::recv_from(Slice<u8> buf) const {
    return recv_from_flags(inner_, buf, 0);
}
io::Result<::std::pair<usize, SocketAddr>> UnixDatagram::peek_from(Slice<u8> buf) const {
    // MSG_PEEK leaves the datagram queued, so the next recv_from returns the same one.
    return recv_from_flags(inner_, buf, MSG_PEEK);
}
io::Result<usize> UnixDatagram::send_to(Bytes buf, path::Path path) const {
    SocketAddr addr = QUOR_TRY(SocketAddr::from_pathname(path));
    return send_to_addr(buf, addr);
}
io::Result<usize> UnixDatagram::send_to_addr(Bytes buf, const SocketAddr& addr) const {
    // The destination applies to this call alone and leaves any connected peer unchanged.
    return inner_.send_to(buf, addr.as_ptr(), addr.len());
}
io::Result<usize> UnixDatagram::send_vectored_with_ancillary_to(Slice<const io::IoSlice> bufs,
                                                                SocketAncillary& ancillary, path::Path path) const {
    SocketAddr addr = QUOR_TRY(SocketAddr::from_pathname(path));
    // The `net::` prefix is needed because this member has the same name and would hide the free
    // function. The message holds a pointer to addr, which as a local lasts until the call
    // returns.
    return net::send_vectored_with_ancillary_to(inner_, bufs, ancillary, &addr);
}

}  // namespace quor::std::os::unix::net

namespace quor::core::fmt {
using namespace std::os::unix::net;

namespace {
// Takes any socket type with as_raw_fd and local_addr; peer_addr must exist too, since the branch
// on `peer` is decided at run time and is compiled for each type.
template <class S>
Result debug_socket(Str name, const S& s, bool peer, Formatter& f) {
    auto d = f.debug_struct(name);
    d.field("fd", s.as_raw_fd());
    auto local = s.local_addr();
    if (local.is_ok()) d.field("local", local.value());
    // A listener passes false because it has no peer. An unconnected datagram socket passes true,
    // but its lookup fails and the field is left out.
    if (peer) {
        auto p = s.peer_addr();
        if (p.is_ok()) d.field("peer", p.value());
    }
    return d.finish();
}
}  // namespace

Result Debug<UnixStream>::fmt(const UnixStream& s, Formatter& f) { return debug_socket("UnixStream", s, true, f); }
Result Debug<UnixListener>::fmt(const UnixListener& s, Formatter& f) { return debug_socket("UnixListener", s, false, f); }
Result Debug<UnixDatagram>::fmt(const UnixDatagram& s, Formatter& f) { return debug_socket("UnixDatagram", s, true, f); }

}  // namespace quor::core::fmt

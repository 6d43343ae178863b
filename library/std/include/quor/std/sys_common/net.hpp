// The platform-neutral halves of TCP streams, listeners and UDP sockets,
// each one Socket, and name resolution through getaddrinfo.
#pragma once

#include <netdb.h>
#include <sys/socket.h>
#include <utility>

#include <quor/std/sys/unix/net.hpp>

namespace quor::std::sys_common::net {

using std::net::SocketAddr;
using sys::unix::net::Socket;

inline constexpr io::SimpleMessage INVALID_ARGUMENT =
    io::SimpleMessage::new_(io::ErrorKind::InvalidInput, "invalid argument");
inline constexpr io::SimpleMessage INVALID_SOCKET_ADDRESS =
    io::SimpleMessage::new_(io::ErrorKind::InvalidInput, "invalid socket address");
inline constexpr io::SimpleMessage INVALID_PORT_VALUE =
    io::SimpleMessage::new_(io::ErrorKind::InvalidInput, "invalid port value");
inline constexpr io::SimpleMessage NO_ADDRESSES =
    io::SimpleMessage::new_(io::ErrorKind::InvalidInput, "could not resolve to any addresses");
inline constexpr io::SimpleMessage NO_ADDRESSES_TO_SEND =
    io::SimpleMessage::new_(io::ErrorKind::InvalidInput, "no addresses to send data to");

/// The address the kernel wrote into `storage` (`len` bytes): AF_INET and
/// AF_INET6 records (a short one is a broken invariant and panics); any
/// other family is InvalidInput "invalid argument".
QUOR_API io::Result<SocketAddr> sockaddr_to_addr(const ::sockaddr_storage& storage, ::socklen_t len,
                                                 const Location& loc = Location::caller());

using sys::unix::net::cvt_gai;

/// The addresses of one getaddrinfo call, freed when dropped.
class QUOR_API LookupHost {
   public:
    /// Resolves `host` (a zero byte in it fails before any lookup); every
    /// address will carry `port`.
    static io::Result<LookupHost> try_from(Str host, u16 port);
    /// "host:port", split at the last ':'; InvalidInput "invalid socket
    /// address" without one, "invalid port value" when the part after it is
    /// not a 16-bit decimal number.
    static io::Result<LookupHost> try_from(Str host_and_port);

    LookupHost(LookupHost&& o) noexcept : original_(o.original_), cur_(o.cur_), port_(o.port_) {
        o.original_ = o.cur_ = nullptr;
    }
    LookupHost& operator=(LookupHost&&) = delete;
    ~LookupHost();

    u16 port() const { return port_; }
    /// The next IPv4 or IPv6 address (other families are skipped), with the
    /// port the C library left in it.
    Option<SocketAddr> next();

   private:
    LookupHost(::addrinfo* list, u16 port) : original_(list), cur_(list), port_(port) {}
    ::addrinfo* original_;
    ::addrinfo* cur_;
    u16 port_;
};

class QUOR_API TcpStream {
   public:
    explicit TcpStream(Socket s) : inner_(static_cast<Socket&&>(s)) {}
    /// socket + connect (retried on EINTR); the socket is closed on failure.
    static io::Result<TcpStream> connect(const SocketAddr& addr);
    static io::Result<TcpStream> connect_timeout(const SocketAddr& addr, Duration timeout);

    const Socket& socket() const { return inner_; }
    Socket into_socket() && { return static_cast<Socket&&>(inner_); }

    io::Result<SocketAddr> peer_addr() const;
    io::Result<SocketAddr> local_addr() const;
    io::Result<usize> peek(Slice<u8> buf) const { return inner_.peek(buf); }
    io::Result<Unit> shutdown(std::net::Shutdown how) const { return inner_.shutdown(how); }
    io::Result<Unit> set_read_timeout(Option<Duration> d) const { return inner_.set_timeout(d, SO_RCVTIMEO); }
    io::Result<Unit> set_write_timeout(Option<Duration> d) const { return inner_.set_timeout(d, SO_SNDTIMEO); }
    io::Result<Option<Duration>> read_timeout() const { return inner_.timeout(SO_RCVTIMEO); }
    io::Result<Option<Duration>> write_timeout() const { return inner_.timeout(SO_SNDTIMEO); }
    io::Result<Unit> set_linger(Option<Duration> d) const { return inner_.set_linger(d); }
    io::Result<Option<Duration>> linger() const { return inner_.linger(); }
    io::Result<Unit> set_nodelay(bool on) const { return inner_.set_nodelay(on); }
    io::Result<bool> nodelay() const { return inner_.nodelay(); }
    io::Result<Unit> set_ttl(u32 ttl) const;
    io::Result<u32> ttl() const;
    io::Result<Option<io::Error>> take_error() const { return inner_.take_error(); }
    io::Result<Unit> set_nonblocking(bool on) const { return inner_.set_nonblocking(on); }

   protected:
    Socket inner_;
};

class QUOR_API TcpListener {
   public:
    explicit TcpListener(Socket s) : inner_(static_cast<Socket&&>(s)) {}
    /// socket, SO_REUSEADDR, bind, listen(128).
    static io::Result<TcpListener> bind(const SocketAddr& addr);

    const Socket& socket() const { return inner_; }
    Socket into_socket() && { return static_cast<Socket&&>(inner_); }

    io::Result<SocketAddr> local_addr() const;
    /// accept4 with SOCK_CLOEXEC, retried on EINTR.
    io::Result<::std::pair<TcpStream, SocketAddr>> accept() const;
    io::Result<Unit> set_ttl(u32 ttl) const;
    io::Result<u32> ttl() const;
    io::Result<Unit> set_only_v6(bool on) const;
    io::Result<bool> only_v6() const;
    io::Result<Option<io::Error>> take_error() const { return inner_.take_error(); }
    io::Result<Unit> set_nonblocking(bool on) const { return inner_.set_nonblocking(on); }

   protected:
    Socket inner_;
};

class QUOR_API UdpSocket {
   public:
    explicit UdpSocket(Socket s) : inner_(static_cast<Socket&&>(s)) {}
    /// socket + bind; no address reuse.
    static io::Result<UdpSocket> bind(const SocketAddr& addr);

    const Socket& socket() const { return inner_; }
    Socket into_socket() && { return static_cast<Socket&&>(inner_); }

    io::Result<SocketAddr> peer_addr() const;
    io::Result<SocketAddr> local_addr() const;
    io::Result<::std::pair<usize, SocketAddr>> recv_from(Slice<u8> buf) const;
    io::Result<::std::pair<usize, SocketAddr>> peek_from(Slice<u8> buf) const;
    io::Result<usize> send_to(Bytes buf, const SocketAddr& dst) const;
    /// connect, retried on EINTR.
    io::Result<Unit> connect(const SocketAddr& addr) const;
    io::Result<usize> send(Bytes buf) const { return inner_.write(buf); }
    io::Result<usize> recv(Slice<u8> buf) const { return inner_.read(buf); }
    io::Result<usize> peek(Slice<u8> buf) const { return inner_.peek(buf); }

    io::Result<Unit> set_read_timeout(Option<Duration> d) const { return inner_.set_timeout(d, SO_RCVTIMEO); }
    io::Result<Unit> set_write_timeout(Option<Duration> d) const { return inner_.set_timeout(d, SO_SNDTIMEO); }
    io::Result<Option<Duration>> read_timeout() const { return inner_.timeout(SO_RCVTIMEO); }
    io::Result<Option<Duration>> write_timeout() const { return inner_.timeout(SO_SNDTIMEO); }
    io::Result<Unit> set_broadcast(bool on) const;
    io::Result<bool> broadcast() const;
    io::Result<Unit> set_multicast_loop_v4(bool on) const;
    io::Result<bool> multicast_loop_v4() const;
    io::Result<Unit> set_multicast_ttl_v4(u32 ttl) const;
    io::Result<u32> multicast_ttl_v4() const;
    io::Result<Unit> set_multicast_loop_v6(bool on) const;
    io::Result<bool> multicast_loop_v6() const;
    io::Result<Unit> join_multicast_v4(const std::net::Ipv4Addr& group, const std::net::Ipv4Addr& interface) const;
    io::Result<Unit> leave_multicast_v4(const std::net::Ipv4Addr& group, const std::net::Ipv4Addr& interface) const;
    io::Result<Unit> join_multicast_v6(const std::net::Ipv6Addr& group, u32 interface) const;
    io::Result<Unit> leave_multicast_v6(const std::net::Ipv6Addr& group, u32 interface) const;
    io::Result<Unit> set_ttl(u32 ttl) const;
    io::Result<u32> ttl() const;
    io::Result<Option<io::Error>> take_error() const { return inner_.take_error(); }
    io::Result<Unit> set_nonblocking(bool on) const { return inner_.set_nonblocking(on); }

   protected:
    Socket inner_;
};

}  // namespace quor::std::sys_common::net

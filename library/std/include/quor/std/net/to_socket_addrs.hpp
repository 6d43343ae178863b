// Sources of socket addresses for connecting and binding.
//
//   to_socket_addrs("127.0.0.1:80")          // a literal: no system call
//   to_socket_addrs("localhost:80")          // resolved with getaddrinfo
//   to_socket_addrs("example.org", 443)      // a host and a port
//   to_socket_addrs(Ipv6Addr::LOCALHOST, 8080)
//   to_socket_addrs(sock_addr)               // exactly itself
//   to_socket_addrs(Slice<const SocketAddr>(list))
//
// The entry points also take C strings ("const char*", as from argv) and
// char arrays; text that is not UTF-8 names no address.
//
// Each gives io::Result<SocketAddrs>, an iterator of SocketAddr; every
// entry point that connects or binds (TcpStream::connect, TcpListener::bind,
// UdpSocket::bind, ...) takes the same arguments and tries each address in
// turn. A type becomes a source by overloading to_socket_addrs in
// quor::std::net.
#pragma once

#include <quor/alloc/vec.hpp>
#include <quor/std/net/parser.hpp>
#include <quor/std/sys_common/net.hpp>

namespace quor::std::net {

/// The addresses of one source, in order. One address is kept inline;
/// resolved lists are a vector.
class SocketAddrs {
   public:
    SocketAddrs() = default;
    explicit SocketAddrs(SocketAddr one) : one_(one) {}
    explicit SocketAddrs(Vec<SocketAddr> many) : many_(static_cast<Vec<SocketAddr>&&>(many)) {}

    Option<SocketAddr> next() {
        if (one_) {
            SocketAddr a = *one_;
            one_ = {};
            return a;
        }
        if (pos_ < many_.len()) return many_[pos_++];
        return {};
    }
    usize remaining() const { return (one_ ? 1 : 0) + (many_.len() - pos_); }
    /// The i-th address still to come.
    const SocketAddr& peek(usize i) const { return one_ ? *one_ : many_[pos_ + i]; }

   private:
    Option<SocketAddr> one_;
    Vec<SocketAddr> many_;
    usize pos_ = 0;
};

/// Collects a resolution into a vector, every address given `port`.
QUOR_API io::Result<SocketAddrs> resolve_socket_addr(sys_common::net::LookupHost lh);

inline io::Result<SocketAddrs> to_socket_addrs(const SocketAddr& a) { return Ok(SocketAddrs(a)); }
inline io::Result<SocketAddrs> to_socket_addrs(const SocketAddrV4& a) { return Ok(SocketAddrs(SocketAddr(a))); }
inline io::Result<SocketAddrs> to_socket_addrs(const SocketAddrV6& a) { return Ok(SocketAddrs(SocketAddr(a))); }
inline io::Result<SocketAddrs> to_socket_addrs(const IpAddr& ip, u16 port) {
    return Ok(SocketAddrs(SocketAddr(ip, port)));
}
inline io::Result<SocketAddrs> to_socket_addrs(const Ipv4Addr& ip, u16 port) {
    return Ok(SocketAddrs(SocketAddr(SocketAddrV4(ip, port))));
}
inline io::Result<SocketAddrs> to_socket_addrs(const Ipv6Addr& ip, u16 port) {
    return Ok(SocketAddrs(SocketAddr(SocketAddrV6(ip, port, 0, 0))));
}
/// The elements, copied, in order.
QUOR_API io::Result<SocketAddrs> to_socket_addrs(Slice<const SocketAddr> list);
inline io::Result<SocketAddrs> to_socket_addrs(const Vec<SocketAddr>& list) { return to_socket_addrs(list.as_slice()); }
/// A literal IPv4 or IPv6 address with `port`, or else the addresses of
/// the host name, each with `port`.
QUOR_API io::Result<SocketAddrs> to_socket_addrs(Str host, u16 port);
/// A literal socket address ("1.2.3.4:80", "[::1]:80"), or else
/// "host:port" resolved.
QUOR_API io::Result<SocketAddrs> to_socket_addrs(Str text);
inline io::Result<SocketAddrs> to_socket_addrs(const String& text) { return to_socket_addrs(text.as_str()); }
inline io::Result<SocketAddrs> to_socket_addrs(const String& host, u16 port) {
    return to_socket_addrs(host.as_str(), port);
}

/// Arguments that name socket addresses: whatever to_socket_addrs takes.
template <class... A>
concept ToSocketAddrs = requires(const A&... a) {
    { to_socket_addrs(a...) } -> ::std::same_as<io::Result<SocketAddrs>>;
};

/// Calls `f` with each address in turn: the first success is the answer;
/// when all fail, the last error; with no address at all, InvalidInput
/// "could not resolve to any addresses". A resolution error is returned
/// as it is.
template <class T, class F>
io::Result<T> each_addr(io::Result<SocketAddrs> addrs, F&& f) {
    SocketAddrs list = QUOR_TRY(static_cast<io::Result<SocketAddrs>&&>(addrs));
    Option<io::Error> last;
    while (Option<SocketAddr> a = list.next()) {
        io::Result<T> r = f(*a);
        if (r.is_ok()) return r;
        last = static_cast<io::Result<T>&&>(r).unwrap_err_unchecked();
    }
    if (last) return Err(static_cast<Option<io::Error>&&>(last).unwrap_unchecked());
    return Err(io::Error::from_static_message(sys_common::net::NO_ADDRESSES));
}

}  // namespace quor::std::net

namespace quor::core::fmt {
/// The addresses still to come, as a list.
template <>
struct Debug<std::net::SocketAddrs> {
    static Result fmt(const std::net::SocketAddrs& a, Formatter& f) {
        auto l = f.debug_list();
        for (usize i = 0; i < a.remaining(); i++) l.entry(a.peek(i));
        return l.finish();
    }
};
}  // namespace quor::core::fmt

namespace quor::std::net::detail {
// Entry points are templates over their arguments, where a string literal
// arrives as a char array and a C string as a pointer: each becomes the
// text before its first NUL. Bytes that are not UTF-8 name no address and
// become the empty text (InvalidInput "invalid socket address").
inline Str text_or_empty(const char* s, usize n) {
    auto text = Str::from_utf8(Bytes(reinterpret_cast<const u8*>(s), n));
    return text.is_ok() ? text.value() : Str();
}
template <class T>
const T& source(const T& v) {
    return v;
}
template <usize N>
Str source(const char (&s)[N]) {
    usize n = 0;
    while (n < N && s[n] != 0) n++;
    return text_or_empty(s, n);
}
inline Str source(const char* s) { return text_or_empty(s, __builtin_strlen(s)); }
inline Str source(char* s) { return text_or_empty(s, __builtin_strlen(s)); }
template <class... A>
io::Result<SocketAddrs> addrs_of(const A&... a) {
    return to_socket_addrs(source(a)...);
}
}  // namespace quor::std::net::detail

namespace quor::std::net {
/// Arguments that name socket addresses (string literals included).
template <class... A>
concept SocketAddrSource = requires(const A&... a) {
    { detail::addrs_of(a...) } -> ::std::same_as<io::Result<SocketAddrs>>;
    to_socket_addrs(detail::source(a)...);
};
}  // namespace quor::std::net

// Socket addresses: an IP address with a port (and, for IPv6, flow
// information and a scope identifier), their text forms, ordering and the
// conversion to and from the kernel's sockaddr_in / sockaddr_in6.
//
//   SocketAddr a(Ipv4Addr::LOCALHOST, 8080);      // "127.0.0.1:8080"
//   SocketAddrV6 b(Ipv6Addr::LOCALHOST, 80, 0, 3); // "[::1%3]:80"
//   auto c = Str("[::1]:443").parse<SocketAddr>();     // Result<SocketAddr, AddrParseError>
//
// Ordering compares the address, then the port; flow information and scope
// take no part in it (equality compares every field).
#pragma once

#include <netinet/in.h>

#include <quor/std/net/ip_addr.hpp>

namespace quor::std::net {

/// An IPv4 address and a port.
class SocketAddrV4 {
   public:
    constexpr SocketAddrV4() : ip_(), port_(0) {}
    constexpr SocketAddrV4(Ipv4Addr ip, u16 port) : ip_(ip), port_(port) {}
    static constexpr SocketAddrV4 new_(Ipv4Addr ip, u16 port) { return SocketAddrV4(ip, port); }

    constexpr const Ipv4Addr& ip() const { return ip_; }
    constexpr void set_ip(Ipv4Addr ip) { ip_ = ip; }
    constexpr u16 port() const { return port_; }
    constexpr void set_port(u16 p) { port_ = p; }

    /// family AF_INET, the port in network order, the padding zero.
    ::sockaddr_in to_c() const {
        ::sockaddr_in s{};
        s.sin_family = AF_INET;
        s.sin_port = __builtin_bswap16(port_);
        auto o = ip_.octets();
        __builtin_memcpy(&s.sin_addr, o.data, 4);
        return s;
    }
    static SocketAddrV4 from_c(const ::sockaddr_in& s) {
        const u8* o = reinterpret_cast<const u8*>(&s.sin_addr);
        return SocketAddrV4(Ipv4Addr(o[0], o[1], o[2], o[3]), __builtin_bswap16(s.sin_port));
    }

    friend constexpr bool operator==(const SocketAddrV4&, const SocketAddrV4&) = default;
    friend constexpr ::std::strong_ordering operator<=>(const SocketAddrV4&, const SocketAddrV4&) = default;

   private:
    Ipv4Addr ip_;
    u16 port_;
};

/// An IPv6 address, a port, flow information and a scope identifier (the
/// last two kept exactly as the kernel gives them).
class SocketAddrV6 {
   public:
    constexpr SocketAddrV6() : ip_(), port_(0), flowinfo_(0), scope_id_(0) {}
    constexpr SocketAddrV6(Ipv6Addr ip, u16 port, u32 flowinfo = 0, u32 scope_id = 0)
        : ip_(ip), port_(port), flowinfo_(flowinfo), scope_id_(scope_id) {}
    static constexpr SocketAddrV6 new_(Ipv6Addr ip, u16 port, u32 flowinfo, u32 scope_id) {
        return SocketAddrV6(ip, port, flowinfo, scope_id);
    }

    constexpr const Ipv6Addr& ip() const { return ip_; }
    constexpr void set_ip(Ipv6Addr ip) { ip_ = ip; }
    constexpr u16 port() const { return port_; }
    constexpr void set_port(u16 p) { port_ = p; }
    constexpr u32 flowinfo() const { return flowinfo_; }
    constexpr void set_flowinfo(u32 v) { flowinfo_ = v; }
    constexpr u32 scope_id() const { return scope_id_; }
    constexpr void set_scope_id(u32 v) { scope_id_ = v; }

    ::sockaddr_in6 to_c() const {
        ::sockaddr_in6 s{};
        s.sin6_family = AF_INET6;
        s.sin6_port = __builtin_bswap16(port_);
        s.sin6_flowinfo = flowinfo_;
        auto o = ip_.octets();
        __builtin_memcpy(&s.sin6_addr, o.data, 16);
        s.sin6_scope_id = scope_id_;
        return s;
    }
    static SocketAddrV6 from_c(const ::sockaddr_in6& s) {
        Array<u8, 16> o;
        __builtin_memcpy(o.data, &s.sin6_addr, 16);
        return SocketAddrV6(Ipv6Addr(o), __builtin_bswap16(s.sin6_port), s.sin6_flowinfo, s.sin6_scope_id);
    }

    friend constexpr bool operator==(const SocketAddrV6&, const SocketAddrV6&) = default;
    friend constexpr ::std::strong_ordering operator<=>(const SocketAddrV6& a, const SocketAddrV6& b) {
        if (auto c = a.ip_ <=> b.ip_; c != 0) return c;
        return a.port_ <=> b.port_;
    }

   private:
    Ipv6Addr ip_;
    u16 port_;
    u32 flowinfo_;
    u32 scope_id_;
};

/// An IPv4 or an IPv6 socket address.
class SocketAddr {
   public:
    enum class Tag : u8 { V4, V6 };

    // The V4 forms zero the whole union first, so that copies never read
    // bytes that were not written.
    constexpr SocketAddr() : tag_(Tag::V4), v6_() { v4_ = SocketAddrV4(); }
    constexpr SocketAddr(SocketAddrV4 a) : tag_(Tag::V4), v6_() { v4_ = a; }
    constexpr SocketAddr(SocketAddrV6 a) : tag_(Tag::V6), v6_(a) {}
    /// V4 or V6 by the address kind; a V6 one has flow information and scope 0.
    constexpr SocketAddr(IpAddr ip, u16 port) : SocketAddr() {
        if (ip.is_ipv4())
            *this = SocketAddrV4(ip.as_v4_unchecked(), port);
        else
            *this = SocketAddrV6(ip.as_v6_unchecked(), port);
    }
    static constexpr SocketAddr new_(IpAddr ip, u16 port) { return SocketAddr(ip, port); }
    static constexpr SocketAddr V4(SocketAddrV4 a) { return SocketAddr(a); }
    static constexpr SocketAddr V6(SocketAddrV6 a) { return SocketAddr(a); }

    constexpr Tag tag() const { return tag_; }
    constexpr bool is_ipv4() const { return tag_ == Tag::V4; }
    constexpr bool is_ipv6() const { return tag_ == Tag::V6; }
    constexpr Option<SocketAddrV4> v4() const { return is_ipv4() ? Option<SocketAddrV4>(v4_) : Option<SocketAddrV4>(); }
    constexpr Option<SocketAddrV6> v6() const { return is_ipv6() ? Option<SocketAddrV6>(v6_) : Option<SocketAddrV6>(); }
    constexpr const SocketAddrV4& as_v4_unchecked() const { return v4_; }
    constexpr const SocketAddrV6& as_v6_unchecked() const { return v6_; }

    constexpr IpAddr ip() const { return is_ipv4() ? IpAddr(v4_.ip()) : IpAddr(v6_.ip()); }
    /// Replaces the address; an address of the other kind rebuilds this
    /// socket address as that kind with the same port.
    constexpr void set_ip(IpAddr ip) {
        if (is_ipv4() && ip.is_ipv4())
            v4_.set_ip(ip.as_v4_unchecked());
        else if (is_ipv6() && ip.is_ipv6())
            v6_.set_ip(ip.as_v6_unchecked());
        else
            *this = SocketAddr(ip, port());
    }
    constexpr u16 port() const { return is_ipv4() ? v4_.port() : v6_.port(); }
    constexpr void set_port(u16 p) {
        if (is_ipv4())
            v4_.set_port(p);
        else
            v6_.set_port(p);
    }

    friend constexpr bool operator==(const SocketAddr& a, const SocketAddr& b) {
        if (a.tag_ != b.tag_) return false;
        return a.is_ipv4() ? a.v4_ == b.v4_ : a.v6_ == b.v6_;
    }
    /// Every IPv4 socket address orders before every IPv6 one.
    friend constexpr ::std::strong_ordering operator<=>(const SocketAddr& a, const SocketAddr& b) {
        if (a.tag_ != b.tag_) return a.tag_ <=> b.tag_;
        return a.is_ipv4() ? a.v4_ <=> b.v4_ : a.v6_ <=> b.v6_;
    }

   private:
    Tag tag_;
    union {
        SocketAddrV4 v4_;
        SocketAddrV6 v6_;
    };
};

/// The address of a kernel in_addr (network order, as stored).
inline Ipv4Addr ipv4_from_c(const ::in_addr& a) {
    const u8* o = reinterpret_cast<const u8*>(&a);
    return Ipv4Addr(o[0], o[1], o[2], o[3]);
}
inline ::in_addr ipv4_to_c(const Ipv4Addr& a) {
    ::in_addr c;
    __builtin_memcpy(&c, a.octets().data, 4);
    return c;
}
/// The kernel's in6_addr of an address.
inline ::in6_addr ipv6_to_c(const Ipv6Addr& a) {
    ::in6_addr c;
    __builtin_memcpy(&c, a.octets().data, 16);
    return c;
}
inline Ipv6Addr ipv6_from_c(const ::in6_addr& c) {
    Array<u8, 16> o;
    __builtin_memcpy(o.data, &c, 16);
    return Ipv6Addr(o);
}

/// The C form of a socket address, passed to the kernel with its length
/// (16 for IPv4, 28 for IPv6).
union SocketAddrCRepr {
    ::sockaddr_in v4;
    ::sockaddr_in6 v6;
};
struct SocketAddrC {
    SocketAddrCRepr repr;
    ::socklen_t len;
    const ::sockaddr* as_ptr() const { return reinterpret_cast<const ::sockaddr*>(&repr); }
};
inline SocketAddrC socket_addr_to_c(const SocketAddr& a) {
    SocketAddrC c;
    if (a.is_ipv4()) {
        c.repr.v4 = a.as_v4_unchecked().to_c();
        c.len = sizeof(::sockaddr_in);
    } else {
        c.repr.v6 = a.as_v6_unchecked().to_c();
        c.len = sizeof(::sockaddr_in6);
    }
    return c;
}
static_assert(sizeof(::sockaddr_in) == 16 && sizeof(::sockaddr_in6) == 28);

}  // namespace quor::std::net

namespace quor::core::fmt {
/// "a.b.c.d:port".
template <>
struct Display<std::net::SocketAddrV4> {
    QUOR_API static Result fmt(const std::net::SocketAddrV4& a, Formatter& f);
};
template <>
struct Debug<std::net::SocketAddrV4> {
    static Result fmt(const std::net::SocketAddrV4& a, Formatter& f) { return Display<std::net::SocketAddrV4>::fmt(a, f); }
};
/// "[ip]:port", or "[ip%scope]:port" when the scope is not 0; the flow
/// information is never written.
template <>
struct Display<std::net::SocketAddrV6> {
    QUOR_API static Result fmt(const std::net::SocketAddrV6& a, Formatter& f);
};
template <>
struct Debug<std::net::SocketAddrV6> {
    static Result fmt(const std::net::SocketAddrV6& a, Formatter& f) { return Display<std::net::SocketAddrV6>::fmt(a, f); }
};
template <>
struct Display<std::net::SocketAddr> {
    static Result fmt(const std::net::SocketAddr& a, Formatter& f) {
        return a.is_ipv4() ? Display<std::net::SocketAddrV4>::fmt(a.as_v4_unchecked(), f)
                           : Display<std::net::SocketAddrV6>::fmt(a.as_v6_unchecked(), f);
    }
};
template <>
struct Debug<std::net::SocketAddr> {
    static Result fmt(const std::net::SocketAddr& a, Formatter& f) { return Display<std::net::SocketAddr>::fmt(a, f); }
};
}  // namespace quor::core::fmt

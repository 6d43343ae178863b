// Parsing addresses from text: strict forms only (decimal IPv4 octets
// without leading zeros, IPv6 groups of at most four hexadecimal digits,
// an IPv4 tail only at the very end, ports in decimal).
//
//   auto a = Str("10.0.0.1").parse<Ipv4Addr>();          // Ok(10.0.0.1)
//   auto b = Ipv6Addr::parse_ascii(bytes);             // no UTF-8 check needed
//   auto c = Str("[fe80::1%2]:80").parse<SocketAddr>();   // scope 2
//
// Nothing here calls the system or allocates; every failure is an
// AddrParseError naming the type that was asked for.
#pragma once

#include <quor/std/net/socket_addr.hpp>

namespace quor::std::net {

/// What a failed parse was asked to read.
enum class AddrKind : u8 { Ip, Ipv4, Ipv6, Socket, SocketV4, SocketV6 };

/// Text that is not an address of the requested kind.
class AddrParseError {
   public:
    constexpr explicit AddrParseError(AddrKind k) : kind_(k) {}
    constexpr AddrKind kind() const { return kind_; }
    /// "invalid IP address syntax", "invalid IPv4 address syntax", ...
    QUOR_API Str description() const;
    friend constexpr bool operator==(AddrParseError, AddrParseError) = default;

   private:
    AddrKind kind_;
};

QUOR_API Result<Ipv4Addr, AddrParseError> parse_ipv4(Bytes text);
QUOR_API Result<Ipv6Addr, AddrParseError> parse_ipv6(Bytes text);
QUOR_API Result<IpAddr, AddrParseError> parse_ip(Bytes text);
QUOR_API Result<SocketAddrV4, AddrParseError> parse_socket_v4(Bytes text);
QUOR_API Result<SocketAddrV6, AddrParseError> parse_socket_v6(Bytes text);
QUOR_API Result<SocketAddr, AddrParseError> parse_socket(Bytes text);

/// `T::parse_ascii(bytes)` for each address type, as free functions.
template <class T>
Result<T, AddrParseError> parse_ascii(Bytes text) {
    if constexpr (::std::is_same_v<T, Ipv4Addr>) return parse_ipv4(text);
    else if constexpr (::std::is_same_v<T, Ipv6Addr>) return parse_ipv6(text);
    else if constexpr (::std::is_same_v<T, IpAddr>) return parse_ip(text);
    else if constexpr (::std::is_same_v<T, SocketAddrV4>) return parse_socket_v4(text);
    else if constexpr (::std::is_same_v<T, SocketAddrV6>) return parse_socket_v6(text);
    else return parse_socket(text);
}

}  // namespace quor::std::net

namespace quor::core::str {
#define QUOR_NET_FROM_STR(T)                                                                    \
    template <>                                                                                 \
    struct FromStr<std::net::T> {                                                               \
        using Err = std::net::AddrParseError;                                                   \
        static Result<std::net::T, Err> from_str(Str s) { return std::net::parse_ascii<std::net::T>(s.as_bytes()); } \
    };
QUOR_NET_FROM_STR(Ipv4Addr)
QUOR_NET_FROM_STR(Ipv6Addr)
QUOR_NET_FROM_STR(IpAddr)
QUOR_NET_FROM_STR(SocketAddrV4)
QUOR_NET_FROM_STR(SocketAddrV6)
QUOR_NET_FROM_STR(SocketAddr)
#undef QUOR_NET_FROM_STR
}  // namespace quor::core::str

namespace quor::core::fmt {
/// The kind's text, padded.
template <>
struct Display<std::net::AddrParseError> {
    static Result fmt(const std::net::AddrParseError& e, Formatter& f) { return f.pad(e.description()); }
};
/// "AddrParseError(Ipv4)".
template <>
struct Debug<std::net::AddrParseError> {
    QUOR_API static Result fmt(const std::net::AddrParseError& e, Formatter& f);
};
template <>
struct Debug<std::net::AddrKind> {
    QUOR_API static Result fmt(const std::net::AddrKind& k, Formatter& f);
};
}  // namespace quor::core::fmt

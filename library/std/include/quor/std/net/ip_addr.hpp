// IPv4 and IPv6 addresses: plain values in network byte order, with their
// text forms, ordering and classification.
//
//   Ipv4Addr a(127, 0, 0, 1);                     // a.is_loopback()
//   Ipv6Addr b(0x2001, 0xdb8, 0, 0, 0, 0, 0, 1);  // "{}" gives 2001:db8::1
//   IpAddr c = b;                                 // c.is_ipv6()
//   auto d = Str("::ffff:10.0.0.1").parse<Ipv6Addr>(); // Result<Ipv6Addr, AddrParseError>
//
// The text forms take width, fill, alignment and precision as one piece of
// text ("{:>20}" pads the whole address). Ipv6 text follows the canonical
// form (lower-case hexadecimal, the first longest run of two or more zero
// segments written "::"), except that an address whose first 80 bits are
// zero and whose next 16 bits are 0 or ffff keeps its dotted IPv4 tail
// ("::1.2.3.4", "::ffff:1.2.3.4"); "::" and "::1" stay as they are.
#pragma once

#include <compare>

#include <quor/core/fmt.hpp>
#include <quor/core/option.hpp>

namespace quor::std::net {

/// A fixed array of N values, returned by octets() and segments().
template <class T, usize N>
struct Array {
    T data[N];
    constexpr T& operator[](usize i) { return data[i]; }
    constexpr const T& operator[](usize i) const { return data[i]; }
    static constexpr usize len() { return N; }
    constexpr Slice<const T> as_slice() const { return Slice<const T>(data, N); }
    constexpr const T* begin() const { return data; }
    constexpr const T* end() const { return data + N; }
    friend constexpr bool operator==(const Array&, const Array&) = default;
};

class Ipv6Addr;

/// An IPv4 address: four octets, the first the most significant.
class Ipv4Addr {
   public:
    constexpr Ipv4Addr() : octets_{0, 0, 0, 0} {}
    constexpr Ipv4Addr(u8 a, u8 b, u8 c, u8 d) : octets_{a, b, c, d} {}
    static constexpr Ipv4Addr new_(u8 a, u8 b, u8 c, u8 d) { return Ipv4Addr(a, b, c, d); }
    constexpr explicit Ipv4Addr(Array<u8, 4> o) : octets_{o[0], o[1], o[2], o[3]} {}
    /// The address whose big-endian number is `bits`.
    static constexpr Ipv4Addr from_bits(u32 bits) {
        return Ipv4Addr(u8(bits >> 24), u8(bits >> 16), u8(bits >> 8), u8(bits));
    }
    static constexpr Ipv4Addr from(u32 bits) { return from_bits(bits); }

    static const Ipv4Addr LOCALHOST;    // 127.0.0.1
    static const Ipv4Addr UNSPECIFIED;  // 0.0.0.0
    static const Ipv4Addr BROADCAST;    // 255.255.255.255

    constexpr Array<u8, 4> octets() const { return {{octets_[0], octets_[1], octets_[2], octets_[3]}}; }
    constexpr u32 to_bits() const {
        return (u32(octets_[0]) << 24) | (u32(octets_[1]) << 16) | (u32(octets_[2]) << 8) | u32(octets_[3]);
    }

    /// 0.0.0.0.
    constexpr bool is_unspecified() const { return to_bits() == 0; }
    /// 127.0.0.0/8.
    constexpr bool is_loopback() const { return octets_[0] == 127; }
    /// 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16.
    constexpr bool is_private() const {
        return octets_[0] == 10 || (octets_[0] == 172 && (octets_[1] & 0xf0) == 16) ||
               (octets_[0] == 192 && octets_[1] == 168);
    }
    /// 169.254.0.0/16.
    constexpr bool is_link_local() const { return octets_[0] == 169 && octets_[1] == 254; }
    /// 100.64.0.0/10 (carrier-grade NAT).
    constexpr bool is_shared() const { return octets_[0] == 100 && (octets_[1] & 0xc0) == 64; }
    /// 198.18.0.0/15.
    constexpr bool is_benchmarking() const { return octets_[0] == 198 && (octets_[1] & 0xfe) == 18; }
    /// 240.0.0.0/4 except the broadcast address.
    constexpr bool is_reserved() const { return (octets_[0] & 0xf0) == 240 && !is_broadcast(); }
    /// 224.0.0.0/4.
    constexpr bool is_multicast() const { return (octets_[0] & 0xf0) == 224; }
    /// 255.255.255.255.
    constexpr bool is_broadcast() const { return to_bits() == 0xffff'ffff; }
    /// 192.0.2.0/24, 198.51.100.0/24, 203.0.113.0/24.
    constexpr bool is_documentation() const {
        return (octets_[0] == 192 && octets_[1] == 0 && octets_[2] == 2) ||
               (octets_[0] == 198 && octets_[1] == 51 && octets_[2] == 100) ||
               (octets_[0] == 203 && octets_[1] == 0 && octets_[2] == 113);
    }
    /// Globally routable: none of the special-purpose ranges (0.0.0.0/8,
    /// private, loopback, link-local, shared, the IETF protocol block
    /// 192.0.0.0/24 except .9 and .10, documentation, benchmarking,
    /// reserved, broadcast).
    constexpr bool is_global() const {
        return !(octets_[0] == 0 || is_private() || is_shared() || is_loopback() || is_link_local() ||
                 (octets_[0] == 192 && octets_[1] == 0 && octets_[2] == 0 && octets_[3] != 9 &&
                  octets_[3] != 10) ||
                 is_documentation() || is_benchmarking() || is_reserved() || is_broadcast());
    }

    /// ::a.b.c.d.
    constexpr Ipv6Addr to_ipv6_compatible() const;
    /// ::ffff:a.b.c.d.
    constexpr Ipv6Addr to_ipv6_mapped() const;

    friend constexpr bool operator==(const Ipv4Addr&, const Ipv4Addr&) = default;
    friend constexpr ::std::strong_ordering operator<=>(const Ipv4Addr&, const Ipv4Addr&) = default;

   private:
    u8 octets_[4];
};

inline constexpr Ipv4Addr Ipv4Addr::LOCALHOST{127, 0, 0, 1};
inline constexpr Ipv4Addr Ipv4Addr::UNSPECIFIED{0, 0, 0, 0};
inline constexpr Ipv4Addr Ipv4Addr::BROADCAST{255, 255, 255, 255};

/// The scope of an IPv6 multicast address.
enum class Ipv6MulticastScope : u8 {
    InterfaceLocal,
    LinkLocal,
    RealmLocal,
    AdminLocal,
    SiteLocal,
    OrganizationLocal,
    Global,
};

/// An IPv6 address: sixteen octets, or eight big-endian 16-bit segments.
class Ipv6Addr {
   public:
    constexpr Ipv6Addr() : octets_{} {}
    constexpr Ipv6Addr(u16 a, u16 b, u16 c, u16 d, u16 e, u16 f, u16 g, u16 h)
        : octets_{u8(a >> 8), u8(a), u8(b >> 8), u8(b), u8(c >> 8), u8(c), u8(d >> 8), u8(d),
                  u8(e >> 8), u8(e), u8(f >> 8), u8(f), u8(g >> 8), u8(g), u8(h >> 8), u8(h)} {}
    static constexpr Ipv6Addr new_(u16 a, u16 b, u16 c, u16 d, u16 e, u16 f, u16 g, u16 h) {
        return Ipv6Addr(a, b, c, d, e, f, g, h);
    }
    constexpr explicit Ipv6Addr(Array<u8, 16> o) : octets_{} {
        for (usize i = 0; i < 16; i++) octets_[i] = o[i];
    }
    constexpr explicit Ipv6Addr(Array<u16, 8> s) : Ipv6Addr(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]) {}
    static constexpr Ipv6Addr from_bits(u128 bits) {
        Ipv6Addr a;
        for (usize i = 0; i < 16; i++) a.octets_[i] = u8(bits >> (120 - 8 * i));
        return a;
    }

    static const Ipv6Addr LOCALHOST;    // ::1
    static const Ipv6Addr UNSPECIFIED;  // ::

    constexpr Array<u8, 16> octets() const {
        Array<u8, 16> o{};
        for (usize i = 0; i < 16; i++) o[i] = octets_[i];
        return o;
    }
    constexpr Array<u16, 8> segments() const {
        Array<u16, 8> s{};
        for (usize i = 0; i < 8; i++) s[i] = segment(i);
        return s;
    }
    constexpr u16 segment(usize i) const { return u16(u16(octets_[2 * i]) << 8 | octets_[2 * i + 1]); }
    constexpr u128 to_bits() const {
        u128 v = 0;
        for (usize i = 0; i < 16; i++) v = v << 8 | octets_[i];
        return v;
    }

    /// ::.
    constexpr bool is_unspecified() const { return to_bits() == 0; }
    /// ::1.
    constexpr bool is_loopback() const { return to_bits() == 1; }
    /// ff00::/8.
    constexpr bool is_multicast() const { return octets_[0] == 0xff; }
    /// fc00::/7.
    constexpr bool is_unique_local() const { return (octets_[0] & 0xfe) == 0xfc; }
    /// fe80::/10.
    constexpr bool is_unicast_link_local() const { return octets_[0] == 0xfe && (octets_[1] & 0xc0) == 0x80; }
    /// 2001:db8::/32.
    constexpr bool is_documentation() const { return segment(0) == 0x2001 && segment(1) == 0xdb8; }
    /// 2001:2::/48.
    constexpr bool is_benchmarking() const { return segment(0) == 0x2001 && segment(1) == 2 && segment(2) == 0; }
    /// Not multicast.
    constexpr bool is_unicast() const { return !is_multicast(); }
    /// A unicast address outside loopback, link-local, unique-local,
    /// unspecified and documentation.
    constexpr bool is_unicast_global() const {
        return is_unicast() && !is_loopback() && !is_unicast_link_local() && !is_unique_local() &&
               !is_unspecified() && !is_documentation() && !is_benchmarking();
    }
    /// Globally reachable: multicast of global scope, or a global unicast
    /// address that is not IPv4-mapped, in the discard block 100::/64 or the
    /// IETF protocol block 2001::/23 (except its few global assignments).
    constexpr bool is_global() const;
    /// The scope of a multicast address; None for any other address and for
    /// unassigned scope values.
    constexpr Option<Ipv6MulticastScope> multicast_scope() const {
        if (!is_multicast()) return {};
        switch (octets_[1] & 0x0f) {
            case 1: return Ipv6MulticastScope::InterfaceLocal;
            case 2: return Ipv6MulticastScope::LinkLocal;
            case 3: return Ipv6MulticastScope::RealmLocal;
            case 4: return Ipv6MulticastScope::AdminLocal;
            case 5: return Ipv6MulticastScope::SiteLocal;
            case 8: return Ipv6MulticastScope::OrganizationLocal;
            case 14: return Ipv6MulticastScope::Global;
            default: return {};
        }
    }
    /// The IPv4 address of an IPv4-mapped address (::ffff:a.b.c.d).
    constexpr Option<Ipv4Addr> to_ipv4_mapped() const {
        for (usize i = 0; i < 10; i++)
            if (octets_[i] != 0) return {};
        if (octets_[10] != 0xff || octets_[11] != 0xff) return {};
        return Ipv4Addr(octets_[12], octets_[13], octets_[14], octets_[15]);
    }
    /// The IPv4 address of an IPv4-mapped or IPv4-compatible address
    /// (::a.b.c.d, which includes :: and ::1).
    constexpr Option<Ipv4Addr> to_ipv4() const {
        for (usize i = 0; i < 10; i++)
            if (octets_[i] != 0) return {};
        if ((octets_[10] == 0 && octets_[11] == 0) || (octets_[10] == 0xff && octets_[11] == 0xff))
            return Ipv4Addr(octets_[12], octets_[13], octets_[14], octets_[15]);
        return {};
    }

    friend constexpr bool operator==(const Ipv6Addr&, const Ipv6Addr&) = default;
    friend constexpr ::std::strong_ordering operator<=>(const Ipv6Addr&, const Ipv6Addr&) = default;

   private:
    u8 octets_[16];
};

inline constexpr Ipv6Addr Ipv6Addr::LOCALHOST{0, 0, 0, 0, 0, 0, 0, 1};
inline constexpr Ipv6Addr Ipv6Addr::UNSPECIFIED{0, 0, 0, 0, 0, 0, 0, 0};

constexpr Ipv6Addr Ipv4Addr::to_ipv6_compatible() const {
    return Ipv6Addr(Array<u8, 16>{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, octets_[0], octets_[1], octets_[2], octets_[3]}});
}
constexpr Ipv6Addr Ipv4Addr::to_ipv6_mapped() const {
    return Ipv6Addr(
        Array<u8, 16>{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, octets_[0], octets_[1], octets_[2], octets_[3]}});
}

constexpr bool Ipv6Addr::is_global() const {
    if (is_multicast()) return multicast_scope() == Option<Ipv6MulticastScope>(Ipv6MulticastScope::Global);
    if (!is_unicast_global()) return false;
    if (to_ipv4_mapped()) return false;
    // 64:ff9b:1::/48 (local IPv4/IPv6 translation).
    if (segment(0) == 0x64 && segment(1) == 0xff9b && segment(2) == 1) return false;
    // 100::/64 (discard only).
    if (segment(0) == 0x100 && segment(1) == 0 && segment(2) == 0 && segment(3) == 0) return false;
    // 2001::/23 (IETF protocol assignments), except the globally reachable
    // ones: 2001:1::1, 2001:1::2, 2001:3::/32, 2001:4:112::/48, 2001:20::/28.
    if (segment(0) == 0x2001 && segment(1) < 0x200) {
        const u128 bits = to_bits();
        const u128 prefix = u128(0x2001'0001) << 96;
        const bool anycast = bits == (prefix | 1) || bits == (prefix | 2);
        const bool amt = segment(1) == 3;
        const bool as112 = segment(1) == 4 && segment(2) == 0x112;
        const bool orchid = segment(1) >= 0x20 && segment(1) <= 0x2f;
        return anycast || amt || as112 || orchid;
    }
    return true;
}

/// An IPv4 or an IPv6 address.
class IpAddr {
   public:
    enum class Tag : u8 { V4, V6 };

    // The V4 forms zero the whole union first, so that copies never read
    // bytes that were not written.
    constexpr IpAddr() : tag_(Tag::V4), v6_() { v4_ = Ipv4Addr(); }
    constexpr IpAddr(Ipv4Addr a) : tag_(Tag::V4), v6_() { v4_ = a; }
    constexpr IpAddr(Ipv6Addr a) : tag_(Tag::V6), v6_(a) {}
    static constexpr IpAddr V4(Ipv4Addr a) { return IpAddr(a); }
    static constexpr IpAddr V6(Ipv6Addr a) { return IpAddr(a); }

    constexpr Tag tag() const { return tag_; }
    constexpr bool is_ipv4() const { return tag_ == Tag::V4; }
    constexpr bool is_ipv6() const { return tag_ == Tag::V6; }
    /// The IPv4 address, when this is one.
    constexpr Option<Ipv4Addr> v4() const { return is_ipv4() ? Option<Ipv4Addr>(v4_) : Option<Ipv4Addr>(); }
    /// The IPv6 address, when this is one.
    constexpr Option<Ipv6Addr> v6() const { return is_ipv6() ? Option<Ipv6Addr>(v6_) : Option<Ipv6Addr>(); }
    /// Unchecked views for code that tested tag() already.
    constexpr const Ipv4Addr& as_v4_unchecked() const { return v4_; }
    constexpr const Ipv6Addr& as_v6_unchecked() const { return v6_; }

    constexpr bool is_unspecified() const { return is_ipv4() ? v4_.is_unspecified() : v6_.is_unspecified(); }
    constexpr bool is_loopback() const { return is_ipv4() ? v4_.is_loopback() : v6_.is_loopback(); }
    constexpr bool is_multicast() const { return is_ipv4() ? v4_.is_multicast() : v6_.is_multicast(); }
    constexpr bool is_documentation() const { return is_ipv4() ? v4_.is_documentation() : v6_.is_documentation(); }
    constexpr bool is_benchmarking() const { return is_ipv4() ? v4_.is_benchmarking() : v6_.is_benchmarking(); }
    constexpr bool is_global() const { return is_ipv4() ? v4_.is_global() : v6_.is_global(); }
    /// An IPv4-mapped IPv6 address becomes its IPv4 address; every other
    /// address stays as it is.
    constexpr IpAddr to_canonical() const {
        if (is_ipv6())
            if (Option<Ipv4Addr> m = v6_.to_ipv4_mapped()) return IpAddr(*m);
        return *this;
    }

    friend constexpr bool operator==(const IpAddr& a, const IpAddr& b) {
        if (a.tag_ != b.tag_) return false;
        return a.is_ipv4() ? a.v4_ == b.v4_ : a.v6_ == b.v6_;
    }
    /// Every IPv4 address orders before every IPv6 address.
    friend constexpr ::std::strong_ordering operator<=>(const IpAddr& a, const IpAddr& b) {
        if (a.tag_ != b.tag_) return a.tag_ <=> b.tag_;
        return a.is_ipv4() ? a.v4_ <=> b.v4_ : a.v6_ <=> b.v6_;
    }

   private:
    Tag tag_;
    union {
        Ipv4Addr v4_;
        Ipv6Addr v6_;
    };
};

}  // namespace quor::std::net

namespace quor::core::fmt {
/// "a.b.c.d".
template <>
struct Display<std::net::Ipv4Addr> {
    QUOR_API static Result fmt(const std::net::Ipv4Addr& a, Formatter& f);
};
template <>
struct Debug<std::net::Ipv4Addr> {
    static Result fmt(const std::net::Ipv4Addr& a, Formatter& f) { return Display<std::net::Ipv4Addr>::fmt(a, f); }
};
/// The canonical text form (see the top of this header).
template <>
struct Display<std::net::Ipv6Addr> {
    QUOR_API static Result fmt(const std::net::Ipv6Addr& a, Formatter& f);
};
template <>
struct Debug<std::net::Ipv6Addr> {
    static Result fmt(const std::net::Ipv6Addr& a, Formatter& f) { return Display<std::net::Ipv6Addr>::fmt(a, f); }
};
template <>
struct Display<std::net::IpAddr> {
    static Result fmt(const std::net::IpAddr& a, Formatter& f) {
        return a.is_ipv4() ? Display<std::net::Ipv4Addr>::fmt(a.as_v4_unchecked(), f)
                           : Display<std::net::Ipv6Addr>::fmt(a.as_v6_unchecked(), f);
    }
};
template <>
struct Debug<std::net::IpAddr> {
    static Result fmt(const std::net::IpAddr& a, Formatter& f) { return Display<std::net::IpAddr>::fmt(a, f); }
};
/// The variant name.
template <>
struct Debug<std::net::Ipv6MulticastScope> {
    QUOR_API static Result fmt(const std::net::Ipv6MulticastScope& s, Formatter& f);
};
template <class T, usize N>
struct Debug<std::net::Array<T, N>> {
    static Result fmt(const std::net::Array<T, N>& a, Formatter& f) {
        auto l = f.debug_list();
        for (const T& v : a) l.entry(v);
        return l.finish();
    }
};
}  // namespace quor::core::fmt

// The address parser: a cursor over the input bytes whose readers are
// atomic (a failed reader puts the cursor back where it started).
#include <quor/std/net/parser.hpp>

#include <quor/core/str/table.hpp>

namespace quor::std::net {
namespace {

// Turns the bytes of an address literal into IPv4, IPv6 and socket address values by recursive
// descent. Each parse function builds a fresh Parser and hands one reader to parse_with, which
// accepts the value only if the cursor has reached the end. Larger readers are composed from
// smaller ones that share the one cursor, and the rewind on failure lets a second alternative
// start from the same byte as the first. A failure carries no position or cause, just the AddrKind
// of the parse function, which the description and Debug code below turn into text.
class Parser {
   public:
    // The parser borrows the input, so the bytes must outlive it; the readers return values and
    // keep no pointer into the text.
    explicit Parser(Bytes input) : p_(input.as_ptr()), end_(input.as_ptr() + input.len()) {}
    bool at_end() const { return p_ == end_; }

    // Runs `f`; when it yields nothing the cursor goes back.
    template <class F>
    auto read_atomically(F&& f) -> decltype(f()) {
        // Each nesting level saves its own position, so an outer failure also undoes inner reads
        // that succeeded.
        const u8* saved = p_;
        auto r = f();
        if (!r) p_ = saved;
        return r;
    }

    bool read_given_char(u8 c) {
        if (p_ != end_ && *p_ == c) {
            p_++;
            return true;
        }
        return false;
    }
    Option<u8> peek_char() const {
        if (p_ == end_) return {};
        return *p_;
    }

    // Reads `sep` first when `index` is above 0, then what `inner` reads;
    // atomic as a whole.
    template <class F>
    auto read_separator(u8 sep, usize index, F&& inner) -> decltype(inner()) {
        // The return type is spelled out because `return {}` gives the compiler nothing to deduce
        // from. Rewinding the separator too matters for "1::2": after group 1 the first ':' is
        // read, no digit follows, and both colons must still be there for read_ipv6_addr.
        return read_atomically([&]() -> decltype(inner()) {
            if (index > 0 && !read_given_char(sep)) return {};
            return inner();
        });
    }

    // A number of at most `max_digits` digits (0: no limit) in `radix` that
    // fits in T; with `allow_zero_prefix` false, "0" is the only number that
    // may begin with 0.
    template <class T>
    Option<T> read_number(u32 radix, usize max_digits, bool allow_zero_prefix) {
        return read_atomically([&]() -> Option<T> {
            T value = 0;
            usize digits = 0;
            const bool leading_zero = p_ != end_ && *p_ == '0';
            while (p_ != end_) {
                Option<u32> d = digit(*p_, radix);
                if (!d) break;
                p_++;
                digits++;
                // One digit too many fails the whole number instead of stopping early: "1234" with
                // a limit of 3 yields nothing, not 123.
                if (max_digits != 0 && digits > max_digits) return {};
                T next;
                // Both steps are checked in T itself, so the type sets the upper bound. For u8,
                // "256" reaches 25, then 250, and adding 6 overflows. The radix must fit in T as
                // well.
                if (__builtin_mul_overflow(value, T(radix), &next) || __builtin_add_overflow(next, T(*d), &next))
                    return {};
                value = next;
            }
            if (digits == 0) return {};
            // Decided after the loop because "0" alone is fine while "01" and "00" are not.
            if (!allow_zero_prefix && leading_zero && digits > 1) return {};
            return value;
        });
    }

    Option<Ipv4Addr> read_ipv4_addr() {
        return read_atomically([&]() -> Option<Ipv4Addr> {
            u8 groups[4];
            for (usize i = 0; i < 4; i++) {
                Option<u8> g = read_separator('.', i, [&] { return read_number<u8>(10, 3, false); });
                if (!g) return {};
                groups[i] = *g;
            }
            return Ipv4Addr(groups[0], groups[1], groups[2], groups[3]);
        });
    }

    Option<Ipv6Addr> read_ipv6_addr() {
        return read_atomically([&]() -> Option<Ipv6Addr> {
            u16 head[8] = {};
            auto [head_size, head_ipv4] = read_groups(head, 8);
            // Eight groups fill the address, so no "::" may follow; an IPv4 ending has already
            // been folded into the last two of them.
            if (head_size == 8) return Ipv6Addr(head[0], head[1], head[2], head[3], head[4], head[5], head[6], head[7]);
            // An IPv4 part is only allowed at the very end.
            if (head_ipv4) return {};
            // "::" stands for at least one zero group, so the tail has at most
            // 7 - head_size groups.
            if (!read_given_char(':') || !read_given_char(':')) return {};
            u16 tail[7] = {};
            // With 7 head groups the limit is 0 and the tail stays empty, so "1:2:3:4:5:6:7::" is
            // accepted, while a further "8" is left unread and makes parse_with fail.
            const usize limit = 7 - head_size;
            auto [tail_size, tail_ipv4] = read_groups(tail, limit);
            (void)tail_ipv4;
            u16 all[8] = {};
            for (usize i = 0; i < head_size; i++) all[i] = head[i];
            // The tail is aligned to the right and the gap keeps its zeros. "1::2:3" has a tail of
            // 2, so 2 lands in slot 6 and 3 in slot 7.
            for (usize i = 0; i < tail_size; i++) all[8 - tail_size + i] = tail[i];
            return Ipv6Addr(all[0], all[1], all[2], all[3], all[4], all[5], all[6], all[7]);
        });
    }

    Option<IpAddr> read_ip_addr() {
        // The order is free of ambiguity: an IPv4 match needs dots after its first number, and an
        // IPv6 text such as "1::2" fails there and rewinds.
        if (Option<Ipv4Addr> a = read_ipv4_addr()) return IpAddr(*a);
        if (Option<Ipv6Addr> a = read_ipv6_addr()) return IpAddr(*a);
        return {};
    }

    Option<u16> read_port() {
        return read_atomically([&]() -> Option<u16> {
            if (!read_given_char(':')) return {};
            // Leading zeros are accepted without a digit limit, so ":00080" is port 80; the u16
            // overflow check rejects ":65536".
            return read_number<u16>(10, 0, true);
        });
    }
    Option<u32> read_scope_id() {
        return read_atomically([&]() -> Option<u32> {
            if (!read_given_char('%')) return {};
            return read_number<u32>(10, 0, true);
        });
    }

    Option<SocketAddrV4> read_socket_addr_v4() {
        return read_atomically([&]() -> Option<SocketAddrV4> {
            Option<Ipv4Addr> ip = read_ipv4_addr();
            if (!ip) return {};
            Option<u16> port = read_port();
            if (!port) return {};
            return SocketAddrV4(*ip, *port);
        });
    }
    Option<SocketAddrV6> read_socket_addr_v6() {
        return read_atomically([&]() -> Option<SocketAddrV6> {
            if (!read_given_char('[')) return {};
            Option<Ipv6Addr> ip = read_ipv6_addr();
            if (!ip) return {};
            u32 scope = 0;
            // Peeking first separates an absent scope, which leaves 0, from a malformed one such
            // as "%x", which must fail the whole address.
            if (peek_char() == Option<u8>(u8('%'))) {
                Option<u32> s = read_scope_id();
                if (!s) return {};
                scope = *s;
            }
            if (!read_given_char(']')) return {};
            Option<u16> port = read_port();
            if (!port) return {};
            return SocketAddrV6(*ip, *port, 0, scope);
        });
    }
    Option<SocketAddr> read_socket_addr() {
        if (Option<SocketAddrV4> a = read_socket_addr_v4()) return SocketAddr(*a);
        if (Option<SocketAddrV6> a = read_socket_addr_v6()) return SocketAddr(*a);
        return {};
    }

   private:
    struct Groups {
        usize count;
        // True when the last two counted slots came from dotted notation; read_ipv6_addr uses it
        // to refuse "::" after such a part.
        bool ipv4_tail;
    };
    // Reads up to `limit` 16-bit groups into `out`; an IPv4 address may
    // fill the last two slots and ends the reading.
    Groups read_groups(u16* out, usize limit) {
        for (usize i = 0; i < limit; i++) {
            if (i + 1 < limit) {
                Option<Ipv4Addr> v4 = read_separator(':', i, [&] { return read_ipv4_addr(); });
                if (v4) {
                    auto o = v4->octets();
                    out[i] = u16(u16(o[0]) << 8 | o[1]);
                    out[i + 1] = u16(u16(o[2]) << 8 | o[3]);
                    return {i + 2, true};
                }
            }
            Option<u16> g = read_separator(':', i, [&] { return read_number<u16>(16, 4, true); });
            // Running out of groups is not an error here. The count tells the caller how far it
            // got, and the cursor stands before the separator that led nowhere.
            if (!g) return {i, false};
            out[i] = *g;
        }
        return {limit, false};
    }

    static Option<u32> digit(u8 c, u32 radix) {
        u32 d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z')
            d = c - 'A' + 10;
        else
            return {};
        // Letters map past 15 too, so this test is what rejects 'g' (16) in radix 16 and 'a' (10)
        // in radix 10.
        if (d >= radix) return {};
        return d;
    }

    // Moves from the start of the input up to end_, which is one past the last byte and must not
    // be read.
    const u8* p_;
    const u8* end_;
};

// Runs one reader over the whole input: it must consume every byte.
template <class T, class F>
Result<T, AddrParseError> parse_with(Bytes text, AddrKind kind, F&& read) {
    Parser p(text);
    Option<T> v = read(p);
    if (v && p.at_end()) return Ok(*v);
    return Err(AddrParseError(kind));
}

}  // namespace

Result<Ipv4Addr, AddrParseError> parse_ipv4(Bytes text) {
    // No valid IPv4 text is longer than "255.255.255.255".
    if (text.len() > 15) return Err(AddrParseError(AddrKind::Ipv4));
    return parse_with<Ipv4Addr>(text, AddrKind::Ipv4, [](Parser& p) { return p.read_ipv4_addr(); });
}
Result<Ipv6Addr, AddrParseError> parse_ipv6(Bytes text) {
    return parse_with<Ipv6Addr>(text, AddrKind::Ipv6, [](Parser& p) { return p.read_ipv6_addr(); });
}
Result<IpAddr, AddrParseError> parse_ip(Bytes text) {
    return parse_with<IpAddr>(text, AddrKind::Ip, [](Parser& p) { return p.read_ip_addr(); });
}
Result<SocketAddrV4, AddrParseError> parse_socket_v4(Bytes text) {
    return parse_with<SocketAddrV4>(text, AddrKind::SocketV4, [](Parser& p) { return p.read_socket_addr_v4(); });
}
Result<SocketAddrV6, AddrParseError> parse_socket_v6(Bytes text) {
    return parse_with<SocketAddrV6>(text, AddrKind::SocketV6, [](Parser& p) { return p.read_socket_addr_v6(); });
}
Result<SocketAddr, AddrParseError> parse_socket(Bytes text) {
    return parse_with<SocketAddr>(text, AddrKind::Socket, [](Parser& p) { return p.read_socket_addr(); });
}

Str AddrParseError::description() const {
    switch (kind_) {
        case AddrKind::Ip: return "invalid IP address syntax";
        case AddrKind::Ipv4: return "invalid IPv4 address syntax";
        case AddrKind::Ipv6: return "invalid IPv6 address syntax";
        case AddrKind::Socket: return "invalid socket address syntax";
        case AddrKind::SocketV4: return "invalid IPv4 socket address syntax";
        case AddrKind::SocketV6: return "invalid IPv6 socket address syntax";
    }
    // Reaching this point is undefined behaviour, so a new AddrKind needs its own case above.
    __builtin_unreachable();
}

}  // namespace quor::std::net

namespace quor::core::fmt {
Result Debug<std::net::AddrKind>::fmt(const std::net::AddrKind& k, Formatter& f) {
    // Indexed by the numeric value of the kind, so the order here must match the enumerators.
    static constexpr Str NAMES[] = {"Ip", "Ipv4", "Ipv6", "Socket", "SocketV4", "SocketV6"};
    return f.write_str(core::str::STR_TABLE<NAMES>[usize(k)]);
}
Result Debug<std::net::AddrParseError>::fmt(const std::net::AddrParseError& e, Formatter& f) {
    return f.debug_tuple_field1_finish("AddrParseError", e.kind());
}
}  // namespace quor::core::fmt

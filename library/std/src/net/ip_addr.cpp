// The text forms of IP and socket addresses.
#include <quor/std/net/socket_addr.hpp>

#include <quor/core/str/table.hpp>

#include "display_buffer.hpp"

namespace quor::std::net {
namespace {

// Collects the digits from the last to the first and then pushes them in reverse. The loop body
// runs at least once, so 0 gives one digit.
template <usize N>
void put_decimal(DisplayBuffer<N>& b, u32 v) {
    // Ten digits hold the largest u32, 4294967295.
    char digits[10];
    usize n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) b.push_unchecked(u8(digits[--n]));
}

// Goes through the four hex digits from the top and skips leading zeros: 0x0db8 gives db8.
template <usize N>
void put_hex(DisplayBuffer<N>& b, u16 v) {
    static constexpr char HEX[] = "0123456789abcdef";
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
        u32 d = (v >> shift) & 0xf;
        // The test for shift 0 lets the last digit through in any case, so a zero segment prints
        // as 0 and not as nothing.
        if (d != 0 || started || shift == 0) {
            b.push_unchecked(u8(HEX[d]));
            started = true;
        }
    }
}

template <usize N>
void put_v4(DisplayBuffer<N>& b, const Ipv4Addr& a) {
    auto o = a.octets();
    for (usize i = 0; i < 4; i++) {
        if (i != 0) b.push_unchecked('.');
        put_decimal(b, o[i]);
    }
}

template <usize N>
void put_v6(DisplayBuffer<N>& b, const Ipv6Addr& a) {
    auto s = a.segments();
    if (a.is_unspecified()) {
        b.push_unchecked(':');
        b.push_unchecked(':');
        return;
    }
    if (a.is_loopback()) {
        b.push_unchecked(':');
        b.push_unchecked(':');
        b.push_unchecked('1');
        return;
    }
    if (s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0 && s[4] == 0 && (s[5] == 0 || s[5] == 0xffff)) {
        // The IPv4-compatible (::a.b.c.d) and IPv4-mapped (::ffff:a.b.c.d) forms.
        b.push_unchecked(':');
        b.push_unchecked(':');
        if (s[5] == 0xffff) {
            for (u8 c : {u8('f'), u8('f'), u8('f'), u8('f'), u8(':')}) b.push_unchecked(c);
        }
        auto o = a.octets();
        // The last four octets are segments 6 and 7: c000 and 0201 after the ffff segment give
        // ::ffff:192.0.2.1.
        put_v4(b, Ipv4Addr(o[12], o[13], o[14], o[15]));
        return;
    }
    // The first of the longest runs of zero segments.
    usize best_start = 0, best_len = 0, cur_start = 0, cur_len = 0;
    for (usize i = 0; i < 8; i++) {
        if (s[i] == 0) {
            if (cur_len == 0) cur_start = i;
            cur_len++;
            // The strict comparison keeps the earlier of two equal runs: 2001:db8:0:0:1:0:0:1
            // becomes 2001:db8::1:0:0:1.
            if (cur_len > best_len) {
                best_start = cur_start;
                best_len = cur_len;
            }
        } else {
            cur_len = 0;
        }
    }
    // A single zero segment is not shortened; it prints as 0 in the plain form below.
    if (best_len > 1) {
        // Either loop may print nothing. A run at the front leaves the text starting with the two
        // colons, and a run at the end leaves it ending with them, as in 1::.
        for (usize i = 0; i < best_start; i++) {
            if (i != 0) b.push_unchecked(':');
            put_hex(b, s[i]);
        }
        b.push_unchecked(':');
        b.push_unchecked(':');
        for (usize i = best_start + best_len; i < 8; i++) {
            if (i != best_start + best_len) b.push_unchecked(':');
            put_hex(b, s[i]);
        }
    } else {
        for (usize i = 0; i < 8; i++) {
            if (i != 0) b.push_unchecked(':');
            put_hex(b, s[i]);
        }
    }
}

// Without width or precision the text goes out as it is; otherwise it is
// padded as one piece.
template <usize N>
core::fmt::Result emit(const DisplayBuffer<N>& b, core::fmt::Formatter& f) {
    if (!f.width() && !f.precision()) return f.write_str(b.as_str());
    return f.pad(b.as_str());
}

}  // namespace
}  // namespace quor::std::net

namespace quor::core::fmt {
using namespace std::net;

// The capacities are the longest texts: "255.255.255.255" (15), eight
// four-digit segments with seven colons (39), "255.255.255.255:65535" (21)
// and a bracketed longest IPv6 text with "%4294967295" and "]:65535" (58).
Result Display<Ipv4Addr>::fmt(const Ipv4Addr& a, Formatter& f) {
    // push_unchecked does no bounds check, so this capacity is what keeps the writes inside the
    // buffer; a longer text form needs a larger number here.
    DisplayBuffer<15> b;
    put_v4(b, a);
    return emit(b, f);
}

Result Display<Ipv6Addr>::fmt(const Ipv6Addr& a, Formatter& f) {
    DisplayBuffer<39> b;
    put_v6(b, a);
    return emit(b, f);
}

Result Display<SocketAddrV4>::fmt(const SocketAddrV4& a, Formatter& f) {
    DisplayBuffer<21> b;
    put_v4(b, a.ip());
    b.push_unchecked(':');
    put_decimal(b, a.port());
    return emit(b, f);
}

Result Display<SocketAddrV6>::fmt(const SocketAddrV6& a, Formatter& f) {
    // The sum is 1 for the bracket, 39 for the address, 11 for the scope, 2 for the closing
    // bracket and colon, and 5 for the port.
    DisplayBuffer<58> b;
    b.push_unchecked('[');
    put_v6(b, a.ip());
    // A zero scope is left out: fe80::1 with port 80 prints as [fe80::1]:80, and with scope 3 as
    // [fe80::1%3]:80.
    if (a.scope_id() != 0) {
        b.push_unchecked('%');
        put_decimal(b, a.scope_id());
    }
    b.push_unchecked(']');
    b.push_unchecked(':');
    put_decimal(b, a.port());
    return emit(b, f);
}

Result Debug<Ipv6MulticastScope>::fmt(const Ipv6MulticastScope& s, Formatter& f) {
    // The enumerator's value is the index into this list, so the names must stay in the order of
    // those values, counted from 0.
    static constexpr Str NAMES[] = {"InterfaceLocal", "LinkLocal",         "RealmLocal", "AdminLocal",
                                    "SiteLocal",      "OrganizationLocal", "Global"};
    return f.write_str(core::str::STR_TABLE<NAMES>[usize(s)]);
}

}  // namespace quor::core::fmt

// IP and socket addresses: the text forms against an independent table of
// RFC 4291 / RFC 5952 cases and against musl's inet_ntop/inet_pton on
// random addresses, padding through the formatter, the parser's accepted
// and rejected forms, ordering, and the kernel-record conversions.
#include "harness.hpp"

#include <arpa/inet.h>
#include <string.h>

#include <quor/std/net.hpp>

using namespace quor;
using namespace quor::test;
using namespace quor::std::net;

namespace {

// Measures up to the first nul and does not check the encoding, so it suits the plain ASCII texts
// here but not one with a nul inside.
Str cstr(const char* s) { return Str::from_utf8_unchecked(s, strlen(s)); }

struct Rng {
    // Must not start at 0: shifts and xors of zero give zero, so the sequence would never leave
    // it. The tests use fixed seeds, which makes a failing round repeatable.
    u64 s;
    u64 next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

Ipv6Addr from_segments(const u16 (&s)[8]) { return Ipv6Addr(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]); }

}  // namespace

// Written from RFC 5952 section 4 (recommended text) and RFC 4291 section
// 2.2 (the forms that must be accepted), not from this library's code.
TEST(net, ipv6_text_forms) {
    // Each row serves both ways, as expected output and as parser input. Segments are plain
    // numbers with the leftmost group first; in a dotted tail each gives two octets, so 0xc000 and
    // 0x0201 become 192.0 and 2.1.
    struct Case {
        u16 seg[8];
        const char* text;
    } cases[] = {
        {{0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},              // 4.2.1 shorten as much as possible
        {{0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}, "2001:db8:0:1:1:1:1:1"},    // 4.2.2 no "::" for one zero
        {{0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}, "2001:db8::1:0:0:1"},       // 4.2.3 first of equal runs
        {{0x2001, 0, 0, 1, 0, 0, 0, 1}, "2001:0:0:1::1"},               // 4.2.3 longest run
        {{0x2001, 0xdb8, 0xaaaa, 0xbbbb, 0xcccc, 0xdddd, 0xeeee, 0xaaaa}, "2001:db8:aaaa:bbbb:cccc:dddd:eeee:aaaa"},  // 4.3 lower case
        {{0x2001, 0xdb8, 0, 0, 0, 0, 2, 1}, "2001:db8::2:1"},          // 4.1 no leading zeros
        {{0xff01, 0, 0, 0, 0, 0, 0, 0x101}, "ff01::101"},              // RFC 4291 2.2 examples
        {{0xfe80, 0, 0, 0, 0x1ff, 0xfe23, 0x4567, 0x890a}, "fe80::1ff:fe23:4567:890a"},
        {{1, 0, 0, 2, 0, 0, 0, 3}, "1:0:0:2::3"},
        {{1, 0, 0, 2, 0, 0, 3, 4}, "1::2:0:0:3:4"},
        {{1, 0, 2, 3, 4, 5, 6, 7}, "1:0:2:3:4:5:6:7"},
        {{1, 2, 3, 4, 5, 6, 7, 0}, "1:2:3:4:5:6:7:0"},
        {{1, 2, 3, 4, 5, 6, 0, 0}, "1:2:3:4:5:6::"},
        {{0, 0, 1, 2, 3, 4, 5, 6}, "::1:2:3:4:5:6"},
        {{0, 1, 2, 3, 4, 5, 6, 7}, "0:1:2:3:4:5:6:7"},
        {{0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff}, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
        {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        // RFC 5952 5: the IPv4-mapped form keeps the dotted quad.
        {{0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}, "::ffff:192.0.2.1"},
        // Deliberately different from RFC 5952 (which prints "::c000:201"
        // and "::2"): the IPv4-compatible form of RFC 4291 2.5.5.1 is kept.
        {{0, 0, 0, 0, 0, 0, 0xc000, 0x0201}, "::192.0.2.1"},
        {{0, 0, 0, 0, 0, 0, 0, 2}, "::0.0.0.2"},
        // Not compatible or mapped: the sixth segment is neither 0 nor ffff.
        {{0, 0, 0, 0, 0, 1, 0xc000, 0x0201}, "::1:c000:201"},
        {{0, 0, 0, 0, 1, 0, 0, 0}, "::1:0:0:0"},
        {{0x64, 0xff9b, 0, 0, 0, 0, 0xc000, 0x0201}, "64:ff9b::c000:201"},
    };
    for (const Case& c : cases) {
        Ipv6Addr a = from_segments(c.seg);
        EXPECT_EQ(render("{}"_f, a), cstr(c.text));
        // Debug prints the bare address exactly as Display does, without a type name around it.
        EXPECT_EQ(render("{:?}"_f, a), cstr(c.text));
        // Every text form parses back to the same address.
        EXPECT_EQ(cstr(c.text).parse<Ipv6Addr>(), (Result<Ipv6Addr, AddrParseError>(Ok(a))));
    }
}

TEST(net, ipv4_text_and_padding) {
    EXPECT_EQ(render("{}"_f, Ipv4Addr(127, 0, 0, 1)), "127.0.0.1"_s);
    EXPECT_EQ(render("{}"_f, Ipv4Addr(0, 0, 0, 0)), "0.0.0.0"_s);
    // The address has 15 characters, so a width of 20 adds 5 spaces. Width applies to the finished
    // text, not to the single octets.
    EXPECT_EQ(render("{:>20}"_f, Ipv4Addr::BROADCAST), "     255.255.255.255"_s);
    EXPECT_EQ(render("{:<20}|"_f, Ipv4Addr::BROADCAST), "255.255.255.255     |"_s);
    // Centring spreads 19 - 7 = 12 fill characters evenly, 6 on each side.
    EXPECT_EQ(render("{:*^19}"_f, Ipv4Addr(1, 2, 3, 4)), "******1.2.3.4******"_s);
    EXPECT_EQ(render("{:.3}"_f, Ipv4Addr::BROADCAST), "255"_s);
    EXPECT_EQ(render("{:>8.5}"_f, Ipv4Addr(10, 20, 30, 40)), "   10.20"_s);
    EXPECT_EQ(render("{:>12}"_f, Ipv6Addr::LOCALHOST), "         ::1"_s);
    // The socket address is 12 characters long, so 12 dashes follow. The enum wrappers must pass
    // the format options on rather than print straight through.
    EXPECT_EQ(render("{:-<24}"_f, SocketAddr(Ipv4Addr::LOCALHOST, 80)), "127.0.0.1:80------------"_s);
    EXPECT_EQ(render("{:>12}"_f, IpAddr(Ipv4Addr(1, 1, 1, 1))), "     1.1.1.1"_s);
}

TEST(net, socket_addr_text_forms) {
    EXPECT_EQ(render("{}"_f, SocketAddrV4(Ipv4Addr(192, 168, 0, 1), 8080)), "192.168.0.1:8080"_s);
    // A scope of 0 means that none is set and is left out; any other value appears after the '%',
    // inside the brackets.
    EXPECT_EQ(render("{}"_f, SocketAddrV6(Ipv6Addr::LOCALHOST, 443, 0, 0)), "[::1]:443"_s);
    EXPECT_EQ(render("{}"_f, SocketAddrV6(Ipv6Addr::LOCALHOST, 443, 7, 3)), "[::1%3]:443"_s);  // flowinfo never shown
    EXPECT_EQ(render("{:?}"_f, SocketAddr(SocketAddrV6(Ipv6Addr(0xfe80, 0, 0, 0, 0, 0, 0, 1), 1, 0, 2))), "[fe80::1%2]:1"_s);
    // The longest text fills the 58-byte buffer exactly and still pads.
    SocketAddrV6 longest(Ipv6Addr(0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888), 65535, 0, 4294967295u);
    Str text = "[1111:2222:3333:4444:5555:6666:7777:8888%4294967295]:65535"_s;
    // The sum is 1 bracket, 39 characters of address, 1 percent sign, 10 digits of scope, 2 for
    // "]:" and 5 of port: 58. A change to the text form has to keep the buffer size in step.
    EXPECT_EQ(text.len(), usize(58));
    EXPECT_EQ(render("{}"_f, longest), text);
    // One column wider than the text, so exactly one space is due. Padding a plain string of the
    // same content serves as the reference.
    EXPECT_EQ(render("{:>59}"_f, longest), render("{:>59}"_f, text));
    EXPECT_EQ(render("{:.5}"_f, longest), "[1111"_s);
}

TEST(net, random_addresses_agree_with_inet_ntop_and_pton) {
    Rng rng{0x9e3779b97f4a7c15ull};
    // Sized for the longest IPv6 text, which leaves room for the IPv4 texts that reuse it later in
    // each round.
    char c_text[INET6_ADDRSTRLEN];
    const int rounds = under_valgrind() ? 1000 : 20000;
    for (int i = 0; i < rounds; i++) {
        u64 r = rng.next();
        u16 seg[8];
        for (int k = 0; k < 8; k++) {
            // Zero segments often, so that runs of every length occur.
            u64 x = rng.next();
            // The two lowest bits make about a quarter of the segments zero. The value comes from
            // bits 16 to 31, so it does not depend on the bits that made the choice.
            seg[k] = (x & 3) == 0 ? 0 : u16(x >> 16);
        }
        if (i % 16 == 0) {  // the IPv4-mapped and -compatible prefixes
            for (int k = 0; k < 5; k++) seg[k] = 0;
            // The lowest bit of `r` picks the mapped prefix (ffff) or the compatible one (0).
            // Random segments would hardly ever produce five leading zeros by themselves.
            seg[5] = (r & 1) ? 0xffff : 0;
        }
        Ipv6Addr a = from_segments(seg);
        auto o = a.octets();
        ASSERT_TRUE(inet_ntop(AF_INET6, o.data, c_text, sizeof c_text) != nullptr);
        Str ours = render("{}"_f, a);
        // Repeats the rule for the dotted tail: five zero segments, then 0 or ffff. The addresses
        // :: and ::1 fit that pattern too but keep their short forms, so they are taken out.
        const bool ipv4_tail = seg[0] == 0 && seg[1] == 0 && seg[2] == 0 && seg[3] == 0 && seg[4] == 0 &&
                               (seg[5] == 0 || seg[5] == 0xffff) && !a.is_unspecified() && !a.is_loopback();
        // Two known differences, both musl's: it writes the dotted tail only
        // for the mapped form (the compatible form is kept here on
        // purpose), and when a leading zero run ties with a later one it
        // compresses the later (RFC 5952 4.2.3 wants the first).
        usize lead = 0;
        while (lead < 8 && seg[lead] == 0) lead++;
        bool later_tie = false;
        // Starts after the leading run, so that run is not compared with itself. For
        // 0:0:1:0:0:2:3:4 `lead` is 2, and at k = 4 the second run is 2 long and followed by a
        // non-zero segment, which is a tie. A run reaching the last segment is not flagged, so
        // there both texts must agree.
        for (usize k = lead, run = 0; k < 8; k++) {
            run = seg[k] == 0 ? run + 1 : 0;
            if (lead >= 2 && run == lead && k + 1 < 8 && seg[k + 1] != 0) later_tie = true;
        }
        // Only the comparison of texts is skipped for the known differences; the two parsing
        // checks below still run for these addresses.
        if (!(ipv4_tail && seg[5] == 0) && !later_tie) EXPECT_EQ(ours, cstr(c_text));
        // inet_pton reads our text back to the same octets.
        u8 back[16];
        char ours_c[64];
        // inet_pton needs a terminating nul, while the rendered text carries its length
        // separately. An address here has at most 39 characters, so 64 bytes leave room for both.
        __builtin_memcpy(ours_c, ours.as_ptr(), ours.len());
        ours_c[ours.len()] = 0;
        ASSERT_EQ(inet_pton(AF_INET6, ours_c, back), 1);
        EXPECT_TRUE(memcmp(back, o.data, 16) == 0);
        // And our parser reads the C library's text.
        EXPECT_EQ(cstr(c_text).parse<Ipv6Addr>(), (Result<Ipv6Addr, AddrParseError>(Ok(a))));

        // from_bits takes the number in host order, whereas s_addr is kept in network order. The
        // htonl below makes both sides describe the same address.
        Ipv4Addr v4 = Ipv4Addr::from_bits(u32(r));
        in_addr c4;
        c4.s_addr = htonl(u32(r));
        ASSERT_TRUE(inet_ntop(AF_INET, &c4, c_text, sizeof c_text) != nullptr);
        EXPECT_EQ(render("{}"_f, v4), cstr(c_text));
        EXPECT_EQ(cstr(c_text).parse<Ipv4Addr>(), (Result<Ipv4Addr, AddrParseError>(Ok(v4))));
        // Stops at the first bad round, so one mistake does not produce thousands of reports.
        if (current_failed()) return;
    }
}

// Random strings over the characters of addresses: wherever musl's
// inet_pton and this parser disagree, it must be one of the listed,
// deliberate differences.
TEST(net, random_text_parses_like_inet_pton) {
    Rng rng{12345};
    // The array includes its terminating nul, hence the `- 1` where a character is picked; a nul
    // inside the text would make inet_pton see a shorter string than our parser.
    static constexpr char ALPHA[] = "0123456789abcdefABCDEF:.";
    char text[48];
    int accepted = 0;
    const int rounds = under_valgrind() ? 10000 : 200000;
    for (int i = 0; i < rounds; i++) {
        // Gives lengths from 2 to 31, so the text and its nul fit into the 48 bytes.
        usize len = 2 + rng.next() % 30;
        for (usize k = 0; k < len; k++) text[k] = ALPHA[rng.next() % (sizeof ALPHA - 1)];
        // Bias toward plausible shapes: colons and dots in groups.
        if (i % 2 == 0)
            for (usize k = 0; k < len; k++)
                if (k % 5 == 4) text[k] = (rng.next() & 1) ? ':' : '.';
        text[len] = 0;
        u8 c6[16];
        Str t = Str::from_utf8_unchecked(text, len);
        auto ours = t.parse<Ipv6Addr>();
        const int theirs = inet_pton(AF_INET6, text, c6);
        if (ours.is_ok()) accepted++;
        // Acceptance has to match in every round, with no exceptions, and where both accept, the
        // 16 bytes are compared too.
        EXPECT_EQ(ours.is_ok(), theirs == 1);
        if (ours.is_ok() && theirs == 1) EXPECT_TRUE(memcmp(ours.value().octets().data, c6, 16) == 0);
        u8 c4[4];
        EXPECT_EQ(t.parse<Ipv4Addr>().is_ok(), inet_pton(AF_INET, text, c4) == 1);
        if (current_failed()) {
            // The random text appears nowhere else, so it is reported once here before the test
            // stops.
            report_failure(__FILE__, __LINE__, core::fmt::format_args("input {:?}"_f, t).get());
            return;
        }
    }
    // Guards against an empty success: if nearly all random texts were rejected, agreement would
    // say little about accepted addresses.
    EXPECT_TRUE(accepted > 50);
}

TEST(net, parser_accepts_and_rejects) {
    struct Case {
        const char* text;
        bool v4, v6, ip, sv4, sv6, sock;
    } cases[] = {
        {"127.0.0.1", 1, 0, 1, 0, 0, 0},
        {"0.0.0.0", 1, 0, 1, 0, 0, 0},
        {"255.255.255.255", 1, 0, 1, 0, 0, 0},
        {"127.0.0.01", 0, 0, 0, 0, 0, 0},
        {"127.0.0", 0, 0, 0, 0, 0, 0},
        {"127.0.0.1.", 0, 0, 0, 0, 0, 0},
        {"1.2.3.256", 0, 0, 0, 0, 0, 0},
        {"0127.0.0.1", 0, 0, 0, 0, 0, 0},
        {"1.2.3.4 ", 0, 0, 0, 0, 0, 0},
        {" 1.2.3.4", 0, 0, 0, 0, 0, 0},
        {"", 0, 0, 0, 0, 0, 0},
        {"::", 0, 1, 1, 0, 0, 0},
        {"::1", 0, 1, 1, 0, 0, 0},
        {"1::", 0, 1, 1, 0, 0, 0},
        {"::ffff:1.2.3.4", 0, 1, 1, 0, 0, 0},
        {"1:2:3:4:5:6:1.2.3.4", 0, 1, 1, 0, 0, 0},
        {"1:2:3:4:5:6:7:8", 0, 1, 1, 0, 0, 0},
        {"1:2:3:4:5:6:7::", 0, 1, 1, 0, 0, 0},
        {"::2:3:4:5:6:7:8", 0, 1, 1, 0, 0, 0},
        {"0001:0002::0003", 0, 1, 1, 0, 0, 0},
        {"FE80::ABCD", 0, 1, 1, 0, 0, 0},
        {"1.2.3.4::", 0, 0, 0, 0, 0, 0},
        {"1:2:3:4:5:6:7:8:9", 0, 0, 0, 0, 0, 0},
        {"1:2:3:4:5:6:7:8::", 0, 0, 0, 0, 0, 0},
        {"1:2:3:4:5:6:7:1.2.3.4", 0, 0, 0, 0, 0, 0},
        {"1::2::3", 0, 0, 0, 0, 0, 0},
        {"00001::", 0, 0, 0, 0, 0, 0},
        {":1::", 0, 0, 0, 0, 0, 0},
        {"1:::2", 0, 0, 0, 0, 0, 0},
        {"1.2.3.4:5::", 0, 0, 0, 0, 0, 0},
        {"::1.2.3.4:1", 0, 0, 0, 0, 0, 0},
        {"g::", 0, 0, 0, 0, 0, 0},
        {"1.2.3.4:80", 0, 0, 0, 1, 0, 1},
        {"1.2.3.4:0080", 0, 0, 0, 1, 0, 1},
        {"1.2.3.4:65535", 0, 0, 0, 1, 0, 1},
        {"1.2.3.4:65536", 0, 0, 0, 0, 0, 0},
        {"1.2.3.4:", 0, 0, 0, 0, 0, 0},
        {"1.2.3.4:+80", 0, 0, 0, 0, 0, 0},
        {"[::1]:80", 0, 0, 0, 0, 1, 1},
        {"[::1%2]:80", 0, 0, 0, 0, 1, 1},
        {"[::1%]:80", 0, 0, 0, 0, 0, 0},
        {"[::1%4294967296]:80", 0, 0, 0, 0, 0, 0},
        {"[::1]", 0, 0, 0, 0, 0, 0},
        {"[1.2.3.4]:80", 0, 0, 0, 0, 0, 0},
        {"::1:80", 0, 1, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Str t = cstr(c.text);
        // Names the text and the type that disagreed, and lets the loop go on, so a single run
        // shows all wrong cells of the table.
        auto check = [&](bool got, bool want, const char* what) {
            if (got != want) {
                Str w = cstr(what);
                report_failure(__FILE__, __LINE__, core::fmt::format_args("{:?} as {}: {}"_f, t, w, got).get());
            }
        };
        check(t.parse<Ipv4Addr>().is_ok(), c.v4, "Ipv4Addr");
        check(t.parse<Ipv6Addr>().is_ok(), c.v6, "Ipv6Addr");
        check(t.parse<IpAddr>().is_ok(), c.ip, "IpAddr");
        check(t.parse<SocketAddrV4>().is_ok(), c.sv4, "SocketAddrV4");
        check(t.parse<SocketAddrV6>().is_ok(), c.sv6, "SocketAddrV6");
        check(t.parse<SocketAddr>().is_ok(), c.sock, "SocketAddr");
    }
    // Here "::" stands for a single zero group. The parser accepts that, although the formatter
    // writes the same address as 1:2:3:4:5:6:7:0.
    EXPECT_EQ("1:2:3:4:5:6:7::"_s.parse<Ipv6Addr>().unwrap(), Ipv6Addr(1, 2, 3, 4, 5, 6, 7, 0));
    // The dotted tail fills the last two groups: 1.2 becomes 0x102 and 3.4 becomes 0x304.
    EXPECT_EQ("1:2:3:4:5:6:1.2.3.4"_s.parse<Ipv6Addr>().unwrap(), Ipv6Addr(1, 2, 3, 4, 5, 6, 0x102, 0x304));
    EXPECT_EQ("0001:0002::0003"_s.parse<Ipv6Addr>().unwrap(), Ipv6Addr(1, 2, 0, 0, 0, 0, 0, 3));
    EXPECT_EQ("1.2.3.4:0080"_s.parse<SocketAddrV4>().unwrap().port(), u16(80));
    SocketAddrV6 s = "[::1%2]:80"_s.parse<SocketAddrV6>().unwrap();
    EXPECT_EQ(s.scope_id(), u32(2));
    // The text form has no place for the flow information, so parsing sets it to 0, and a non-zero
    // value does not survive printing and parsing.
    EXPECT_EQ(s.flowinfo(), u32(0));
    EXPECT_EQ("[::1]:80"_s.parse<SocketAddrV6>().unwrap().scope_id(), u32(0));
    EXPECT_EQ("1.2.3.4"_s.parse<IpAddr>().unwrap(), IpAddr(Ipv4Addr(1, 2, 3, 4)));
    EXPECT_TRUE("::1"_s.parse<IpAddr>().unwrap().is_ipv6());
    // A text longer than any IPv4 address fails before parsing.
    EXPECT_FALSE("0000000000000001.2.3.4"_s.parse<Ipv4Addr>().is_ok());
    // The length 7 leaves out the literal's terminating nul, which the parser would otherwise meet
    // as an extra character.
    EXPECT_EQ(parse_ascii<Ipv4Addr>(Bytes(reinterpret_cast<const u8*>("9.8.7.6"), 7)).unwrap(), Ipv4Addr(9, 8, 7, 6));
}

TEST(net, parse_error_kinds_and_texts) {
    struct Case {
        AddrParseError err;
        const char* debug;
        const char* display;
    } cases[] = {
        {"x"_s.parse<IpAddr>().unwrap_err(), "AddrParseError(Ip)", "invalid IP address syntax"},
        {"x"_s.parse<Ipv4Addr>().unwrap_err(), "AddrParseError(Ipv4)", "invalid IPv4 address syntax"},
        {"x"_s.parse<Ipv6Addr>().unwrap_err(), "AddrParseError(Ipv6)", "invalid IPv6 address syntax"},
        {"x"_s.parse<SocketAddr>().unwrap_err(), "AddrParseError(Socket)", "invalid socket address syntax"},
        {"x"_s.parse<SocketAddrV4>().unwrap_err(), "AddrParseError(SocketV4)", "invalid IPv4 socket address syntax"},
        {"x"_s.parse<SocketAddrV6>().unwrap_err(), "AddrParseError(SocketV6)", "invalid IPv6 socket address syntax"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(render("{:?}"_f, c.err), cstr(c.debug));
        EXPECT_EQ(render("{}"_f, c.err), cstr(c.display));
        EXPECT_EQ(c.err.description(), cstr(c.display));
    }
    // An IPv4 address followed by more text is the Ip error, not an IPv6 attempt.
    EXPECT_EQ("1.2.3.4:5"_s.parse<IpAddr>().unwrap_err().kind(), AddrKind::Ip);
}

TEST(net, ordering_and_equality) {
    EXPECT_TRUE(Ipv4Addr(1, 2, 3, 4) < Ipv4Addr(1, 2, 3, 5));
    EXPECT_TRUE(Ipv4Addr(1, 255, 255, 255) < Ipv4Addr(2, 0, 0, 0));
    EXPECT_TRUE(Ipv6Addr(1, 0, 0, 0, 0, 0, 0, 0) > Ipv6Addr(0, 0xffff, 0, 0, 0, 0, 0, 0));
    // Every IPv4 address sorts before every IPv6 address: the kind is compared first, so even the
    // highest IPv4 value is below the all-zero IPv6 one.
    EXPECT_TRUE(IpAddr(Ipv4Addr::BROADCAST) < IpAddr(Ipv6Addr::UNSPECIFIED));
    // The address decides before the port does: the smaller address wins here despite its higher
    // port.
    EXPECT_TRUE(SocketAddrV4(Ipv4Addr(1, 1, 1, 1), 9) < SocketAddrV4(Ipv4Addr(1, 1, 1, 2), 1));
    EXPECT_TRUE(SocketAddrV4(Ipv4Addr(1, 1, 1, 1), 1) < SocketAddrV4(Ipv4Addr(1, 1, 1, 1), 2));
    SocketAddrV6 a(Ipv6Addr::LOCALHOST, 80, 0, 1), b(Ipv6Addr::LOCALHOST, 80, 5, 2);
    EXPECT_FALSE(a == b);
    // The two differ in flow information and scope, which equality sees but the ordering ignores.
    // A result of 0 therefore does not mean equal, and code that sorts or removes duplicates must
    // not treat it so.
    EXPECT_TRUE((a <=> b) == 0);
    EXPECT_TRUE(SocketAddr(a) < SocketAddr(SocketAddrV6(Ipv6Addr::LOCALHOST, 81, 0, 0)));
    EXPECT_TRUE(SocketAddr(Ipv4Addr::BROADCAST, 65535) < SocketAddr(a));
}

TEST(net, socket_addr_accessors) {
    SocketAddr s(Ipv4Addr(10, 0, 0, 1), 80);
    EXPECT_TRUE(s.is_ipv4());
    s.set_port(81);
    s.set_ip(IpAddr(Ipv4Addr(10, 0, 0, 2)));
    EXPECT_EQ(s, SocketAddr(SocketAddrV4(Ipv4Addr(10, 0, 0, 2), 81)));
    // Another kind of address rebuilds the socket address with the same port.
    s.set_ip(IpAddr(Ipv6Addr::LOCALHOST));
    EXPECT_TRUE(s.is_ipv6());
    // The port 81 set earlier survives the change of kind, while flow information and scope, which
    // IPv4 does not have, start at 0.
    EXPECT_EQ(s, SocketAddr(SocketAddrV6(Ipv6Addr::LOCALHOST, 81, 0, 0)));
    EXPECT_EQ(SocketAddr(IpAddr(Ipv6Addr::LOCALHOST), 7).v6().unwrap().flowinfo(), u32(0));
}

TEST(net, c_records_round_trip) {
    SocketAddrV4 v4(Ipv4Addr(192, 0, 2, 1), 0x1234);
    sockaddr_in c4 = v4.to_c();
    EXPECT_EQ(c4.sin_family, sa_family_t(AF_INET));
    // Ports and IPv4 addresses are held in host order in our types and in network order in the C
    // records, so to_c has to swap them on a little-endian machine.
    EXPECT_EQ(c4.sin_port, htons(0x1234));
    EXPECT_EQ(c4.sin_addr.s_addr, htonl(0xc0000201));
    EXPECT_EQ(SocketAddrV4::from_c(c4), v4);
    SocketAddrV6 v6(Ipv6Addr(0x2001, 0xdb8, 0, 0, 0, 0, 0, 1), 443, 0x12345, 7);
    sockaddr_in6 c6 = v6.to_c();
    EXPECT_EQ(c6.sin6_family, sa_family_t(AF_INET6));
    EXPECT_EQ(c6.sin6_port, htons(443));
    // Unlike the port, the flow information is copied as it stands, without a change of byte
    // order. Swapping it in only one direction would break the round trip.
    EXPECT_EQ(c6.sin6_flowinfo, u32(0x12345));
    EXPECT_EQ(c6.sin6_scope_id, u32(7));
    // The address bytes are stored highest first: 0x2001 gives 0x20 at index 0 and 0x01 at index
    // 1.
    EXPECT_EQ(c6.sin6_addr.s6_addr[1], u8(0x01));
    EXPECT_EQ(SocketAddrV6::from_c(c6), v6);
    EXPECT_EQ(ipv4_from_c(c4.sin_addr), v4.ip());
    EXPECT_EQ(ipv4_to_c(v4.ip()).s_addr, c4.sin_addr.s_addr);
    EXPECT_TRUE(memcmp(ipv6_to_c(v6.ip()).s6_addr, c6.sin6_addr.s6_addr, 16) == 0);
    EXPECT_EQ(ipv6_from_c(c6.sin6_addr), v6.ip());
    auto c = socket_addr_to_c(SocketAddr(v6));
    // The length must be that of the record for the family in use, 28 or 16 bytes here, and not
    // that of storage big enough for both.
    EXPECT_EQ(c.len, socklen_t(28));
    EXPECT_EQ(socket_addr_to_c(SocketAddr(v4)).len, socklen_t(16));

    namespace sn = quor::std::sys_common::net;
    sockaddr_storage st{};
    // Imitates an address filled in by the kernel: a general storage record of which only the
    // first `sizeof c6` bytes matter.
    __builtin_memcpy(&st, &c6, sizeof c6);
    EXPECT_EQ(sn::sockaddr_to_addr(st, sizeof c6).unwrap(), SocketAddr(v6));
    st.ss_family = AF_UNIX;
    auto bad = sn::sockaddr_to_addr(st, sizeof st);
    EXPECT_EQ(render("{}"_f, bad.error()), "invalid argument"_s);
    // Puts back a known family, because the family selects which size is required. One byte less
    // than that record, 27 or 15, is a broken precondition and panics, while an unknown family is
    // an ordinary error.
    st.ss_family = AF_INET6;
    EXPECT_PANIC((void)sn::sockaddr_to_addr(st, 27), "assertion failed: len as usize >= mem::size_of::<c::sockaddr_in6>()");
    st.ss_family = AF_INET;
    EXPECT_PANIC((void)sn::sockaddr_to_addr(st, 15), "assertion failed: len as usize >= mem::size_of::<c::sockaddr_in>()");
}

TEST(net, classification) {
    EXPECT_TRUE(Ipv4Addr(10, 1, 2, 3).is_private());
    // The private block runs from 172.16 to 172.31, so these two lines test both sides of its
    // upper edge.
    EXPECT_TRUE(Ipv4Addr(172, 31, 0, 1).is_private());
    EXPECT_FALSE(Ipv4Addr(172, 32, 0, 1).is_private());
    EXPECT_TRUE(Ipv4Addr(169, 254, 9, 9).is_link_local());
    EXPECT_TRUE(Ipv4Addr(224, 0, 0, 1).is_multicast());
    EXPECT_TRUE(Ipv4Addr(203, 0, 113, 5).is_documentation());
    EXPECT_TRUE(Ipv4Addr(100, 64, 0, 1).is_shared());
    EXPECT_TRUE(Ipv4Addr(8, 8, 8, 8).is_global());
    EXPECT_FALSE(Ipv4Addr(192, 0, 0, 8).is_global());
    EXPECT_TRUE(Ipv4Addr(192, 0, 0, 9).is_global());
    EXPECT_FALSE(Ipv4Addr::BROADCAST.is_reserved());
    EXPECT_TRUE(Ipv4Addr(250, 0, 0, 1).is_reserved());
    EXPECT_EQ(Ipv4Addr(1, 2, 3, 4).to_ipv6_mapped(), Ipv6Addr(0, 0, 0, 0, 0, 0xffff, 0x102, 0x304));
    // to_ipv4 also accepts the compatible form. The next line shows the stricter to_ipv4_mapped,
    // which requires ffff in the sixth group and gives nothing for ::1.
    EXPECT_EQ(Ipv4Addr(1, 2, 3, 4).to_ipv6_compatible().to_ipv4(), Option<Ipv4Addr>(Ipv4Addr(1, 2, 3, 4)));
    EXPECT_EQ(Ipv6Addr::LOCALHOST.to_ipv4_mapped(), Option<Ipv4Addr>());
    EXPECT_TRUE(Ipv6Addr(0xfe80, 0, 0, 0, 0, 0, 0, 1).is_unicast_link_local());
    EXPECT_TRUE(Ipv6Addr(0xfd00, 0, 0, 0, 0, 0, 0, 1).is_unique_local());
    EXPECT_TRUE(Ipv6Addr(0x2606, 0x4700, 0, 0, 0, 0, 0, 0x1111).is_global());
    EXPECT_FALSE(Ipv6Addr(0x2001, 0xdb8, 0, 0, 0, 0, 0, 1).is_global());
    // The scope is in the lowest four bits of the first group: 0xff02 gives 2, which is
    // link-local.
    EXPECT_EQ(Ipv6Addr(0xff02, 0, 0, 0, 0, 0, 0, 1).multicast_scope(), Option<Ipv6MulticastScope>(Ipv6MulticastScope::LinkLocal));
    EXPECT_EQ(render("{:?}"_f, Ipv6MulticastScope::OrganizationLocal), "OrganizationLocal"_s);
    EXPECT_EQ(IpAddr(Ipv4Addr(1, 2, 3, 4).to_ipv6_mapped()).to_canonical(), IpAddr(Ipv4Addr(1, 2, 3, 4)));
    // Checked by the compiler, so these functions must remain usable in constant expressions.
    static_assert(Ipv4Addr(127, 0, 0, 1).is_loopback() && Ipv6Addr::LOCALHOST.is_loopback());
}

TEST(net, sources_of_socket_addresses) {
    auto one = to_socket_addrs("127.0.0.1:80"_s).unwrap();
    EXPECT_EQ(one.remaining(), usize(1));
    EXPECT_EQ(one.next(), Option<SocketAddr>(SocketAddr(Ipv4Addr::LOCALHOST, 80)));
    EXPECT_EQ(to_socket_addrs("[::1]:8"_s).unwrap().next(), Option<SocketAddr>(SocketAddr(Ipv6Addr::LOCALHOST, 8)));
    // With the port passed separately the host is a bare address without brackets; the
    // single-string form above needs them to set the port apart.
    EXPECT_EQ(to_socket_addrs("::1"_s, 9).unwrap().next(), Option<SocketAddr>(SocketAddr(Ipv6Addr::LOCALHOST, 9)));
    EXPECT_EQ(to_socket_addrs(Ipv4Addr(1, 2, 3, 4), 5).unwrap().next(), Option<SocketAddr>(SocketAddr(Ipv4Addr(1, 2, 3, 4), 5)));
    SocketAddr list[] = {SocketAddr(Ipv4Addr(1, 1, 1, 1), 1), SocketAddr(Ipv4Addr(2, 2, 2, 2), 2)};
    // A list is passed through in its own order and without any lookup, and then the iterator
    // stays empty.
    auto many = to_socket_addrs(Slice<const SocketAddr>(list)).unwrap();
    EXPECT_EQ(many.next(), Option<SocketAddr>(list[0]));
    EXPECT_EQ(many.next(), Option<SocketAddr>(list[1]));
    EXPECT_EQ(many.next(), Option<SocketAddr>());

    auto no_colon = to_socket_addrs("localhost"_s);
    // The cast moves the result, as std::move would, because unwrap_err takes the value out of it.
    EXPECT_EQ(render("{}"_f, static_cast<decltype(no_colon)&&>(no_colon).unwrap_err()), "invalid socket address"_s);
    auto bad_port = to_socket_addrs("localhost:99999"_s);
    EXPECT_EQ(render("{}"_f, static_cast<decltype(bad_port)&&>(bad_port).unwrap_err()), "invalid port value"_s);
    // A C resolver would stop at the nul and look up "local", a different host. The name is
    // therefore refused before any lookup.
    auto nul = to_socket_addrs("local\0host"_s, 80);
    EXPECT_EQ(nul.error().kind(), quor::std::io::ErrorKind::InvalidInput);
    // "localhost" resolves through getaddrinfo (musl reads /etc/hosts or
    // answers it itself); every result carries the requested port.
    auto lh = to_socket_addrs("localhost"_s, 80).unwrap();
    // One or more, since a system may know localhost under IPv4, IPv6 or both. The loop accepts
    // whichever come back.
    EXPECT_TRUE(lh.remaining() >= 1);
    while (auto a = lh.next()) {
        EXPECT_EQ(a->port(), u16(80));
        EXPECT_TRUE(a->ip().is_loopback());
    }
    auto lh2 = to_socket_addrs("localhost:8080"_s).unwrap();
    EXPECT_EQ(lh2.next().unwrap().port(), u16(8080));
    // A name that cannot exist gives the resolver's text.
    auto missing = to_socket_addrs("no-such-host.invalid"_s, 1);
    ASSERT_TRUE(missing.is_err());
    // Checks only the fixed beginning, since the rest is the resolver's own wording and varies
    // with the system and the state of the network.
    EXPECT_TRUE(contains(render("{}"_f, missing.error()), "failed to lookup address information: "_s));
}

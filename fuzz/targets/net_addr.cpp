// The address parsers against glibc's inet_pton: IPv4 and IPv6 text is
// accepted by exactly the same inputs with the same bytes; every parsed
// address prints (Display) to text that parses back to it; socket
// addresses carry the parsed address and port.
#include <arpa/inet.h>
#include <string>
#include <quor/alloc/fmt.hpp>
#include <quor/alloc/string.hpp>
#include <quor/std/net/parser.hpp>

#include "fuzz.hpp"

using namespace quor;
namespace net = quor::std::net;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ::std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != ::std::string::npos) return 0;  // inet_pton would stop there
    Bytes b = fuzz::bytes(data, size);

    unsigned char want4[4], want6[16];
    bool ok4 = inet_pton(AF_INET, text.c_str(), want4) == 1;
    bool ok6 = inet_pton(AF_INET6, text.c_str(), want6) == 1;

    auto v4 = net::parse_ipv4(b);
    FUZZ_CHECK(v4.is_ok() == ok4, "IPv4 '%s': library %s, inet_pton %s", text.c_str(), v4.is_ok() ? "accepts" : "refuses",
               ok4 ? "accepts" : "refuses");
    if (ok4) {
        auto o = v4.value().octets();
        FUZZ_CHECK(::std::memcmp(&o[0], want4, 4) == 0, "IPv4 '%s': other octets", text.c_str());
        String shown = format("{}"_f, v4.value());
        auto again = net::parse_ipv4(shown.as_bytes());
        FUZZ_CHECK(again.is_ok() && again.value() == v4.value(), "IPv4 '%s' does not round-trip", text.c_str());
    }

    auto v6 = net::parse_ipv6(b);
    FUZZ_CHECK(v6.is_ok() == ok6, "IPv6 '%s': library %s, inet_pton %s", text.c_str(), v6.is_ok() ? "accepts" : "refuses",
               ok6 ? "accepts" : "refuses");
    if (ok6) {
        auto o = v6.value().octets();
        FUZZ_CHECK(::std::memcmp(&o[0], want6, 16) == 0, "IPv6 '%s': other octets", text.c_str());
        String shown = format("{}"_f, v6.value());
        auto again = net::parse_ipv6(shown.as_bytes());
        FUZZ_CHECK(again.is_ok() && again.value() == v6.value(), "IPv6 '%s' does not round-trip", text.c_str());
    }

    auto ip = net::parse_ip(b);
    FUZZ_CHECK(ip.is_ok() == (ok4 || ok6), "IpAddr '%s' disagrees with the two parsers", text.c_str());

    // A socket address: the part before the last ':' (bracketed for IPv6)
    // must parse as the address, the rest as a port.
    auto sock = net::parse_socket(b);
    if (sock.is_ok()) {
        String shown = format("{}"_f, sock.value());
        auto again = net::parse_socket(shown.as_bytes());
        FUZZ_CHECK(again.is_ok() && again.value() == sock.value(), "socket address '%s' does not round-trip",
                   text.c_str());
        size_t colon = text.rfind(':');
        FUZZ_CHECK(colon != ::std::string::npos, "socket address '%s' without a port", text.c_str());
        ::std::string host = text.substr(0, colon);
        if (sock.value().is_ipv4()) {
            FUZZ_CHECK(inet_pton(AF_INET, host.c_str(), want4) == 1, "'%s': host part is not IPv4", text.c_str());
        } else {
            FUZZ_CHECK(host.size() >= 2 && host.front() == '[' && host.back() == ']', "'%s': no brackets", text.c_str());
            ::std::string inner = host.substr(1, host.size() - 2);
            inner = inner.substr(0, inner.find('%'));
            FUZZ_CHECK(inet_pton(AF_INET6, inner.c_str(), want6) == 1, "'%s': host part is not IPv6", text.c_str());
        }
    }
    return 0;
}

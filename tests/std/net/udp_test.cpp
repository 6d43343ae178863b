// UDP on loopback: datagrams with their senders, a truncated datagram,
// connected sockets, peeking, options and multicast membership.
#include "harness.hpp"

#include <fcntl.h>

#include <quor/std/net.hpp>

using namespace quor;
using namespace quor::test;
using namespace quor::std::net;
using quor::std::io::ErrorKind;

namespace {
Bytes text(const char* s) { return Bytes(reinterpret_cast<const u8*>(s), __builtin_strlen(s)); }
UdpSocket bound() {
    UdpSocket s = UdpSocket::bind("127.0.0.1:0").unwrap();
    // Nothing here may wait for ever.
    EXPECT_TRUE(s.set_read_timeout(Duration::from_secs(5)).is_ok());
    return s;
}
}  // namespace

TEST(udp, datagrams_and_senders) {
    UdpSocket a = bound(), b = bound();
    SocketAddr at_b = b.local_addr().unwrap();
    EXPECT_EQ(a.send_to(text("ping"), at_b).unwrap(), usize(4));
    u8 buf[16];
    auto [n, from] = b.recv_from(Slice<u8>(buf)).unwrap();
    EXPECT_EQ(n, usize(4));
    EXPECT_EQ(from, a.local_addr().unwrap());
    // Sending through a text source uses its first address.
    SocketAddr at_a = a.local_addr().unwrap();
    Str dest = render("{}"_f, at_a);
    String dest_s = String::from(dest);
    EXPECT_EQ(b.send_to(text("pong"), dest_s).unwrap(), usize(4));
    EXPECT_EQ(a.recv_from(Slice<u8>(buf)).unwrap().first, usize(4));
    EXPECT_TRUE(__builtin_memcmp(buf, "pong", 4) == 0);
    auto none = a.send_to(text("x"), Slice<const SocketAddr>());
    EXPECT_EQ(render("{}"_f, none.error()), "no addresses to send data to"_s);
}

TEST(udp, truncated_datagram) {
    UdpSocket a = bound(), b = bound();
    ASSERT_TRUE(a.send_to(text("0123456789"), b.local_addr().unwrap()).is_ok());
    ASSERT_TRUE(a.send_to(text("next"), b.local_addr().unwrap()).is_ok());
    u8 small[4];
    // Peeking leaves the datagram; a short buffer gets its start and the
    // rest of that datagram is gone.
    EXPECT_EQ(b.peek_from(Slice<u8>(small)).unwrap().first, usize(4));
    EXPECT_EQ(b.recv_from(Slice<u8>(small)).unwrap().first, usize(4));
    EXPECT_TRUE(__builtin_memcmp(small, "0123", 4) == 0);
    u8 buf[16];
    EXPECT_EQ(b.recv(Slice<u8>(buf)).unwrap(), usize(4));
    EXPECT_TRUE(__builtin_memcmp(buf, "next", 4) == 0);
}

TEST(udp, connected_sockets) {
    UdpSocket a = bound(), b = bound();
    ASSERT_TRUE(a.connect(b.local_addr().unwrap()).is_ok());
    ASSERT_TRUE(b.connect(a.local_addr().unwrap()).is_ok());
    EXPECT_EQ(a.peer_addr().unwrap(), b.local_addr().unwrap());
    EXPECT_EQ(a.send(text("hi")).unwrap(), usize(2));
    u8 buf[8];
    EXPECT_EQ(b.peek(Slice<u8>(buf)).unwrap(), usize(2));
    EXPECT_EQ(b.recv(Slice<u8>(buf)).unwrap(), usize(2));
    // A read time-out ends a wait with WouldBlock.
    ASSERT_TRUE(b.set_read_timeout(Duration::from_millis(20)).is_ok());
    EXPECT_EQ(b.recv(Slice<u8>(buf)).error().kind(), ErrorKind::WouldBlock);
    // An unconnected socket has no peer.
    UdpSocket c = bound();
    EXPECT_EQ(c.peer_addr().error().kind(), ErrorKind::NotConnected);
}

TEST(udp, options_and_multicast) {
    UdpSocket s = bound();
    ASSERT_TRUE(s.set_broadcast(true).is_ok());
    EXPECT_EQ(s.broadcast().unwrap(), true);
    ASSERT_TRUE(s.set_multicast_loop_v4(false).is_ok());
    EXPECT_EQ(s.multicast_loop_v4().unwrap(), false);
    ASSERT_TRUE(s.set_multicast_ttl_v4(7).is_ok());
    EXPECT_EQ(s.multicast_ttl_v4().unwrap(), u32(7));
    ASSERT_TRUE(s.set_ttl(33).is_ok());
    EXPECT_EQ(s.ttl().unwrap(), u32(33));
    EXPECT_TRUE(s.take_error().unwrap().is_none());
    EXPECT_TRUE((fcntl(s.as_raw_fd(), F_GETFD) & FD_CLOEXEC) != 0);
    UdpSocket twin = s.try_clone().unwrap();
    EXPECT_TRUE((fcntl(twin.as_raw_fd(), F_GETFD) & FD_CLOEXEC) != 0);
    SocketAddr at = s.local_addr().unwrap();
    int fd = s.as_raw_fd();
    EXPECT_EQ(render("{:?}"_f, s), render("UdpSocket {{ addr: {}, fd: {} }}"_f, at, fd));
    // Membership needs a multicast-capable interface; loopback usually is
    // not one, so the join either works and leaves again, or fails with
    // the kernel's error.
    Ipv4Addr group(239, 1, 2, 3);
    auto j = s.join_multicast_v4(group, Ipv4Addr::UNSPECIFIED);
    if (j.is_ok()) {
        EXPECT_TRUE(s.leave_multicast_v4(group, Ipv4Addr::UNSPECIFIED).is_ok());
    } else {
        EXPECT_TRUE(j.error().raw_os_error().is_some());
    }
    EXPECT_TRUE(s.leave_multicast_v4(group, Ipv4Addr::UNSPECIFIED).is_err());  // not a member
    auto v6 = UdpSocket::bind("[::1]:0");
    if (v6.is_ok()) {
        ASSERT_TRUE(v6.value().set_multicast_loop_v6(false).is_ok());
        EXPECT_EQ(v6.value().multicast_loop_v6().unwrap(), false);
        EXPECT_TRUE(v6.value().leave_multicast_v6(Ipv6Addr(0xff02, 0, 0, 0, 0, 0, 0, 0x1234), 0).is_err());
    }
}

TEST(udp, datagrams_over_ipv6) {
    auto a = UdpSocket::bind(Ipv6Addr::LOCALHOST, 0);
    if (a.is_err() && a.error().kind() == ErrorKind::AddrNotAvailable) return;  // no ::1 here
    UdpSocket x = static_cast<decltype(a)&&>(a).unwrap();
    UdpSocket y = UdpSocket::bind("[::1]:0").unwrap();
    ASSERT_TRUE(y.set_read_timeout(Duration::from_secs(5)).is_ok());
    ASSERT_TRUE(x.send_to(text("six"), y.local_addr().unwrap()).is_ok());
    u8 buf[8];
    auto [n, from] = y.recv_from(Slice<u8>(buf)).unwrap();
    EXPECT_EQ(n, usize(3));
    EXPECT_EQ(from, x.local_addr().unwrap());
    EXPECT_TRUE(contains(render("{}"_f, from), "[::1]:"_s));
}

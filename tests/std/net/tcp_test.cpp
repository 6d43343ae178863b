// TCP on loopback (127.0.0.1 and ::1): echo round trips, addresses,
// refused and timed-out connections, read time-outs and their rounding,
// BrokenPipe without SIGPIPE, shutdown, options, cloning and
// close-on-exec. Every wait is bounded by a time-out.
#include "harness.hpp"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <quor/std/net.hpp>
#include <quor/std/thread.hpp>
#include <quor/std/time.hpp>

using namespace quor;
using namespace quor::test;
using namespace quor::std::net;
using quor::std::io::ErrorKind;
using quor::std::time::Instant;

namespace {

bool cloexec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Port 0 lets the kernel pick a free port, so tests never depend on a fixed one. Callers must read
// the chosen port back through local_addr before they can connect.
TcpListener listen_v4() { return TcpListener::bind("127.0.0.1:0").unwrap(); }

// A connected pair through a listener: (client, server side).
struct Conn {
    TcpStream client;
    TcpStream server;
};
// One thread can play both sides because the kernel completes the handshake into the listen queue:
// connect returns before accept is called. The listener must have no other connection pending, or
// accept would hand over that one and the peer check would fail.
Conn connect_pair(const TcpListener& l) {
    SocketAddr at = l.local_addr().unwrap();
    TcpStream c = TcpStream::connect(at).unwrap();
    auto [s, peer] = l.accept().unwrap();
    EXPECT_EQ(peer, c.local_addr().unwrap());
    return Conn{static_cast<TcpStream&&>(c), static_cast<TcpStream&&>(s)};
}

// The message counts its terminating NUL, so 20 bytes go each way. That is small enough to sit in
// the socket buffers, which is why each write can finish before the same thread starts the
// matching read.
void echo(Conn& c) {
    static const u8 msg[] = "hello over loopback";
    ASSERT_TRUE(c.client.write_all(Bytes(msg, sizeof msg)).is_ok());
    u8 buf[sizeof msg];
    ASSERT_TRUE(c.server.read_exact(Slice<u8>(buf)).is_ok());
    ASSERT_TRUE(c.server.write_all(Bytes(buf, sizeof buf)).is_ok());
    u8 back[sizeof msg];
    ASSERT_TRUE(c.client.read_exact(Slice<u8>(back)).is_ok());
    EXPECT_TRUE(__builtin_memcmp(back, msg, sizeof msg) == 0);
}

}  // namespace

TEST(tcp, echo_round_trip_v4) {
    TcpListener l = listen_v4();
    Conn c = connect_pair(l);
    echo(c);
    // An accepted connection keeps the listener's address and port, so the client sees the
    // listener's own address as its peer.
    EXPECT_EQ(c.client.peer_addr().unwrap(), l.local_addr().unwrap());
    EXPECT_TRUE(c.client.local_addr().unwrap().ip().is_loopback());
}

TEST(tcp, echo_round_trip_v6) {
    auto l = TcpListener::bind(Ipv6Addr::LOCALHOST, 0);
    // Only a missing ::1 skips the test. Any other bind error falls through to the unwrap below.
    if (l.is_err() && l.error().kind() == ErrorKind::AddrNotAvailable) return;  // no ::1 on this host
    TcpListener listener = static_cast<decltype(l)&&>(l).unwrap();
    EXPECT_TRUE(listener.local_addr().unwrap().is_ipv6());
    Conn c = connect_pair(listener);
    echo(c);
    // A host and port pair through the literal path, no resolver.
    TcpStream d = TcpStream::connect("::1", listener.local_addr().unwrap().port()).unwrap();
    EXPECT_TRUE(d.peer_addr().unwrap().is_ipv6());
}

TEST(tcp, c_strings_name_addresses) {
    TcpListener l = listen_v4();
    char text[32];
    Str at = render("{}"_f, l.local_addr().unwrap());
    __builtin_memcpy(text, at.as_ptr(), at.len());
    text[at.len()] = 0;
    const char* c_text = text;
    EXPECT_TRUE(TcpStream::connect(c_text).is_ok());
    EXPECT_TRUE(TcpStream::connect(text).is_ok());  // an array: up to its NUL
    // The byte 0xff cannot occur in UTF-8, so this string is no valid text at all. The error
    // expected is the one for a malformed address, not one from a name lookup.
    char bad[] = {'\xff', ':', '1', 0};
    EXPECT_EQ(render("{}"_f, TcpStream::connect(static_cast<const char*>(bad)).error()), "invalid socket address"_s);
}

TEST(tcp, vectored_reads_and_writes) {
    TcpListener l = listen_v4();
    Conn c = connect_pair(l);
    static const u8 a[] = {'a', 'b'}, b[] = {'c', 'd', 'e'};
    quor::std::io::IoSlice out[] = {Bytes(a, 2), Bytes(b, 3)};
    EXPECT_EQ(c.client.write_vectored(Slice<const quor::std::io::IoSlice>(out)).unwrap(), usize(5));
    // The split of the input differs from the split of the output: "ab" + "cde" goes out, and one
    // byte lands in x and the other four in y.
    u8 x[1], y[8];
    quor::std::io::IoSliceMut in[] = {Slice<u8>(x), Slice<u8>(y)};
    usize got = 0;
    while (got < 5) got += c.server.read_vectored(Slice<quor::std::io::IoSliceMut>(in)).unwrap();
    EXPECT_EQ(x[0], u8('a'));
    EXPECT_TRUE(__builtin_memcmp(y, "bcde", 4) == 0);
}

TEST(tcp, refused_connections) {
    SocketAddr gone;
    {
        // The inner scope closes the listener, which leaves an address that was just valid but has
        // nobody listening, so the kernel refuses connections to it at once.
        TcpListener l = listen_v4();
        gone = l.local_addr().unwrap();
    }
    auto r = TcpStream::connect(gone);
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.error().kind(), ErrorKind::ConnectionRefused);
    // connect_timeout reports the pending error, not a time-out, and quickly.
    Instant start = Instant::now();
    auto t = TcpStream::connect_timeout(gone, Duration::from_secs(5));
    ASSERT_TRUE(t.is_err());
    EXPECT_EQ(t.error().kind(), ErrorKind::ConnectionRefused);
    // The bound lies well below the 5 s limit passed in, so a call that slept until its deadline
    // would fail here even if it then reported the right kind.
    EXPECT_TRUE(start.elapsed() < Duration::from_secs(2));
    // Every address tried; the last error is the answer.
    SocketAddr both[] = {gone, gone};
    EXPECT_EQ(TcpStream::connect(Slice<const SocketAddr>(both)).error().kind(), ErrorKind::ConnectionRefused);
    // No address at all.
    auto none = TcpStream::connect(Slice<const SocketAddr>());
    EXPECT_EQ(render("{}"_f, none.error()), "could not resolve to any addresses"_s);
}

TEST(tcp, connect_timeout_succeeds_and_zero_timeout) {
    TcpListener l = listen_v4();
    SocketAddr at = l.local_addr().unwrap();
    TcpStream s = TcpStream::connect_timeout(at, Duration::from_secs(5)).unwrap();
    // The stream is blocking again.
    EXPECT_TRUE((fcntl(s.as_raw_fd(), F_GETFL) & O_NONBLOCK) == 0);
    EXPECT_TRUE(cloexec(s.as_raw_fd()));
    // A zero time-out: a connection that completes inside connect succeeds,
    // one still in progress fails with the fixed error.
    auto z = TcpStream::connect_timeout(at, Duration::ZERO);
    if (z.is_err()) {
        EXPECT_EQ(z.error().kind(), ErrorKind::InvalidInput);
        EXPECT_EQ(render("{}"_f, z.error()), "cannot set a 0 duration timeout"_s);
    }
}

TEST(tcp, connect_timeout_times_out) {
    // A listener whose accept queue is full drops further SYNs, so a
    // connection attempt hangs: the bounded wait must end it.
    auto raw = quor::std::sys::unix::net::Socket::new_raw(AF_INET, SOCK_STREAM).unwrap();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_TRUE(raw.bind(reinterpret_cast<sockaddr*>(&a), sizeof a).is_ok());
    ASSERT_TRUE(raw.listen(0).is_ok());
    // sin_port was left at zero for bind, so the kernel chose the port. getsockname overwrites the
    // structure with the real one; len must hold the buffer size going in.
    socklen_t len = sizeof a;
    getsockname(raw.as_raw_fd(), reinterpret_cast<sockaddr*>(&a), &len);
    SocketAddr at(SocketAddrV4::from_c(a));
    // Holds the streams that did connect, so their client ends stay open while further attempts
    // fill the queue.
    Vec<TcpStream> fill;
    // Even with a backlog of 0 the kernel may queue a connection, so early attempts can succeed.
    // Eight attempts of 100 ms each keep the whole loop under about a second.
    for (int i = 0; i < 8; i++) {
        auto c = TcpStream::connect_timeout(at, Duration::from_millis(100));
        if (c.is_err()) {
            EXPECT_EQ(c.error().kind(), ErrorKind::TimedOut);
            EXPECT_EQ(render("{}"_f, c.error()), "connection timed out"_s);
            return;
        }
        fill.push(static_cast<decltype(c)&&>(c).unwrap());
    }
    report_failure(__FILE__, __LINE__, core::fmt::format_args("the accept queue never filled"_f).get());
}

TEST(tcp, read_timeout_and_rounding) {
    TcpListener l = listen_v4();
    Conn c = connect_pair(l);
    EXPECT_EQ(c.client.read_timeout().unwrap(), Option<Duration>());
    // Below a microsecond rounds up to one, never to "no time-out"; the
    // kernel keeps time-outs in clock ticks, rounding up again.
    ASSERT_TRUE(c.client.set_read_timeout(Duration::from_nanos(500)).is_ok());
    Option<Duration> tiny = c.client.read_timeout().unwrap();
    ASSERT_TRUE(tiny.is_some());
    // The upper limit of 10 ms leaves room for one tick of a 100 Hz kernel clock.
    EXPECT_TRUE(*tiny >= Duration::from_micros(1) && *tiny <= Duration::from_millis(10));
    // 1999 ns is cut to one whole microsecond, hence the lower limit of 3 s and 1000 ns below. The
    // upper limit again allows for a 10 ms tick.
    ASSERT_TRUE(c.client.set_write_timeout(Duration::new_(3, 1999)).is_ok());
    Option<Duration> three = c.client.write_timeout().unwrap();
    ASSERT_TRUE(three.is_some());
    EXPECT_TRUE(*three >= Duration::new_(3, 1000) && *three <= Duration::new_(3, 10'000'000));
    auto zero = c.client.set_read_timeout(Duration::ZERO);
    EXPECT_EQ(render("{}"_f, zero.error()), "cannot set a 0 duration timeout"_s);
    EXPECT_EQ(zero.error().kind(), ErrorKind::InvalidInput);
    ASSERT_TRUE(c.client.set_read_timeout(Option<Duration>()).is_ok());
    EXPECT_EQ(c.client.read_timeout().unwrap(), Option<Duration>());

    ASSERT_TRUE(c.client.set_read_timeout(Duration::from_millis(50)).is_ok());
    Instant start = Instant::now();
    u8 buf[4];
    auto r = c.client.read(Slice<u8>(buf));
    ASSERT_TRUE(r.is_err());
    // An expired receive time-out comes back from the kernel as EAGAIN, the same code as an empty
    // non-blocking socket, so the kind is WouldBlock and not TimedOut.
    EXPECT_EQ(r.error().kind(), ErrorKind::WouldBlock);
    EXPECT_TRUE(start.elapsed() >= Duration::from_millis(40));
}

// Run in a child with SIGPIPE at its default action, which would kill it.
TEST(tcp, peer_close_gives_broken_pipe_without_sigpipe) {
    auto child = run_in_child([] {
        signal(SIGPIPE, SIG_DFL);
        TcpListener l = listen_v4();
        Conn c = connect_pair(l);
        { TcpStream gone = static_cast<TcpStream&&>(c.server); }
        static const u8 chunk[4096] = {};
        quor::std::io::IoSlice two[] = {Bytes(chunk, 10), Bytes(chunk, 10)};
        // The first write after the close can still succeed, since it only fills the local send
        // buffer. The peer's kernel answers with a reset, and a later write then fails. The 1 ms
        // pause gives that reset time to arrive. Even passes send 20 bytes through write_vectored,
        // odd passes 4096 through write.
        for (int i = 0; i < 1000; i++) {
            auto r = (i % 2) ? c.client.write(Bytes(chunk, sizeof chunk))
                             : c.client.write_vectored(Slice<const quor::std::io::IoSlice>(two));
            if (r.is_err()) {
                ErrorKind k = r.error().kind();
                // The exit code tells the parent what happened: 0 for BrokenPipe, 3 for a reset, 4
                // for another error, and 2 below if no write failed. Death by SIGPIPE would show
                // up as child.signal instead.
                _exit(k == ErrorKind::BrokenPipe ? 0 : k == ErrorKind::ConnectionReset ? 3 : 4);
            }
            usleep(1000);
        }
        _exit(2);
    });
    EXPECT_EQ(child.signal, 0);
    EXPECT_EQ(child.exit_code, 0);
}

TEST(tcp, shutdown_peek_and_nonblocking) {
    TcpListener l = listen_v4();
    Conn c = connect_pair(l);
    ASSERT_TRUE(c.client.write(Bytes(reinterpret_cast<const u8*>("xyz"), 3)).is_ok());
    u8 buf[8];
    // Peeking leaves the bytes queued, so the read_exact that follows still starts at 'x'. A
    // stream may deliver fewer bytes than were sent, so only the first is certain.
    usize n = c.server.peek(Slice<u8>(buf)).unwrap();
    EXPECT_TRUE(n >= 1 && buf[0] == 'x');
    ASSERT_TRUE(c.server.read_exact(Slice<u8>(buf, 3)).is_ok());
    ASSERT_TRUE(c.server.set_nonblocking(true).is_ok());
    // The three bytes are drained and the client is still open, so there is nothing to read yet.
    // Had the client closed its side, this would be a read of 0 instead.
    EXPECT_EQ(c.server.read(Slice<u8>(buf)).error().kind(), ErrorKind::WouldBlock);
    ASSERT_TRUE(c.server.set_nonblocking(false).is_ok());
    ASSERT_TRUE(c.client.write_all(Bytes(reinterpret_cast<const u8*>("ab"), 2)).is_ok());
    // Closes only the sending direction. The two bytes already written still arrive, followed by
    // end of stream.
    ASSERT_TRUE(c.client.shutdown(Shutdown::Write).is_ok());
    // The peer's end of stream before the buffer is full.
    auto short_read = c.server.read_exact(Slice<u8>(buf, 4));
    EXPECT_EQ(short_read.error().kind(), ErrorKind::UnexpectedEof);
    EXPECT_EQ(render("{}"_f, short_read.error()), "failed to fill whole buffer"_s);
    // The bytes received before the end of stream are left in the buffer although the call failed.
    EXPECT_EQ(buf[0], u8('a'));
    EXPECT_EQ(c.server.read(Slice<u8>(buf)).unwrap(), usize(0));
    EXPECT_EQ(render("{:?}"_f, Shutdown::Both), "Both"_s);
}

TEST(tcp, options) {
    TcpListener l = listen_v4();
    Conn c = connect_pair(l);
    ASSERT_TRUE(c.client.set_nodelay(true).is_ok());
    EXPECT_EQ(c.client.nodelay().unwrap(), true);
    ASSERT_TRUE(c.client.set_nodelay(false).is_ok());
    EXPECT_EQ(c.client.nodelay().unwrap(), false);
    ASSERT_TRUE(c.client.set_ttl(42).is_ok());
    EXPECT_EQ(c.client.ttl().unwrap(), u32(42));
    ASSERT_TRUE(c.client.set_linger(Duration::from_secs(3)).is_ok());
    EXPECT_EQ(c.client.linger().unwrap(), Option<Duration>(Duration::from_secs(3)));
    ASSERT_TRUE(c.client.set_linger(Option<Duration>()).is_ok());
    EXPECT_EQ(c.client.linger().unwrap(), Option<Duration>());
    EXPECT_TRUE(c.client.take_error().unwrap().is_none());
    // Starts at 0 so that a failed getsockopt cannot pass for an option that is set.
    int reuse = 0;
    socklen_t len = sizeof reuse;
    getsockopt(l.as_raw_fd(), SOL_SOCKET, SO_REUSEADDR, &reuse, &len);
    EXPECT_EQ(reuse, 1);
    ASSERT_TRUE(l.set_ttl(9).is_ok());
    EXPECT_EQ(l.ttl().unwrap(), u32(9));
    // The kernel makes a socket bound to a plain IPv6 address IPv6-only,
    // and refuses to change it once bound.
    auto l6 = TcpListener::bind("[::1]:0");
    if (l6.is_ok()) {
        EXPECT_EQ(l6.value().only_v6().unwrap(), true);
        EXPECT_EQ(l6.value().set_only_v6(false).error().kind(), ErrorKind::InvalidInput);
    }
}

TEST(tcp, clones_debug_and_close_on_exec) {
    TcpListener l = listen_v4();
    Conn c = connect_pair(l);
    EXPECT_TRUE(cloexec(l.as_raw_fd()));
    EXPECT_TRUE(cloexec(c.client.as_raw_fd()));
    EXPECT_TRUE(cloexec(c.server.as_raw_fd()));  // accept4 with SOCK_CLOEXEC
    TcpStream twin = c.client.try_clone().unwrap();
    // Close-on-exec belongs to the descriptor, not to the socket, and a plain dup would clear it,
    // so the clone needs its own check.
    EXPECT_TRUE(cloexec(twin.as_raw_fd()));
    EXPECT_TRUE(twin.as_raw_fd() >= 3 && twin.as_raw_fd() != c.client.as_raw_fd());
    // Both descriptors refer to one connection, so a byte written through the clone reaches the
    // same server stream.
    ASSERT_TRUE(twin.write_all(Bytes(reinterpret_cast<const u8*>("z"), 1)).is_ok());
    u8 b;
    ASSERT_TRUE(c.server.read_exact(Slice<u8>(&b, 1)).is_ok());
    EXPECT_EQ(b, u8('z'));

    SocketAddr la = l.local_addr().unwrap();
    int lfd = l.as_raw_fd();
    EXPECT_EQ(render("{:?}"_f, l), render("TcpListener {{ addr: {}, fd: {} }}"_f, la, lfd));
    SocketAddr ca = c.client.local_addr().unwrap();
    int cfd = c.client.as_raw_fd();
    EXPECT_EQ(render("{:?}"_f, c.client), render("TcpStream {{ addr: {}, peer: {}, fd: {} }}"_f, ca, la, cfd));
    // An unconnected stream shows only what it has.
    TcpStream bare = TcpStream::from_raw_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    Str d = render("{:?}"_f, bare);
    EXPECT_TRUE(contains(d, "addr: 0.0.0.0:0"_s));
    EXPECT_FALSE(contains(d, "peer"_s));
}

TEST(tcp, incoming_and_io_traits) {
    TcpListener l = listen_v4();
    TcpStream c = TcpStream::connect(l.local_addr().unwrap()).unwrap();
    Incoming in = l.incoming();
    auto next = in.next();
    ASSERT_TRUE(next.is_some());
    // The first unwrap takes the item out of the Option, the second takes the stream out of the
    // accept result.
    TcpStream s = static_cast<decltype(next)&&>(next).unwrap().unwrap();
    quor::std::io::Write& w = c;
    ASSERT_TRUE(quor::std::io::write(w, "{} + {} = {}\n"_f, 1, 2, 3).is_ok());
    // read_to_string runs until end of stream. Without this shutdown it would block forever, as
    // both ends live in this one thread.
    ASSERT_TRUE(c.shutdown(Shutdown::Write).is_ok());
    String text;
    quor::std::io::Read& r = s;
    ASSERT_TRUE(r.read_to_string(text).is_ok());
    EXPECT_EQ(text.as_str(), "1 + 2 = 3\n"_s);
    IntoIncoming owned = static_cast<TcpListener&&>(l).into_incoming();
    // No upper bound: a listener can go on accepting without end.
    EXPECT_EQ(owned.size_hint().second, Option<usize>());
}

namespace {
void on_alarm(int) {}
// SIGALRM every `ms` milliseconds with a handler that does not ask for
// restarting, so blocking calls see EINTR.
void interrupt_every(int ms) {
    struct sigaction sa{};
    // The handler does nothing, but it must be installed before the timer starts, because the
    // default action of SIGALRM ends the process. sa_flags stays zero, so SA_RESTART is off.
    sa.sa_handler = on_alarm;
    sigaction(SIGALRM, &sa, nullptr);
    // The first pair is the repeat interval, the second the delay to the first signal. ms must
    // stay below 1000, since the microsecond field has to be under one million; 20 gives 20000.
    itimerval t{{0, ms * 1000}, {0, ms * 1000}};
    setitimer(ITIMER_REAL, &t, nullptr);
}
}  // namespace

// accept, connect and the poll loop of connect_timeout go on through EINTR;
// a plain read hands it to the caller.
TEST(tcp, interrupted_calls) {
    auto child = run_in_child([] {
        TcpListener l = listen_v4();
        SocketAddr at = l.local_addr().unwrap();
        // The helper process connects only after 150 ms, so the accept below stays blocked through
        // several 20 ms alarms. Forking before interrupt_every keeps the helper itself free of the
        // timer and handler.
        pid_t late = fork();
        if (late == 0) {
            usleep(150 * 1000);
            auto c = TcpStream::connect(at);
            usleep(100 * 1000);
            _exit(c.is_ok() ? 0 : 1);
        }
        interrupt_every(20);
        auto accepted = l.accept();
        if (accepted.is_err()) _exit(10);
        TcpStream c = TcpStream::connect(at).unwrap();
        u8 buf[4];
        // Nobody accepts this second connection or writes to it, so the read can only end through
        // an alarm.
        auto r = c.read(Slice<u8>(buf));
        if (r.is_ok() || r.error().kind() != ErrorKind::Interrupted) _exit(11);
        // The poll loop keeps waiting until its own deadline.
        auto raw = quor::std::sys::unix::net::Socket::new_raw(AF_INET, SOCK_STREAM).unwrap();
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (raw.bind(reinterpret_cast<sockaddr*>(&a), sizeof a).is_err() || raw.listen(0).is_err()) _exit(12);
        socklen_t len = sizeof a;
        getsockname(raw.as_raw_fd(), reinterpret_cast<sockaddr*>(&a), &len);
        SocketAddr full(SocketAddrV4::from_c(a));
        Vec<TcpStream> fill;
        for (int i = 0; i < 8; i++) {
            auto t = TcpStream::connect_timeout(full, Duration::from_millis(100));
            // A 100 ms wait spans several alarms, so reaching TimedOut shows that the
            // interruptions did not end it early. Codes 10 to 14 each mark a different failed
            // step.
            if (t.is_err()) _exit(t.error().kind() == ErrorKind::TimedOut ? 0 : 13);
            fill.push(static_cast<decltype(t)&&>(t).unwrap());
        }
        _exit(14);
    });
    EXPECT_EQ(child.signal, 0);
    EXPECT_EQ(child.exit_code, 0);
}

// Megabytes through the loops of write_all and read_exact while the other
// side works at the same time: many short sends and receives, nothing lost.
TEST(tcp, large_transfer_is_complete) {
    TcpListener l = listen_v4();
    Conn c = connect_pair(l);
    constexpr usize SIZE = usize(4) << 20;
    Vec<u8> out;
    out.resize(SIZE, 0);
    // The product is shifted before it is cut to a byte: index 0 gives 0, index 1 gives 324027,
    // stored as 187. The varying pattern makes lost or shifted data show up in the comparison.
    for (usize i = 0; i < SIZE; i++) out[i] = u8(i * 2654435761u >> 13);
    Vec<u8> in;
    in.resize(SIZE, 0);
    // The reader needs its own thread: with nobody draining the connection, write_all could block
    // once the socket buffers are full. The comparison after the scope relies on the reader having
    // finished by then.
    quor::std::thread::scope([&](const quor::std::thread::Scope& s) {
        s.spawn([&] { EXPECT_TRUE(c.server.read_exact(in.as_mut_slice()).is_ok()); });
        EXPECT_TRUE(c.client.write_all(out.as_slice()).is_ok());
        return 0;
    });
    EXPECT_TRUE(__builtin_memcmp(in.as_ptr(), out.as_ptr(), SIZE) == 0);
    // The descriptor is taken out of the listener, so the test closes it itself.
    int raw = static_cast<TcpListener&&>(l).into_raw_fd();
    EXPECT_TRUE(raw >= 0);
    close(raw);
}

// Unix domain sockets: all three address kinds and their Debug forms, the
// path length limit, streams, listeners and datagrams, peer credentials,
// and ancillary data (descriptor passing with close-on-exec, credentials,
// the bounds of adding, truncation).
#include "harness.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <quor/alloc/fmt.hpp>
#include <quor/std/fs.hpp>
#include <quor/std/os/unix/net.hpp>

using namespace quor;
using namespace quor::test;
using namespace quor::std::os::unix::net;
using quor::std::io::ErrorKind;
using quor::std::io::IoSlice;
using quor::std::io::IoSliceMut;
namespace fs = quor::std::fs;

namespace {

// Runs the Unix socket wrappers against the live kernel, with both ends of every connection held
// by the same test. Sockets are bound under a temporary directory or an abstract name, or made as
// a pair, and a send comes before the blocking read that takes it, so no second thread is needed.
// The ancillary tests fill a SocketAncillary laid over a local byte array, send it beside ordinary
// data, receive into a second one and walk its messages. Descriptors that arrive this way are
// plain integers that the test must close by hand.
bool cloexec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }
Bytes text(const char* s) { return Bytes(reinterpret_cast<const u8*>(s), __builtin_strlen(s)); }

// A socket file outlives the socket bound to it, so the destructor removes the whole tree. Declare
// the directory before the sockets: locals die in reverse order, and the sockets then go first.
struct TempDir {
    PathBuf path;
    TempDir() {
        // mkdtemp replaces the six X characters in place, so this has to be a writable array. The
        // finished name is 21 bytes long, well below the path limit tested further down.
        char tmpl[] = "/tmp/quor-unix-XXXXXX";
        char* d = mkdtemp(tmpl);
        path = PathBuf(Str::from_utf8_unchecked(d, __builtin_strlen(d)));
    }
    ~TempDir() { (void)fs::remove_dir_all(path); }
    PathBuf operator/(Path p) const { return path.join(p); }
};

// An abstract name unique to this process.
String abstract_name(const char* tag) {
    // Abstract names leave no file behind, but processes share them. The pid keeps parallel runs
    // apart and the tag keeps tests apart: pid 4321 with "abs" gives "quor-test-4321-abs".
    int pid = getpid();
    Str t = Str::from_utf8_unchecked(tag, __builtin_strlen(tag));
    return quor::format("quor-test-{}-{}"_f, pid, t);
}

}  // namespace

TEST(unix_net, pathname_stream_round_trip) {
    TempDir dir;
    PathBuf at = dir / "s.sock";
    UnixListener l = UnixListener::bind(at).unwrap();
    // The connection is queued on the listener, so connect returns before accept is called and one
    // thread can do both.
    UnixStream c = UnixStream::connect(at).unwrap();
    auto [s, peer] = l.accept().unwrap();
    // The client was never bound to a name, so the listener sees no address for it.
    EXPECT_TRUE(peer.is_unnamed());
    EXPECT_EQ(render("{:?}"_f, peer), "(unnamed)"_s);
    SocketAddr local = l.local_addr().unwrap();
    EXPECT_EQ(local.as_pathname(), Option<Path>(at.as_path()));
    EXPECT_EQ(render("{:?}"_f, local), render("{:?} (pathname)"_f, at));
    EXPECT_EQ(c.peer_addr().unwrap().as_pathname(), Option<Path>(at.as_path()));
    ASSERT_TRUE(c.write_all(text("ping")).is_ok());
    u8 buf[4];
    // A stream keeps no message boundaries and a single read may return less than four bytes,
    // hence read_exact.
    ASSERT_TRUE(s.read_exact(Slice<u8>(buf)).is_ok());
    EXPECT_TRUE(__builtin_memcmp(buf, "ping", 4) == 0);
    EXPECT_TRUE(cloexec(l.as_raw_fd()) && cloexec(c.as_raw_fd()) && cloexec(s.as_raw_fd()));
    // Close-on-exec belongs to one descriptor and is not shared by its duplicates, so the clone
    // needs its own check.
    UnixStream twin = c.try_clone().unwrap();
    EXPECT_TRUE(cloexec(twin.as_raw_fd()));
    // A second bind to the same path fails: the file exists.
    EXPECT_EQ(UnixListener::bind(at).error().kind(), ErrorKind::AddrInUse);
}

TEST(unix_net, abstract_addresses) {
    auto x = SocketAddr::from_abstract_name(text("x")).unwrap();
    // Two bytes of address family, the leading zero that marks an abstract name, and one byte of
    // name make 4.
    EXPECT_EQ(x.len(), socklen_t(4));
    EXPECT_EQ(render("{:?}"_f, x), "\"x\" (abstract)"_s);
    // An abstract name is raw bytes whose end is set by the length, so the zero inside is part of
    // it. The Debug form has to escape that zero, the newline, the non-UTF-8 byte and the quote.
    u8 odd[] = {'a', 0, '\n', 0xff, '"'};
    auto y = SocketAddr::from_abstract_name(Bytes(odd, sizeof odd)).unwrap();
    EXPECT_EQ(render("{:?}"_f, y), "\"a\\x00\\n\\xff\\\"\" (abstract)"_s);
    EXPECT_FALSE(y.as_pathname().is_some());

    String name = abstract_name("abs");
    auto addr = SocketAddr::from_abstract_name(name.as_bytes()).unwrap();
    UnixListener l = UnixListener::bind_addr(addr).unwrap();
    UnixStream c = UnixStream::connect_addr(addr).unwrap();
    auto [s, peer] = l.accept().unwrap();
    SocketAddr bound = l.local_addr().unwrap();  // the name is a view into it
    Option<Bytes> got = bound.as_abstract_name();
    ASSERT_TRUE(got.is_some());
    EXPECT_TRUE(*got == name.as_bytes());
    EXPECT_TRUE(c.peer_addr().unwrap().as_abstract_name().is_some());
}

TEST(unix_net, path_limits_and_foreign_records) {
    TempDir dir;
    // The longest path that fits: 107 bytes and the terminating zero.
    String longest = String::from(dir.path.as_os_str().to_str().unwrap());
    // Directory and slash take 22 bytes, so the loop adds 85 letters to reach 107.
    longest.push_str("/");
    while (longest.len() < 107) longest.push_str("a");
    EXPECT_EQ(longest.len(), usize(107));
    auto ok = UnixDatagram::bind(Path(longest.as_str()));
    EXPECT_TRUE(ok.is_ok());
    EXPECT_EQ(ok.value().local_addr().unwrap().as_pathname(), Option<Path>(Path(longest.as_str())));
    // At 108 bytes the path alone would fill sun_path and leave no room for the zero, so the bind
    // is refused as invalid input.
    longest.push_str("a");
    auto too_long = UnixDatagram::bind(Path(longest.as_str()));
    EXPECT_EQ(render("{}"_f, too_long.error()), "path must be shorter than SUN_LEN"_s);
    EXPECT_EQ(too_long.error().kind(), ErrorKind::InvalidInput);
    // The kernel would stop at the zero and use the path "a", so such a path is refused. The
    // literal suffix keeps the full length of three bytes.
    auto nul = SocketAddr::from_pathname(Path("a\0b"_s));
    EXPECT_EQ(render("{}"_f, nul.error()), "paths must not contain interior null bytes"_s);
    auto [rec, len] = quor::std::os::unix::net::sockaddr_un(Path("/x")).unwrap();
    EXPECT_EQ(rec.sun_path[1], 'x');
    // Family 2, path 2 and terminating zero 1 give 5.
    EXPECT_EQ(len, socklen_t(2 + 2 + 1));
    // An empty path adds no terminating zero: only the 2 family bytes count, which is the length
    // of an unnamed address.
    EXPECT_EQ(quor::std::os::unix::net::sockaddr_un(Path(""_s)).unwrap().second, socklen_t(2));

    ::sockaddr_un foreign{};
    // The same record is tried twice: with length 16 its family is refused, with length 0 it
    // passes as unnamed although the family is still wrong.
    foreign.sun_family = AF_INET;
    EXPECT_EQ(render("{}"_f, SocketAddr::from_parts(foreign, 16).error()),
              "file descriptor did not correspond to a Unix socket"_s);
    EXPECT_TRUE(SocketAddr::from_parts(foreign, 0).unwrap().is_unnamed());  // Linux's unnamed peer
}

TEST(unix_net, datagrams_of_every_address_kind) {
    TempDir dir;
    PathBuf at = dir / "d.sock";
    UnixDatagram server = UnixDatagram::bind(at).unwrap();
    // Should a datagram go missing, the receive ends with an error after five seconds and does not
    // hang the run.
    ASSERT_TRUE(server.set_read_timeout(Duration::from_secs(5)).is_ok());
    // From an unbound socket: the sender is unnamed.
    UnixDatagram anon = UnixDatagram::unbound().unwrap();
    EXPECT_EQ(anon.send_to(text("one"), at).unwrap(), usize(3));
    u8 buf[8];
    auto [n, from] = server.recv_from(Slice<u8>(buf)).unwrap();
    EXPECT_EQ(n, usize(3));
    EXPECT_TRUE(from.is_unnamed());
    EXPECT_EQ(render("{:?}"_f, from), "(unnamed)"_s);
    // From a socket bound to a path, and one bound to an abstract name.
    PathBuf at2 = dir / "e.sock";
    UnixDatagram named = UnixDatagram::bind(at2).unwrap();
    ASSERT_TRUE(named.send_to(text("two"), at).is_ok());
    // Peeking must leave the datagram queued. If it took it, the receive on the next line would
    // find nothing and time out.
    EXPECT_EQ(server.peek_from(Slice<u8>(buf)).unwrap().second.as_pathname(), Option<Path>(at2.as_path()));
    EXPECT_EQ(server.recv_from(Slice<u8>(buf)).unwrap().second.as_pathname(), Option<Path>(at2.as_path()));
    String name = abstract_name("dgram");
    UnixDatagram abs = UnixDatagram::bind_addr(SocketAddr::from_abstract_name(name.as_bytes()).unwrap()).unwrap();
    ASSERT_TRUE(abs.send_to_addr(text("three"), server.local_addr().unwrap()).is_ok());
    // The result stays in a local because the abstract name read from it is a view into the
    // address.
    auto r = server.recv_from(Slice<u8>(buf)).unwrap();
    EXPECT_TRUE(r.second.as_abstract_name() == Option<Bytes>(name.as_bytes()));
    // Connected, and a pair.
    ASSERT_TRUE(anon.connect(at).is_ok());
    EXPECT_EQ(anon.send(text("four")).unwrap(), usize(4));
    EXPECT_EQ(server.recv(Slice<u8>(buf)).unwrap(), usize(4));
    auto [p, q] = UnixDatagram::pair().unwrap();
    ASSERT_TRUE(p.send(text("x")).is_ok());
    EXPECT_EQ(q.recv(Slice<u8>(buf)).unwrap(), usize(1));
    EXPECT_TRUE(cloexec(p.as_raw_fd()) && cloexec(q.as_raw_fd()) && cloexec(server.as_raw_fd()));
}

TEST(unix_net, pair_credentials_and_timeouts) {
    auto [a, b] = UnixStream::pair().unwrap();
    // This process made both ends, so the peer's credentials are its own.
    auto cred = a.peer_cred().unwrap();
    EXPECT_EQ(cred.uid, u32(getuid()));
    EXPECT_EQ(cred.gid, u32(getgid()));
    EXPECT_EQ(cred.pid, Option<i32>(getpid()));
    EXPECT_TRUE(contains(render("{:?}"_f, cred), "UCred { uid: "_s));
    // Nothing has been written to the other end, so the read below can finish only through this
    // time-out.
    ASSERT_TRUE(a.set_read_timeout(Duration::from_millis(20)).is_ok());
    EXPECT_TRUE(a.read_timeout().unwrap().is_some());
    u8 buf[4];
    EXPECT_EQ(a.read(Slice<u8>(buf)).error().kind(), ErrorKind::WouldBlock);
    // For the kernel a zero time-out means waiting without limit, the opposite of what a caller of
    // zero would expect, so it is refused.
    EXPECT_EQ(render("{}"_f, a.set_write_timeout(Duration::ZERO).error()), "cannot set a 0 duration timeout"_s);
    ASSERT_TRUE(a.set_passcred(true).is_ok());
    EXPECT_EQ(a.passcred().unwrap(), true);
    ASSERT_TRUE(b.shutdown(quor::std::net::Shutdown::Write).is_ok());
    // With the time-out removed, only the end of the stream can finish the next read. The shutdown
    // above must therefore come first, or that read would block for good.
    ASSERT_TRUE(a.set_read_timeout(Option<Duration>()).is_ok());
    EXPECT_EQ(a.read(Slice<u8>(buf)).unwrap(), usize(0));
    EXPECT_TRUE(contains(render("{:?}"_f, a), "UnixStream { fd: "_s));
}

TEST(unix_net, peer_close_gives_broken_pipe_without_sigpipe) {
    auto child = run_in_child([] {
        // If SIGPIPE were ignored, an unprotected write would report BrokenPipe as well. With the
        // default action restored it would kill the child, and the parent would see the signal.
        signal(SIGPIPE, SIG_DFL);
        auto [a, b] = UnixStream::pair().unwrap();
        { UnixStream gone = static_cast<UnixStream&&>(b); }
        IoSlice one[] = {text("x")};
        auto r1 = a.write(text("x"));
        auto r2 = a.write_vectored(Slice<const IoSlice>(one));
        _exit(r1.is_err() && r1.error().kind() == ErrorKind::BrokenPipe && r2.is_err() &&
                      r2.error().kind() == ErrorKind::BrokenPipe
                  ? 0
                  : 1);
    });
    EXPECT_EQ(child.signal, 0);
    EXPECT_EQ(child.exit_code, 0);
}

TEST(unix_net, passes_descriptors_close_on_exec) {
    auto [a, b] = UnixStream::pair().unwrap();
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);  // deliberately without O_CLOEXEC
    // These three bytes wait in the pipe until they are read through a received descriptor, which
    // proves that it refers to the same pipe.
    ASSERT_EQ(write(pipefd[1], "via", 3), 3);
    alignas(8) u8 space[64];
    SocketAncillary out{Slice<u8>(space)};
    // Sending one descriptor twice is allowed: the receiver gets two separate numbers for it.
    int send_fds[] = {pipefd[0], pipefd[0]};
    ASSERT_TRUE(out.add_fds(Slice<const int>(send_fds)));
    // A 16-byte header and two 4-byte descriptors make 24, already a multiple of 8, so no padding
    // is added.
    EXPECT_EQ(out.len(), usize(24));  // CMSG_SPACE(8)
    // On a stream socket, control data has to travel with at least one byte of ordinary data.
    IoSlice data[] = {text("m")};
    EXPECT_EQ(a.send_vectored_with_ancillary(Slice<const IoSlice>(data), out).unwrap(), usize(1));
    // The message in flight holds its own reference to the pipe, so the original can be closed
    // before anything is received.
    close(pipefd[0]);

    u8 in_space[64];  // any alignment: use an odd offset into it
    SocketAncillary in{Slice<u8>(in_space + 1, 63)};
    u8 byte;
    IoSliceMut bufs[] = {Slice<u8>(&byte, 1)};
    EXPECT_EQ(b.recv_vectored_with_ancillary(Slice<IoSliceMut>(bufs), in).unwrap(), usize(1));
    EXPECT_FALSE(in.truncated());
    Messages m = in.messages();
    auto first = m.next();
    ASSERT_TRUE(first.is_some());
    ASSERT_TRUE(first->is_ok());
    ASSERT_TRUE(first->value().is_scm_rights());
    ScmRights fds = first->value().scm_rights();
    EXPECT_EQ(fds.len(), usize(2));
    Vec<int> got;
    while (auto fd = fds.next()) got.push(*fd);
    ASSERT_EQ(got.len(), usize(2));
    // The pipe was made without the flag, so it must have been set on receipt.
    EXPECT_TRUE(cloexec(got[0]) && cloexec(got[1]));
    char buf[3];
    EXPECT_EQ(read(got[0], buf, 3), 3);
    EXPECT_TRUE(__builtin_memcmp(buf, "via", 3) == 0);
    close(got[0]);
    close(got[1]);
    close(pipefd[1]);
    // Both descriptors travelled in one message, so the iterator is now at its end.
    EXPECT_TRUE(m.next().is_none());
}

TEST(unix_net, credentials_unknown_messages_and_bounds) {
    auto [a, b] = UnixDatagram::pair().unwrap();
    // The receiving socket has to ask for credentials, otherwise no such message is delivered.
    ASSERT_TRUE(b.set_passcred(true).is_ok());
    u8 space[64];
    SocketAncillary out{Slice<u8>(space)};
    SocketCred me;
    // For an unprivileged sender the kernel checks these ids against the process and rejects
    // foreign ones, so the real values are used.
    me.set_pid(getpid());
    me.set_uid(getuid());
    me.set_gid(getgid());
    ASSERT_TRUE(out.add_creds(Slice<const SocketCred>(&me, 1)));
    IoSlice data[] = {text("c")};
    ASSERT_TRUE(a.send_vectored_with_ancillary(Slice<const IoSlice>(data), out).is_ok());
    u8 in_space[64];
    SocketAncillary in{Slice<u8>(in_space)};
    u8 byte;
    IoSliceMut bufs[] = {Slice<u8>(&byte, 1)};
    RecvAncillary r = b.recv_vectored_with_ancillary_from(Slice<IoSliceMut>(bufs), in).unwrap();
    EXPECT_EQ(r.count, usize(1));
    EXPECT_FALSE(r.truncated);
    auto msg = in.messages().next();
    ASSERT_TRUE(msg.is_some() && msg->is_ok() && msg->value().is_scm_credentials());
    ScmCredentials creds = msg->value().scm_credentials();
    Option<SocketCred> c = creds.next();
    ASSERT_TRUE(c.is_some());
    EXPECT_EQ(*c, me);
    EXPECT_TRUE(contains(render("{:?}"_f, *c), "SocketCred { pid: "_s));

    // Adding refuses what does not fit and leaves the buffer as it was.
    u8 tiny[20];
    // Header and descriptor need 16 + 4 = 20 bytes, which would just fit, but the space counted
    // includes padding up to 24.
    SocketAncillary small{Slice<u8>(tiny)};
    int fd = 0;
    EXPECT_FALSE(small.add_fds(Slice<const int>(&fd, 1)));  // needs 24
    EXPECT_EQ(small.len(), usize(0));
    u8 room[24];
    SocketAncillary exact{Slice<u8>(room)};
    EXPECT_TRUE(exact.add_fds(Slice<const int>(&fd, 1)));
    // The first message fills all 24 bytes, so the second is refused and the length stays as it
    // was.
    EXPECT_FALSE(exact.add_fds(Slice<const int>(&fd, 1)));
    EXPECT_EQ(exact.len(), usize(24));
    EXPECT_TRUE(contains(render("{:?}"_f, exact), "SocketAncillary { buffer: ["_s));
    EXPECT_TRUE(contains(render("{:?}"_f, exact), "length: 24, truncated: false }"_s));
    exact.clear();
    EXPECT_TRUE(exact.is_empty());

    // A level/type pair this library does not read.
    alignas(8) u8 raw[32] = {};
    cmsghdr h{};
    // The length field counts the header and 4 bytes of data without padding, while the 24 passed
    // to Messages below is the padded size. The unread pair comes back as an error item that
    // carries both numbers, and is not skipped.
    h.cmsg_len = 16 + 4;
    h.cmsg_level = 41;
    h.cmsg_type = 3;
    __builtin_memcpy(raw, &h, sizeof h);
    auto unknown = Messages(raw, 24).next();
    ASSERT_TRUE(unknown.is_some() && unknown->is_err());
    EXPECT_EQ(render("{:?}"_f, unknown->error()), "Unknown { cmsg_level: 41, cmsg_type: 3 }"_s);
}

TEST(unix_net, truncated_control_data) {
    auto [a, b] = UnixStream::pair().unwrap();
    // Six descriptors need 16 + 24 = 40 bytes, which fits the 64 on the sending side. The cut
    // happens only at the receiver.
    int fds[] = {0, 1, 2, 0, 1, 2};
    u8 space[64];
    SocketAncillary out{Slice<u8>(space)};
    ASSERT_TRUE(out.add_fds(Slice<const int>(fds)));
    IoSlice data[] = {text("t")};
    ASSERT_TRUE(a.send_vectored_with_ancillary(Slice<const IoSlice>(data), out).is_ok());
    // Room for the header and two descriptors only: the kernel installs
    // what fits, closes the rest and says so.
    u8 in_space[24];
    SocketAncillary in{Slice<u8>(in_space)};
    u8 byte;
    IoSliceMut bufs[] = {Slice<u8>(&byte, 1)};
    ASSERT_TRUE(b.recv_vectored_with_ancillary(Slice<IoSliceMut>(bufs), in).is_ok());
    EXPECT_TRUE(in.truncated());
    auto m = in.messages().next();
    ASSERT_TRUE(m.is_some() && m->is_ok());
    ScmRights got = m->value().scm_rights();
    EXPECT_EQ(got.len(), usize(2));
    // These are new duplicates, so closing them leaves the process's own standard streams open.
    while (auto fd = got.next()) {
        EXPECT_TRUE(cloexec(*fd));
        close(*fd);
    }
}

TEST(unix_net, datagram_ancillary_to_a_path_and_incoming) {
    TempDir dir;
    PathBuf at = dir / "anc.sock";
    UnixDatagram server = UnixDatagram::bind(at).unwrap();
    PathBuf from_path = dir / "from.sock";
    // The client is bound as well, so that the server can report a sender path.
    UnixDatagram client = UnixDatagram::bind(from_path).unwrap();
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    u8 space[32];
    SocketAncillary out{Slice<u8>(space)};
    ASSERT_TRUE(out.add_fds(Slice<const int>(&pipefd[1], 1)));
    // The two slices are gathered into one datagram of six bytes.
    IoSlice data[] = {text("abc"), text("def")};
    EXPECT_EQ(client.send_vectored_with_ancillary_to(Slice<const IoSlice>(data), out, at).unwrap(), usize(6));
    u8 small[4];
    IoSliceMut bufs[] = {Slice<u8>(small)};
    u8 in_space[32];
    // The 32 bytes are enough for the 24 of one descriptor, so only the ordinary data is cut and
    // the descriptor still arrives.
    SocketAncillary in{Slice<u8>(in_space)};
    RecvAncillary r = server.recv_vectored_with_ancillary_from(Slice<IoSliceMut>(bufs), in).unwrap();
    EXPECT_EQ(r.count, usize(4));
    EXPECT_TRUE(r.truncated);  // six bytes sent, four taken
    EXPECT_EQ(r.addr.as_pathname(), Option<Path>(from_path.as_path()));
    auto m = in.messages().next();
    ASSERT_TRUE(m.is_some() && m->is_ok() && m->value().is_scm_rights());
    ScmRights fds = m->value().scm_rights();
    int got = fds.next().unwrap();
    EXPECT_TRUE(cloexec(got));
    EXPECT_EQ(write(got, "x", 1), 1);  // the passed write end of the pipe
    char c;
    EXPECT_EQ(read(pipefd[0], &c, 1), 1);
    close(got);
    close(pipefd[0]);
    close(pipefd[1]);

    PathBuf lpath = dir / "l.sock";
    UnixListener l = UnixListener::bind(lpath).unwrap();
    UnixStream c1 = UnixStream::connect(lpath).unwrap();
    UnixIncoming incoming = l.incoming();
    auto next = incoming.next();
    ASSERT_TRUE(next.is_some());
    // The first unwrap takes the item from the iterator, the second the stream from the accept
    // result.
    UnixStream s1 = static_cast<decltype(next)&&>(next).unwrap().unwrap();
    ASSERT_TRUE(c1.write_all(text("q")).is_ok());
    u8 b;
    ASSERT_TRUE(s1.read_exact(Slice<u8>(&b, 1)).is_ok());
    EXPECT_EQ(b, u8('q'));
    // The number of connections to come is unknown, so there is no upper bound.
    EXPECT_EQ(incoming.size_hint().second, Option<usize>());
}

// TCP over loopback: 1 GiB streamed out, 1 GiB streamed in, and the round
// trip of a 64-byte message, each against a peer process that uses plain
// sockets. The measured side is net::TcpStream (write_all, read,
// read_exact) against the send/recv loops a C programmer writes, on musl
// in the libquor build and on glibc in the peer build. The digest is the
// byte count moved per operation.
#include "bench.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <stdio.h>
#include <unistd.h>

#if defined(QUOR_BENCH_QUOR)
#include <quor/std/net.hpp>
#endif

namespace {

using bench::u64;
using bench::u8;
// TOTAL must stay a multiple of CHUNK (here 4096 chunks), because the sending loops step by whole
// chunks and would otherwise send too much.
constexpr size_t TOTAL = size_t(1) << 30;
constexpr size_t CHUNK = size_t(256) << 10;
constexpr size_t MSG = 64;

// The values travel as decimal text on the peer's command line and are cast back in main.
enum class Role { Sink, Source, Echo };
inline uint16_t u16_port(int p) { return uint16_t(p); }

// Returns true only when all n bytes have arrived; an end of stream or an error partway gives
// false.
bool recv_all(int fd, u8* p, size_t n) {
    while (n > 0) {
        ssize_t r = recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}
bool send_all(int fd, const u8* p, size_t n) {
    while (n > 0) {
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// The peer's normal way out once the connection ends. _exit skips exit handlers and static
// destructors.
[[noreturn]] void vanish() { _exit(0); }

// Each pass of the loop handles one step of the role, until the connection fails or closes. A
// Source sends buf as it is, all zeros, since nothing writes to it in that role.
[[noreturn]] void serve(int fd, Role role) {
    static u8 buf[CHUNK];
    size_t count = 0;
    for (;;) {
        switch (role) {
            case Role::Sink: {
                ssize_t r = recv(fd, buf, sizeof buf, 0);
                if (r <= 0) vanish();
                // Counts across recv calls, which can return any part of the stream. The senders
                // wait for the ack before they start the next gigabyte, so count returns to 0
                // here.
                count += size_t(r);
                if (count >= TOTAL) {
                    count -= TOTAL;
                    u8 ack = 1;
                    if (!send_all(fd, &ack, 1)) vanish();
                }
                break;
            }
            case Role::Source: {
                u8 req;
                // One request byte releases one gigabyte, so no data flows between operations.
                if (!recv_all(fd, &req, 1)) vanish();
                for (size_t done = 0; done < TOTAL; done += CHUNK)
                    if (!send_all(fd, buf, CHUNK)) vanish();
                break;
            }
            case Role::Echo:
                if (!recv_all(fd, buf, MSG) || !send_all(fd, buf, MSG)) vanish();
                break;
        }
    }
}

// Set in main before any benchmark runs, because spawn_peer passes it to execl.
const char* program;  // this executable, which is also the peer

// A connected socket whose other end is a child process playing `role`:
// this program again, started with "--net-peer ROLE PORT", so that under
// valgrind (which does not follow exec) the peer runs natively and leaves
// no profile of its own. The child dies with this process.
int spawn_peer(Role role) {
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in a is 0, so the kernel picks a free one and getsockname reports it. Listening
    // before the fork means that the child can connect at once and wait in the queue until
    // accept4.
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        abort();
    pid_t pid = fork();
    if (pid == 0) {
        // This setting survives the execl below, so it also covers the new program image.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        char role_arg[4], port_arg[8];
        snprintf(role_arg, sizeof role_arg, "%d", int(role));
        snprintf(port_arg, sizeof port_arg, "%d", ntohs(a.sin_port));
        execl(program, program, "--net-peer", role_arg, port_arg, static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit keeps the forked copy from running the parent's exit
        // handlers.
        _exit(127);
    }
    int fd = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    close(l);
    if (fd < 0) abort();
    int one = 1;
    // Both ends turn off Nagle's algorithm, which could otherwise hold back small messages such as
    // the acks and the 64-byte echoes.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Shared by the C and Quor cases, so both send the same zeros and receive into the same memory.
u8 out_buf[CHUNK];
u8 in_buf[CHUNK];

// ---- the C programmer's loops --------------------------------------------

REFERENCE_LOOP u64 c_send_gib(int fd) {
    for (size_t done = 0; done < TOTAL; done += CHUNK)
        if (!send_all(fd, out_buf, CHUNK)) abort();
    u8 ack;
    // Waiting for the ack makes the operation last until the peer has received everything, not
    // just until the kernel has accepted the last chunk.
    if (!recv_all(fd, &ack, 1)) abort();
    return TOTAL;
}
// The source sends exactly TOTAL bytes per request, so got ends equal to TOTAL and nothing is left
// over for the next operation.
REFERENCE_LOOP u64 c_recv_gib(int fd) {
    u8 req = 1;
    if (!send_all(fd, &req, 1)) abort();
    size_t got = 0;
    while (got < TOTAL) {
        ssize_t r = recv(fd, in_buf, sizeof in_buf, 0);
        if (r <= 0) abort();
        got += size_t(r);
    }
    return got;
}
REFERENCE_LOOP u64 c_round_trip(int fd) {
    if (!send_all(fd, out_buf, MSG) || !recv_all(fd, in_buf, MSG)) abort();
    return MSG;
}

void c_send(bench::State& s) {
    // Static, so the peer is started on the first call, outside the measured loop, and later calls
    // reuse the connection. Each case has its own peer because a peer plays a single role.
    static int fd = spawn_peer(Role::Sink);
    s.set_bytes_per_op(double(TOTAL));
    s.set_checksum(TOTAL);
    s.measure([&](u64) { bench::keep(c_send_gib(fd)); });
}
void c_recv(bench::State& s) {
    static int fd = spawn_peer(Role::Source);
    s.set_bytes_per_op(double(TOTAL));
    s.set_checksum(TOTAL);
    s.measure([&](u64) { bench::keep(c_recv_gib(fd)); });
}
void c_rtt(bench::State& s) {
    static int fd = spawn_peer(Role::Echo);
    s.set_checksum(MSG);
    s.measure([&](u64) { bench::keep(c_round_trip(fd)); });
}

#if defined(QUOR_BENCH_QUOR)
using quor::std::net::TcpStream;

// Follows the same protocol as c_send_gib, so the same Sink peer serves both. A failed call ends
// in unwrap where the C loop calls abort.
u64 quor_send_gib(TcpStream& s) {
    for (size_t done = 0; done < TOTAL; done += CHUNK) s.write_all(quor::Bytes(out_buf, CHUNK)).unwrap();
    u8 ack;
    s.read_exact(quor::Slice<u8>(&ack, 1)).unwrap();
    return TOTAL;
}
u64 quor_recv_gib(TcpStream& s) {
    u8 req = 1;
    s.write_all(quor::Bytes(&req, 1)).unwrap();
    size_t got = 0;
    while (got < TOTAL) {
        auto r = s.read(quor::Slice<u8>(in_buf, sizeof in_buf));
        // A read of 0 means the peer has closed. Without this check the loop would never end, as
        // got would stop growing.
        if (r.is_err() || r.value() == 0) abort();
        got += r.value();
    }
    return got;
}
u64 quor_round_trip(TcpStream& s) {
    s.write_all(quor::Bytes(out_buf, MSG)).unwrap();
    s.read_exact(quor::Slice<u8>(in_buf, MSG)).unwrap();
    return MSG;
}

void quor_send(bench::State& st) {
    static TcpStream s = TcpStream::from_raw_fd(spawn_peer(Role::Sink));
    st.set_bytes_per_op(double(TOTAL));
    st.set_checksum(TOTAL);
    st.measure([&](u64) { bench::keep(quor_send_gib(s)); });
}
void quor_recv(bench::State& st) {
    static TcpStream s = TcpStream::from_raw_fd(spawn_peer(Role::Source));
    st.set_bytes_per_op(double(TOTAL));
    st.set_checksum(TOTAL);
    st.measure([&](u64) { bench::keep(quor_recv_gib(s)); });
}
void quor_rtt(bench::State& st) {
    static TcpStream s = TcpStream::from_raw_fd(spawn_peer(Role::Echo));
    st.set_checksum(MSG);
    st.measure([&](u64) { bench::keep(quor_round_trip(s)); });
}
// The comma is part of the macro, so in builds without Quor the entry vanishes completely and the
// table remains valid.
#define QUOR_CASE(name, body) {name, "quor", body},
#else
#define QUOR_CASE(name, body)
#endif

bench::Registrar regs[] = {
    QUOR_CASE("net/tcp/send_1GiB", quor_send)
    {"net/tcp/send_1GiB", "c_sockets", c_send},
    QUOR_CASE("net/tcp/recv_1GiB", quor_recv)
    {"net/tcp/recv_1GiB", "c_sockets", c_recv},
    QUOR_CASE("net/tcp/round_trip_64B", quor_rtt)
    {"net/tcp/round_trip_64B", "c_sockets", c_rtt},
};

// The peer's side: connect to the port and serve.
[[noreturn]] void run_peer(Role role, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(u16_port(port));
    int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The parent was already listening before it started this process, so no retry is needed.
    if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) vanish();
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    serve(c, role);
}

}  // namespace

int main(int argc, char** argv) {
    // This check must come before run_main, so that a peer serves its role instead of running the
    // benchmarks itself. run_peer does not return.
    if (argc == 4 && strcmp(argv[1], "--net-peer") == 0) run_peer(Role(atoi(argv[2])), atoi(argv[3]));
    program = argv[0];
    return bench::run_main(argc, argv);
}

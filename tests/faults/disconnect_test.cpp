// A server under clients that give up: closing at once, half-way through
// the request, before reading the answer, or with a reset. Every server-side
// call ends in a value (an error where the peer is gone), SIGPIPE at its
// default action kills nobody, and no descriptor is left behind.
#include "harness.hpp"

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <quor/alloc/fmt.hpp>
#include <quor/std/io.hpp>
#include <quor/std/net.hpp>
#include <quor/std/thread.hpp>

using namespace quor;
using namespace quor::test;
using quor::std::io::BufReader;
using quor::std::io::ErrorKind;
using quor::std::net::TcpListener;
using quor::std::net::TcpStream;
namespace io = quor::std::io;
namespace thread = quor::std::thread;

namespace {

usize open_fds() {
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) __builtin_trap();
    usize n = 0;
    while (struct dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n - 1;
}

enum class Client : u8 { CloseAtOnce, HalfRequest, NoRead, Reset, Polite };
constexpr Client CLIENTS[] = {Client::CloseAtOnce, Client::HalfRequest, Client::NoRead, Client::Reset,
                              Client::Polite};
constexpr usize ANSWER = 4 << 20;  // more than the socket buffers hold

/// How one connection ended on the server's side.
enum class Outcome : u8 { Served, EofInRequest, PeerGone, Other };

/// Reads a request head (lines up to an empty one), then writes ANSWER
/// bytes.
Outcome serve(TcpStream s, const Vec<u8>& answer) {
    if (s.set_read_timeout(Option<Duration>(Duration::from_secs(5))).is_err()) return Outcome::Other;
    BufReader<TcpStream> in(static_cast<TcpStream&&>(s));
    for (;;) {
        String line;
        auto r = in.read_line(line);
        if (r.is_err()) return r.error().kind() == ErrorKind::ConnectionReset ? Outcome::PeerGone : Outcome::Other;
        if (r.value() == 0) return Outcome::EofInRequest;
        if (line.as_str() == "\r\n"_s) break;
    }
    auto& out = in.get_mut();
    auto w = out.write_all(answer.as_slice());
    if (w.is_ok()) return Outcome::Served;
    const ErrorKind k = w.error().kind();
    return k == ErrorKind::BrokenPipe || k == ErrorKind::ConnectionReset ? Outcome::PeerGone : Outcome::Other;
}

void run_client(Client kind, quor::std::net::SocketAddr at) {
    TcpStream c = TcpStream::connect(at).unwrap();
    const Str full = "GET /big HTTP/1.1\r\nHost: here\r\n\r\n"_s;
    switch (kind) {
        case Client::CloseAtOnce: return;
        case Client::HalfRequest: (void)c.write_all("GET /big HT"_s.as_bytes()); return;
        case Client::NoRead: (void)c.write_all(full.as_bytes()); thread::sleep_ms(5); return;
        case Client::Reset:
            (void)c.write_all(full.as_bytes());
            (void)c.set_linger(Option<Duration>(Duration::ZERO));
            thread::sleep_ms(5);
            return;
        case Client::Polite: {
            (void)c.write_all(full.as_bytes());
            Vec<u8> got;
            (void)c.read_to_end(got);
            if (got.len() != ANSWER) __builtin_trap();
            return;
        }
    }
}

}  // namespace

TEST(disconnect, server_sees_errors_and_keeps_its_descriptors) {
    auto child = run_in_child([] {
        signal(SIGPIPE, SIG_DFL);  // a plain write to a dead socket would kill us
        const usize rounds = under_valgrind() ? 2 : 20;
        TcpListener l = TcpListener::bind("127.0.0.1:0").unwrap();
        auto at = l.local_addr().unwrap();
        Vec<u8> answer;
        answer.resize(ANSWER, 'x');
        const usize before = open_fds();
        usize outcomes[4][5] = {};
        for (usize round = 0; round < rounds; ++round) {
            for (usize k = 0; k < 5; ++k) {
                auto client = thread::spawn([kind = CLIENTS[k], at] { run_client(kind, at); });
                auto [s, peer] = l.accept().unwrap();
                outcomes[usize(serve(static_cast<TcpStream&&>(s), answer))][k] += 1;
                (void)static_cast<decltype(client)&&>(client).join();
            }
        }
        bool ok = open_fds() == before;
        // Closing at once or half-way: the request never completes.
        ok &= outcomes[usize(Outcome::EofInRequest)][0] == rounds;
        ok &= outcomes[usize(Outcome::EofInRequest)][1] == rounds;
        // Gone before the answer: the write fails with BrokenPipe or ConnectionReset.
        ok &= outcomes[usize(Outcome::PeerGone)][2] == rounds;
        ok &= outcomes[usize(Outcome::PeerGone)][3] == rounds;
        ok &= outcomes[usize(Outcome::Served)][4] == rounds;
        if (!ok) {
            for (usize o = 0; o < 4; ++o)
                for (usize k = 0; k < 5; ++k) fprintf(stderr, "outcome %zu client %zu: %zu\n", o, k, outcomes[o][k]);
        }
        _exit(ok ? 0 : 1);
    });
    EXPECT_EQ(child.signal, 0);
    EXPECT_EQ(child.exit_code, 0);
    if (child.exit_code != 0) quor::test::report_failure(__FILE__, __LINE__, core::fmt::format_args("{}"_f, child.stderr_text).get());
}

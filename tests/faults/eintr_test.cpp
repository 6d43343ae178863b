// Blocking calls under a storm of signals (SIGUSR1 every 100 µs, handler
// without SA_RESTART): pipe reads and writes, buffered lines, lock waits,
// condition-variable time-outs, sleeps, spawns and accepts. Every outcome
// is exact: no byte lost or doubled, no spurious error, the full sleep.
#include "harness.hpp"
#include "storm.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <quor/alloc/fmt.hpp>
#include <quor/std/fs.hpp>
#include <quor/std/io.hpp>
#include <quor/std/net.hpp>
#include <quor/std/process/command.hpp>
#include <quor/std/sync.hpp>
#include <quor/std/thread.hpp>
#include <quor/std/time.hpp>

using namespace quor;
using namespace quor::test;
using quor::std::fs::File;
using quor::std::io::BufReader;
using quor::std::io::BufWriter;
using quor::std::process::Command;
using quor::std::sync::Condvar;
using quor::std::sync::Mutex;
using quor::std::sync::MutexGuard;
using quor::std::sync::RwLock;
using quor::std::time::Instant;
namespace thread = quor::std::thread;

namespace {

// Each end is a separate File, so a test can move one into a thread and keep the other. A reader
// meets end of file only once the write end is closed, which is why the writers take that end by
// value.
struct Pipe {
    File read;
    File write;
};
Pipe make_pipe() {
    int fds[2];
    // The close-on-exec flag is set as the pipe is made, so a child spawned from another thread
    // cannot inherit the write end and hold back end of file.
    if (pipe2(fds, O_CLOEXEC) != 0) __builtin_trap();
    return Pipe{File::from_raw_fd(fds[0]), File::from_raw_fd(fds[1])};
}

// Byte i of the stream is a function of i only, so a lost, doubled or
// reordered chunk shows.
u8 pattern(usize i) { return u8((i * 131) ^ (i >> 11)); }

// Small counts under valgrind, where every call runs ~50 times slower.
usize scaled(usize n) { return under_valgrind() ? n / 20 + 1 : n; }

}  // namespace

TEST(eintr, pipe_write_all_and_read_to_end_lose_nothing) {
    Storm storm;
    // 4 MiB, or 209,716 bytes under valgrind. Both are well beyond the usual 64 KiB of a Linux
    // pipe, so the writer has to block and resume many times.
    const usize total = scaled(4 << 20);
    Pipe p = make_pipe();
    // The closure owns the write end. read_to_end below runs before the join, so it is the end of
    // this thread that must close the pipe and let the reader finish.
    auto writer = thread::spawn([&storm, total, w = static_cast<File&&>(p.write)]() mutable {
        StormTarget t(storm);
        Vec<u8> data = Vec<u8>::with_capacity(total);
        for (usize i = 0; i < total; ++i) data.push(pattern(i));
        auto r = w.write_all(data.as_slice());
        return r.is_ok();
    });
    Vec<u8> got;
    bool ok;
    {
        // Reading comes before the join: with nobody draining the pipe, the writer would block on
        // a full one and the join would wait for ever.
        StormTarget t(storm);
        ok = p.read.read_to_end(got).is_ok();
    }
    EXPECT_TRUE(static_cast<decltype(writer)&&>(writer).join().unwrap());
    EXPECT_TRUE(ok);
    // The length must match before the loop below, which indexes got up to total.
    ASSERT_EQ(got.len(), total);
    usize bad = 0;
    for (usize i = 0; i < total; ++i) bad += got[i] != pattern(i);
    EXPECT_EQ(bad, usize(0));
    // Without at least one delivered signal the checks above would pass and prove nothing about
    // interruption.
    EXPECT_TRUE(Storm::hits() > 0);
}

TEST(eintr, buffered_lines_arrive_whole_and_in_order) {
    Storm storm;
    const usize lines = scaled(100000);
    Pipe p = make_pipe();
    auto writer = thread::spawn([&storm, lines, w = static_cast<File&&>(p.write)]() mutable {
        StormTarget t(storm);
        BufWriter<File> out(static_cast<File&&>(w));
        for (usize i = 0; i < lines; ++i) {
            // The text holds characters of two, three and four UTF-8 bytes, so a buffer or pipe
            // boundary can fall inside one and the reader must join the pieces again.
            String s = quor::format("line {} of the strëam ∑ 😀\n"_f, i);
            if (out.write_all(s.as_bytes()).is_err()) return false;
        }
        // An explicit flush brings an error in the last, partly filled buffer into the result.
        // When the closure's locals go, the write end closes and the reader's loop can end.
        return out.flush().is_ok();
    });
    usize seen = 0, wrong = 0, errors = 0;
    {
        StormTarget t(storm);
        BufReader<File> in(static_cast<File&&>(p.read));
        for (auto& line : in.lines()) {
            if (line.is_err()) {
                ++errors;
                break;
            }
            // seen doubles as the number expected next, so one lost or doubled line makes the
            // following ones count as wrong too. The expected text has no newline because lines()
            // strips it.
            wrong += !(line.value().as_str() == quor::format("line {} of the strëam ∑ 😀"_f, seen).as_str());
            ++seen;
        }
    }
    EXPECT_TRUE(static_cast<decltype(writer)&&>(writer).join().unwrap());
    EXPECT_EQ(errors, usize(0));
    EXPECT_EQ(seen, lines);
    EXPECT_EQ(wrong, usize(0));
}

// Four threads share a mutex-guarded counter and a read-write lock. The totals are fixed by the
// loop bounds alone, so a broken exclusion shows as a wrong sum. The threads capture the locals by
// reference and must be joined before those go out of scope.
TEST(eintr, contended_mutex_and_rwlock_count_exactly) {
    Storm storm;
    const usize rounds = scaled(20000);
    constexpr usize THREADS = 4;
    Mutex<u64> counter(0);
    RwLock<u64> pair_sum(0);
    {
        Vec<thread::JoinHandle<Unit>> hs;
        for (usize k = 0; k < THREADS; ++k) {
            hs.push(thread::spawn([&] {
                StormTarget t(storm);
                for (usize i = 0; i < rounds; ++i) {
                    {
                        // The inner block releases this guard before the read-write lock is taken,
                        // so no thread holds both locks at once.
                        auto g = counter.lock().unwrap();
                        *g += 1;
                    }
                    // One round in eight writes, starting with round 0; the others read. Writers
                    // add 2, so a reader must find an even number.
                    if (i % 8 == 0) {
                        auto w = pair_sum.write().unwrap();
                        *w += 2;
                    } else {
                        auto r = pair_sum.read().unwrap();
                        if (*r % 2 != 0) __builtin_trap();
                    }
                }
            }));
        }
        for (auto& h : hs) EXPECT_TRUE(static_cast<thread::JoinHandle<Unit>&&>(h).join().is_ok());
    }
    EXPECT_EQ(*counter.lock().unwrap(), u64(THREADS * rounds));
    // (rounds + 7) / 8 rounds up, as round 0 writes too. For 20000 rounds that is 2500 writes a
    // thread, 4 * 2500 * 2 = 20000 in all; for the 1001 rounds under valgrind it is 126 writes and
    // a sum of 1008.
    EXPECT_EQ(*pair_sum.read().unwrap(), u64(THREADS * ((rounds + 7) / 8) * 2));
}

// The parity of turn says who may move: even for this thread, odd for the other. Each side adds
// one and so hands over the turn. The predicate is checked with the lock held, so a notification
// sent before the other side waits is not missed.
TEST(eintr, condvar_ping_pong_and_timeouts_are_exact) {
    Storm storm;
    const u64 rounds = scaled(20000);
    Mutex<u64> turn(0);
    Condvar cv;
    auto other = thread::spawn([&] {
        StormTarget t(storm);
        auto g = turn.lock().unwrap();
        for (u64 i = 0; i < rounds; ++i) {
            // The guard is moved into the wait and handed back, so the lock is given up only while
            // waiting and is held again for the increment.
            g = cv.wait_while(static_cast<MutexGuard<u64>&&>(g), [](u64& v) { return v % 2 == 0; }).unwrap();
            *g += 1;
            cv.notify_all();
        }
    });
    {
        StormTarget t(storm);
        auto g = turn.lock().unwrap();
        for (u64 i = 0; i < rounds; ++i) {
            *g += 1;
            cv.notify_all();
            g = cv.wait_while(static_cast<MutexGuard<u64>&&>(g), [](u64& v) { return v % 2 == 1; }).unwrap();
        }
        // The last wait ends on an even value, after the other thread's final increment. Two steps
        // a round make 40000 for 20000 rounds.
        EXPECT_EQ(*g, 2 * rounds);
    }
    EXPECT_TRUE(static_cast<decltype(other)&&>(other).join().is_ok());

    // Nobody notifies: the wait ends by its time-out, not before it.
    StormTarget t(storm);
    Mutex<int> m(0);
    Condvar lonely;
    auto g = m.lock().unwrap();
    const Instant start = Instant::now();
    // The predicate stays true, so a wake-up by a signal must lead back to waiting for the rest of
    // the 60 ms. The result pairs the guard with the time-out flag.
    auto r = lonely.wait_timeout_while(static_cast<MutexGuard<int>&&>(g), Duration::from_millis(60),
                                       [](int&) { return true; });
    const Duration waited = start.elapsed();
    ASSERT_TRUE(r.is_ok());
    EXPECT_TRUE(r.value().second.timed_out());
    EXPECT_TRUE(waited >= Duration::from_millis(60));
}

// Only a lower bound is checked, since the scheduler may wake a thread late. The 1 ms sleep may
// pass without a signal; from 20 ms on, at least one must have arrived for the case to count.
TEST(eintr, sleep_lasts_its_full_duration) {
    Storm storm;
    StormTarget t(storm);
    for (u64 ms : {1, 20, 150}) {
        const u64 before = Storm::hits();
        const Instant start = Instant::now();
        thread::sleep(Duration::from_millis(ms));
        const Duration slept = start.elapsed();
        EXPECT_TRUE(slept >= Duration::from_millis(ms));
        if (ms >= 20) EXPECT_TRUE(Storm::hits() > before);
    }
}

TEST(eintr, command_output_collects_everything) {
    Storm storm;
    StormTarget t(storm);
    const usize runs = scaled(10);
    for (usize k = 0; k < runs; ++k) {
        // 200,000 bytes on stdout and 100,000 on stderr, interleaved.
        auto r = Command("/bin/sh")
                     .arg("-c")
                     .arg("i=0; while [ $i -lt 20 ]; do head -c 10000 /dev/zero; head -c 5000 /dev/zero >&2; "
                          "i=$((i+1)); done; exit 3")
                     .output();
        ASSERT_TRUE(r.is_ok());
        // Both totals exceed a default pipe's capacity, so output() has to drain the two streams
        // while the child runs. Reading one to its end first could leave the child blocked on the
        // other.
        EXPECT_EQ(r.value().stdout.len(), usize(200000));
        EXPECT_EQ(r.value().stderr.len(), usize(100000));
        // The script ends with 3 so that the real exit status is told apart from a default of 0.
        EXPECT_EQ(r.value().status.code(), Option<i32>(3));
    }
}

TEST(eintr, accept_waits_through_signals) {
    Storm storm;
    auto l = quor::std::net::TcpListener::bind("127.0.0.1:0").unwrap();
    auto at = l.local_addr().unwrap();
    const usize conns = scaled(50);
    auto client = thread::spawn([at, conns] {
        usize ok = 0;
        for (usize i = 0; i < conns; ++i) {
            // The pause lets the server reach accept and block there before the next connection
            // comes.
            thread::sleep(Duration::from_millis(2));
            auto c = quor::std::net::TcpStream::connect(at);
            if (c.is_err()) continue;
            // The byte carries the connection's number. One client connects in sequence, so the
            // server expects byte i on its i-th accept.
            u8 b = u8(i);
            if (c.value().write_all(Bytes(&b, 1)).is_ok()) ++ok;
        }
        return ok;
    });
    usize accepted = 0, right = 0;
    {
        StormTarget t(storm);
        for (usize i = 0; i < conns; ++i) {
            auto r = l.accept();
            if (r.is_err()) break;
            ++accepted;
            // 0xff lies outside the numbers sent (0 to 49), so an untouched byte cannot match.
            u8 b = 0xff;
            if (r.value().first.read_exact(Slice<u8>(&b, 1)).is_ok() && b == u8(i)) ++right;
        }
    }
    EXPECT_EQ(static_cast<decltype(client)&&>(client).join().unwrap(), conns);
    EXPECT_EQ(accepted, conns);
    EXPECT_EQ(right, conns);
}

// Opening a FIFO blocks until the other end opens; a signal meanwhile must
// not turn into an error. Copying a file goes on through signals too.
TEST(eintr, fifo_open_and_copy_go_on_through_signals) {
    Storm storm;
    // A writable array, because mkdtemp replaces the X's in place.
    char dir[] = "/tmp/quor-eintr-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir) != nullptr);
    const String fifo = quor::format("{}/fifo"_f, Str::from_utf8_unchecked(dir, strlen(dir)));
    // mkfifo needs a terminating zero, which is added by hand. The path is 27 bytes long, so 64
    // leaves room.
    char fifo_z[64];
    memcpy(fifo_z, fifo.as_ptr(), fifo.len());
    fifo_z[fifo.len()] = 0;
    ASSERT_TRUE(mkfifo(fifo_z, 0600) == 0);
    auto writer = thread::spawn([&fifo] {
        // The delay keeps the reader's open blocked for about 30 ms while signals arrive.
        thread::sleep(Duration::from_millis(30));
        auto f = File::create(fifo.as_str());
        return f.is_ok() && f.value().write_all("through the fifo"_s.as_bytes()).is_ok();
    });
    {
        StormTarget t(storm);
        auto f = File::open(fifo.as_str());
        ASSERT_TRUE(f.is_ok());
        String got;
        EXPECT_TRUE(f.value().read_to_string(got).is_ok());
        EXPECT_EQ(got.as_str(), "through the fifo"_s);
    }
    EXPECT_TRUE(static_cast<decltype(writer)&&>(writer).join().unwrap());

    const String src = quor::format("{}/src"_f, Str::from_utf8_unchecked(dir, strlen(dir)));
    const String dst = quor::format("{}/dst"_f, Str::from_utf8_unchecked(dir, strlen(dir)));
    const usize total = scaled(8 << 20);
    Vec<u8> data = Vec<u8>::with_capacity(total);
    for (usize i = 0; i < total; ++i) data.push(pattern(i));
    ASSERT_TRUE(quor::std::fs::write(src.as_str(), data.as_slice()).is_ok());
    {
        StormTarget t(storm);
        auto n = quor::std::fs::copy(src.as_str(), dst.as_str());
        ASSERT_TRUE(n.is_ok());
        EXPECT_EQ(n.value(), u64(total));
    }
    auto back = quor::std::fs::read(dst.as_str());
    ASSERT_TRUE(back.is_ok());
    EXPECT_TRUE(back.value() == data);
    EXPECT_TRUE(quor::std::fs::remove_dir_all(Str::from_utf8_unchecked(dir, strlen(dir))).is_ok());
}

// Waits that must end only for their own reason: park until unparked,
// a receive until a message or the full time-out, a child's exit, a slow
// one-time initialisation that the other threads wait for.
TEST(eintr, waits_end_only_for_their_own_reason) {
    Storm storm;
    {
        bool unparked = false;
        auto parker = thread::spawn([&] {
            StormTarget t(storm);
            // A park ended by a signal would find the flag still false. The flag is stored before
            // unpark, so even an unpark that comes before the park gives true.
            thread::park();
            return __atomic_load_n(&unparked, __ATOMIC_ACQUIRE);
        });
        thread::sleep(Duration::from_millis(40));
        __atomic_store_n(&unparked, true, __ATOMIC_RELEASE);
        parker.thread().unpark();
        EXPECT_TRUE(static_cast<decltype(parker)&&>(parker).join().unwrap());
    }
    {
        auto [tx, rx] = quor::std::sync::mpsc::channel<u32>();
        StormTarget t(storm);
        const Instant start = Instant::now();
        // tx is still alive here, so the error has to be Timeout and not a disconnected channel.
        auto none = rx.recv_timeout(Duration::from_millis(40));
        EXPECT_TRUE(none.is_err() && none.error() == quor::std::sync::mpsc::RecvTimeoutError::Timeout);
        EXPECT_TRUE(start.elapsed() >= Duration::from_millis(40));
        auto sender = thread::spawn([tx = static_cast<decltype(tx)&&>(tx)]() mutable {
            thread::sleep(Duration::from_millis(30));
            return tx.send(7).is_ok();
        });
        auto got = rx.recv();
        EXPECT_TRUE(got.is_ok() && got.value() == 7u);
        EXPECT_TRUE(static_cast<decltype(sender)&&>(sender).join().unwrap());
    }
    {
        StormTarget t(storm);
        auto st = Command("/bin/sleep").arg("0.05").status();
        ASSERT_TRUE(st.is_ok());
        EXPECT_TRUE(st.value().success());
    }
    {
        quor::std::sync::OnceLock<u64> once;
        // A plain integer is enough, as only one thread may run the initialiser and the joins come
        // before the read. The 30 ms sleep gives the other threads time to arrive and wait.
        u64 inits = 0;
        Vec<thread::JoinHandle<u64>> hs;
        for (int k = 0; k < 4; ++k)
            hs.push(thread::spawn([&] {
                StormTarget t(storm);
                return once.get_or_init([&] {
                    ++inits;
                    thread::sleep(Duration::from_millis(30));
                    return u64(42);
                });
            }));
        for (auto& h : hs) EXPECT_EQ(static_cast<thread::JoinHandle<u64>&&>(h).join().unwrap(), u64(42));
        EXPECT_EQ(inits, u64(1));
    }
}

// io::copy between pipes, whatever road it takes (a read/write loop or a
// kernel copy), moves every byte once through signals.
TEST(eintr, io_copy_between_pipes_is_exact) {
    // Bytes go from the writer through the first pipe, are copied by this thread into the second
    // and are checked by the reader. The three must run together, since neither pipe can hold the
    // whole stream.
    Storm storm;
    const usize total = scaled(4 << 20);
    Pipe in = make_pipe();
    Pipe out = make_pipe();
    auto writer = thread::spawn([&storm, total, w = static_cast<File&&>(in.write)]() mutable {
        StormTarget t(storm);
        Vec<u8> data = Vec<u8>::with_capacity(total);
        for (usize i = 0; i < total; ++i) data.push(pattern(i));
        return w.write_all(data.as_slice()).is_ok();
    });
    auto reader = thread::spawn([&storm, total, r = static_cast<File&&>(out.read)]() mutable {
        StormTarget t(storm);
        Vec<u8> got;
        if (r.read_to_end(got).is_err() || got.len() != total) return false;
        for (usize i = 0; i < total; ++i)
            if (got[i] != pattern(i)) return false;
        return true;
    });
    {
        StormTarget t(storm);
        File from = static_cast<File&&>(in.read);
        // Moved into this block so that the write end closes when it ends. The reader waits for
        // end of file, and its join below would otherwise not return.
        File to = static_cast<File&&>(out.write);
        auto n = quor::std::io::copy(from, to);
        if (n.is_err()) report_failure(__FILE__, __LINE__, core::fmt::format_args("copy: {:?}"_f, n.error()).get());
        ASSERT_TRUE(n.is_ok());
        EXPECT_EQ(n.value(), u64(total));
    }
    EXPECT_TRUE(static_cast<decltype(writer)&&>(writer).join().unwrap());
    EXPECT_TRUE(static_cast<decltype(reader)&&>(reader).join().unwrap());
}

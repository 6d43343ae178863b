// Channel throughput and ping-pong latency: std::sync::mpsc against the
// blocking queues a C++ programmer would pick (glibc build): moodycamel's
// BlockingConcurrentQueue (unbounded, many producers), its
// BlockingReaderWriterQueue (unbounded, one producer) and
// BlockingReaderWriterCircularBuffer (bounded, one producer), and
// Boost.Fiber's buffered_channel (bounded; its capacity is a power of two
// and holds one value fewer, so "64" is 128 there) and unbuffered_channel
// (rendezvous).
//
// One operation is one value moved from a producer to the consumer (for
// ping-pong: one round trip). Each batch starts the producers, receives
// every value on the measuring thread and joins the producers: thread
// start-up is part of the batch but small next to its thousands of values.
// The digest is the sum of the values received.
#include "bench.hpp"

#include <pthread.h>

#if defined(QUOR_BENCH_QUOR)
#include <quor/std/sync/mpsc.hpp>
#include <quor/std/thread.hpp>
#else
#include <boost/fiber/buffered_channel.hpp>
#include <boost/fiber/unbuffered_channel.hpp>
#include <concurrentqueue/blockingconcurrentqueue.h>
#include <readerwriterqueue/readerwritercircularbuffer.h>
#include <readerwriterqueue/readerwriterqueue.h>
#include <thread>
#include <vector>
#endif

namespace {

using bench::u64;

// A case body that moves s.iterations() values per batch (at least 64),
// through `run(count) -> sum`.
template <class Run>
void throughput(bench::State& s, Run&& run) {
    // The digest comes from a fixed count of 4096, so it doesn't depend on how many iterations the
    // measurement picks. With one producer the values 1 to 4096 sum to 8390656; with four, each
    // sends 1 to 1024 and the sum is 2099200.
    s.set_checksum(run(4096));
    // The floor of 64 gives each producer something to send even when few iterations are asked
    // for: four producers then get 16 values each.
    const u64 n = s.iterations() < 64 ? 64 : s.iterations();
    s.measure([&](u64 i) {
        // The batch runs in full at index 0, and the body does nothing for the other indices,
        // because run(n) has already moved the values for the whole count.
        if (i == 0) bench::keep(run(n));
    });
}

#if defined(QUOR_BENCH_QUOR)
namespace thread = quor::std::thread;
namespace mpsc = quor::std::sync::mpsc;

// Each producer thread sends 1 to per through its own clone of tx, while the calling thread
// receives. The caller's tx and rx outlive the call, so the same channel serves one batch after
// another.
template <class Tx, class Rx>
u64 quor_run(Tx& tx, Rx& rx, u64 n, int producers) {
    // Integer division drops the remainder: n = 66 with 4 producers gives 16 each. The receive
    // loop therefore counts to per * producers, 64 here, and not to n; waiting for a value that
    // nobody sends would block it.
    const u64 per = n / u64(producers);
    quor::Vec<thread::JoinHandle<quor::Unit>> hs;
    for (int p = 0; p < producers; ++p)
        hs.push(thread::spawn([tx = tx.clone(), per]() mutable {
            for (u64 v = 1; v <= per; ++v) (void)tx.send(v);
        }));
    u64 sum = 0;
    // Receiving has to come before the joins. On a bounded channel the producers block once it is
    // full, so joining first would wait for threads that are themselves waiting for a receiver.
    for (u64 i = 0; i < per * u64(producers); ++i) sum += rx.recv().unwrap();
    for (auto& h : hs) static_cast<thread::JoinHandle<quor::Unit>&&>(h).join().unwrap();
    return sum;
}

void quor_unbounded(bench::State& s) {
    const int producers = s.arg();
    auto [tx, rx] = mpsc::channel<u64>();
    throughput(s, [&](u64 n) { return quor_run(tx, rx, n, producers); });
}
// CAP is the channel's bound. CAP = 0 is registered as the rendezvous case, and the bounded cases
// use 1, 64 and 1024, each with a single producer.
template <int CAP>
void quor_bounded(bench::State& s) {
    auto [tx, rx] = mpsc::sync_channel<u64>(CAP);
    throughput(s, [&](u64 n) { return quor_run(tx, rx, n, 1); });
}
// Two channels link this thread to an echo thread that answers v with v + 1. The value 0 is
// reserved as the stop message, so no round may send it.
void quor_pingpong(bench::State& s) {
    auto [to_tx, to_rx] = mpsc::channel<u64>();
    auto [back_tx, back_rx] = mpsc::channel<u64>();
    // The echo thread takes ownership of the receiving end of one channel and the sending end of
    // the other; the casts to rvalue references do what std::move would.
    auto echo = thread::spawn([rx = static_cast<mpsc::Receiver<u64>&&>(to_rx), tx = static_cast<mpsc::Sender<u64>&&>(back_tx)]() mutable {
        for (;;) {
            auto v = rx.recv();
            if (v.is_err() || v.value() == 0) break;
            (void)tx.send(v.value() + 1);
        }
    });
    // One round trip: the next value is sent only after the reply to the last one has arrived, so
    // at most one value is in flight.
    auto round = [&](u64 v) {
        (void)to_tx.send(v);
        return back_rx.recv().unwrap();
    };
    u64 sum = 0;
    // The digest covers 64 fixed rounds before timing: the replies 2 to 65 add up to 2144. These
    // rounds also mean the echo thread is already running when the measurement begins.
    for (u64 v = 1; v <= 64; ++v) sum += round(v);
    s.set_checksum(sum);
    // The index starts at 0, which would stop the echo thread, so i + 1 is sent.
    s.measure([&](u64 i) { bench::keep(round(i + 1)); });
    (void)to_tx.send(0);
    static_cast<decltype(echo)&&>(echo).join().unwrap();
}

#define QUOR_IMPLS                                                 \
    {"mpsc/unbounded/1to1", "quor", quor_unbounded, 1},            \
    {"mpsc/unbounded/4to1", "quor", quor_unbounded, 4},            \
    {"mpsc/bounded1/1to1", "quor", quor_bounded<1>},               \
    {"mpsc/bounded64/1to1", "quor", quor_bounded<64>},             \
    {"mpsc/bounded1024/1to1", "quor", quor_bounded<1024>},         \
    {"mpsc/rendezvous/1to1", "quor", quor_bounded<0>},             \
    {"mpsc/pingpong", "quor", quor_pingpong},
#else

// The counterpart of quor_run for queues with differing interfaces: send(q, v) and recv(q) adapt
// each one. The threads hold q and send by reference, which is valid because they are all joined
// before this function returns.
template <class Q, class Send, class Recv>
u64 peer_run(Q& q, u64 n, int producers, Send&& send, Recv&& recv) {
    const u64 per = n / u64(producers);
    std::vector<std::thread> ts;
    for (int p = 0; p < producers; ++p)
        ts.emplace_back([&q, per, &send] {
            for (u64 v = 1; v <= per; ++v) send(q, v);
        });
    u64 sum = 0;
    // As in quor_run, the values are drained before the joins, so producers blocked on a full
    // bounded queue can finish. The count matches exactly what they send.
    for (u64 i = 0; i < per * u64(producers); ++i) sum += recv(q);
    for (auto& t : ts) t.join();
    return sum;
}

// This queue accepts several producers at once, so the producer count comes from s.arg(); the
// registrations use 1 and 4.
void moody_concurrent(bench::State& s) {
    moodycamel::BlockingConcurrentQueue<u64> q;
    const int producers = s.arg();
    throughput(s, [&](u64 n) {
        return peer_run(
            q, n, producers, [](auto& q, u64 v) { q.enqueue(v); },
            [](auto& q) {
                u64 v;
                q.wait_dequeue(v);
                return v;
            });
    });
}
// The queue allows one producer thread and one consumer thread at a time, hence the fixed producer
// count of 1. Successive batches use new producer threads, but each is joined before the next
// starts.
void moody_rw(bench::State& s) {
    moodycamel::BlockingReaderWriterQueue<u64> q;
    throughput(s, [&](u64 n) {
        return peer_run(
            q, n, 1, [](auto& q, u64 v) { q.enqueue(v); },
            [](auto& q) {
                u64 v;
                q.wait_dequeue(v);
                return v;
            });
    });
}
// wait_enqueue blocks while the buffer is full, so the capacity really holds the producer back and
// no value is dropped.
template <int CAP>
void moody_circular(bench::State& s) {
    moodycamel::BlockingReaderWriterCircularBuffer<u64> q(CAP);
    throughput(s, [&](u64 n) {
        return peer_run(
            q, n, 1, [](auto& q, u64 v) { q.wait_enqueue(v); },
            [](auto& q) {
                u64 v;
                q.wait_dequeue(v);
                return v;
            });
    });
}
template <int CAP>
void fiber_buffered(bench::State& s) {
    // Capacity is a power of two holding one value fewer.
    boost::fibers::buffered_channel<u64> q(CAP * 2);
    throughput(s, [&](u64 n) {
        return peer_run(
            q, n, 1, [](auto& q, u64 v) { q.push(v); }, [](auto& q) { return q.value_pop(); });
    });
}
// There is no buffer here: each push waits until the consumer takes the value, which makes this
// the peer of quor_bounded<0>.
void fiber_unbuffered(bench::State& s) {
    boost::fibers::unbuffered_channel<u64> q;
    throughput(s, [&](u64 n) {
        return peer_run(
            q, n, 1, [](auto& q, u64 v) { q.push(v); }, [](auto& q) { return q.value_pop(); });
    });
}
// The same protocol as quor_pingpong: v is answered with v + 1, and 0 ends the echo thread. The
// digest is again 2144, so the implementations can be compared.
void moody_pingpong(bench::State& s) {
    moodycamel::BlockingConcurrentQueue<u64> to, back;
    std::thread echo([&] {
        for (;;) {
            u64 v;
            to.wait_dequeue(v);
            if (v == 0) break;
            back.enqueue(v + 1);
        }
    });
    auto round = [&](u64 v) {
        to.enqueue(v);
        u64 r;
        back.wait_dequeue(r);
        return r;
    };
    u64 sum = 0;
    for (u64 v = 1; v <= 64; ++v) sum += round(v);
    s.set_checksum(sum);
    s.measure([&](u64 i) { bench::keep(round(i + 1)); });
    to.enqueue(0);
    // The echo thread uses both queues by reference, so it must have ended before they are
    // destroyed at the end of this scope. Destroying a joinable std::thread would also terminate
    // the program.
    echo.join();
}
// Each queue has exactly one producer and one consumer: this thread writes to and reads back, and
// the echo thread does the reverse. That satisfies the single-producer, single-consumer rule of
// this queue type.
void moody_rw_pingpong(bench::State& s) {
    moodycamel::BlockingReaderWriterQueue<u64> to, back;
    std::thread echo([&] {
        for (;;) {
            u64 v;
            to.wait_dequeue(v);
            if (v == 0) break;
            back.enqueue(v + 1);
        }
    });
    auto round = [&](u64 v) {
        to.enqueue(v);
        u64 r;
        back.wait_dequeue(r);
        return r;
    };
    u64 sum = 0;
    for (u64 v = 1; v <= 64; ++v) sum += round(v);
    s.set_checksum(sum);
    s.measure([&](u64 i) { bench::keep(round(i + 1)); });
    to.enqueue(0);
    echo.join();
}

// Both branches define the same macro name, so one registration array serves either build. Rows
// that share the first string are the same workload; the optional last number is what the case
// reads through s.arg().
#define QUOR_IMPLS                                                                       \
    {"mpsc/unbounded/1to1", "moodycamel-blocking", moody_concurrent, 1},                \
    {"mpsc/unbounded/1to1", "moodycamel-rw", moody_rw},                                 \
    {"mpsc/unbounded/4to1", "moodycamel-blocking", moody_concurrent, 4},                \
    {"mpsc/bounded1/1to1", "moodycamel-circular", moody_circular<1>},                   \
    {"mpsc/bounded64/1to1", "moodycamel-circular", moody_circular<64>},                 \
    {"mpsc/bounded64/1to1", "boost-fiber", fiber_buffered<64>},                         \
    {"mpsc/bounded1024/1to1", "moodycamel-circular", moody_circular<1024>},             \
    {"mpsc/bounded1024/1to1", "boost-fiber", fiber_buffered<1024>},                     \
    {"mpsc/rendezvous/1to1", "boost-fiber", fiber_unbuffered},                          \
    {"mpsc/pingpong", "moodycamel-blocking", moody_pingpong},                           \
    {"mpsc/pingpong", "moodycamel-rw", moody_rw_pingpong},
#endif

bench::Registrar regs[] = {QUOR_IMPLS};

}  // namespace

BENCH_MAIN()

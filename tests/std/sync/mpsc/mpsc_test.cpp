// Channels: the three flavors' semantics, disconnection both ways,
// time-outs, error texts, drops counted, and stress with counted sums.
#include "harness.hpp"

#include <sched.h>
#include <unistd.h>

#include <quor/core/sync/atomic.hpp>
#include <quor/std/io/stdio.hpp>
#include <quor/std/sync/mpsc.hpp>
#include <quor/std/thread.hpp>
#include <quor/std/time.hpp>

using namespace quor;
using namespace quor::test;
namespace thread = quor::std::thread;
namespace mpsc = quor::std::sync::mpsc;
namespace mpmc = quor::std::sync::mpmc;
using core::sync::atomic::AtomicIsize;
using core::sync::atomic::AtomicUsize;
using core::sync::atomic::Ordering;
using quor::std::time::Instant;

namespace {

// Every flavor, through the engine: List, Array of 1 and of 64, Zero.
struct Flavor {
    Str name;
    // The tests branch on the sign: below zero a send never waits for room, zero needs a receiver
    // present for each value, and above zero this many values fit before a send blocks.
    isize bound;  // -1: unbounded
};
constexpr Flavor FLAVORS[] = {{"list", -1}, {"array1", 1}, {"array64", 64}, {"zero", 0}};

// Builds the channel for one row of FLAVORS. The negative bound has to be handled before the cast,
// which would turn -1 into the largest usize.
template <class T>
::std::pair<mpmc::Sender<T>, mpmc::Receiver<T>> make(const Flavor& f) {
    if (f.bound < 0) return mpmc::channel<T>();
    return mpmc::sync_channel<T>(usize(f.bound));
}

// Values that count how many are alive and how often each was dropped.
constinit AtomicIsize LIVE{0};
// Only grows, so a test that checks it must reset it first. LIVE goes back to zero by itself once
// all values are gone.
constinit AtomicUsize DROPS{0};
struct Counted {
    u64 v;
    // True in exactly one object along a chain of moves, so a value is counted once however often
    // the channel moves it.
    bool owns;
    explicit Counted(u64 x) : v(x), owns(true) { LIVE.fetch_add(1, Ordering::Relaxed); }
    // Takes over the ownership without touching the counters. The source is left with owns false
    // and its destructor does nothing.
    Counted(Counted&& o) noexcept : v(o.v), owns(o.owns) { o.owns = false; }
    Counted& operator=(Counted&&) = delete;
    ~Counted() {
        if (owns) {
            LIVE.fetch_sub(1, Ordering::Relaxed);
            DROPS.fetch_add(1, Ordering::Relaxed);
        }
    }
};

}  // namespace

TEST(mpsc, values_arrive_in_order) {
    for (const Flavor& f : FLAVORS) {
        auto [tx, rx] = make<int>(f);
        // Moves the sender into the thread, so the channel disconnects when the thread is done.
        // The receives have to run alongside, since with a bound of 0 or 1 the sender cannot get
        // far ahead.
        auto h = thread::spawn([tx = static_cast<mpmc::Sender<int>&&>(tx)]() mutable {
            for (int i = 0; i < 1000; ++i) (void)tx.send(i);
        });
        bool ordered = true;
        for (int i = 0; i < 1000; ++i) ordered &= rx.recv().unwrap() == i;
        EXPECT_TRUE(ordered);
        static_cast<decltype(h)&&>(h).join().unwrap();
        // After the join the only sender is gone and the queue is empty, so recv reports the
        // disconnection instead of blocking.
        EXPECT_TRUE(rx.recv().is_err());
    }
}

// Regression: a sender shared by reference (captured by a non-mutable
// lambda, behind an Arc) sends as an owned one does; send was not const.
TEST(mpsc, sends_through_const_senders) {
    auto [tx, rx] = mpsc::channel<int>();
    auto [stx, srx] = mpsc::sync_channel<int>(1);
    const mpsc::Sender<int>& shared = tx;
    const mpsc::SyncSender<int>& sync_shared = stx;
    EXPECT_TRUE(shared.send(1).is_ok());
    // The 2 fills the single slot, so the 3 is refused at once and is lost. The blocking send of 4
    // then gets through when the 2 is received.
    EXPECT_TRUE(sync_shared.try_send(2).is_ok());
    EXPECT_TRUE(sync_shared.try_send(3).is_err());
    auto h = thread::spawn([&sync_shared] { (void)sync_shared.send(4); });
    EXPECT_EQ(rx.recv().unwrap(), 1);
    EXPECT_EQ(srx.recv().unwrap(), 2);
    EXPECT_EQ(srx.recv().unwrap(), 4);
    static_cast<decltype(h)&&>(h).join().unwrap();
}

TEST(mpsc, large_values_cross_blocks_in_order) {
    // Values above 24 bytes take the smaller blocks of the list flavor.
    struct Big {
        u64 v[8];
    };
    auto [tx, rx] = mpmc::channel<Big>();
    auto h = thread::spawn([tx = static_cast<mpmc::Sender<Big>&&>(tx)]() mutable {
        for (u64 i = 0; i < 1000; ++i) (void)tx.send(Big{{i, i, i, i, i, i, i, i}});
    });
    bool ordered = true;
    for (u64 i = 0; i < 1000; ++i) {
        Big b = rx.recv().unwrap();
        // The first and last words carry the same number, so a value put together from two
        // messages would show as well as one out of order.
        ordered &= b.v[0] == i && b.v[7] == i;
    }
    EXPECT_TRUE(ordered);
    static_cast<decltype(h)&&>(h).join().unwrap();
}

TEST(mpsc, public_faces) {
    auto [tx, rx] = mpsc::channel<String>();
    // A clone feeds the same queue, so the two strings arrive in the order of the sends and not
    // grouped by sender.
    auto tx2 = tx.clone();
    EXPECT_TRUE(tx.send(String::from("a")).is_ok());
    EXPECT_TRUE(tx2.send(String::from("b")).is_ok());
    EXPECT_EQ(rx.recv().unwrap().as_str(), "a"_s);
    EXPECT_EQ(rx.try_recv().unwrap().as_str(), "b"_s);
    EXPECT_TRUE(rx.try_recv().error() == mpsc::TryRecvError::Empty);
    EXPECT_EQ(render("{:?} {:?}"_f, tx, rx), "Sender { .. } Receiver { .. }"_s);

    auto [stx, srx] = mpsc::sync_channel<int>(2);
    EXPECT_TRUE(stx.try_send(1).is_ok());
    EXPECT_TRUE(stx.send(2).is_ok());
    // Both slots are taken. The refused value travels back inside the error, and into_inner
    // returns it to the caller.
    auto full = stx.try_send(3);
    EXPECT_TRUE(full.is_err() && full.error().is_full());
    EXPECT_EQ(static_cast<decltype(full)&&>(full).unwrap_err().into_inner(), 3);
    EXPECT_EQ(render("{:?}"_f, stx), "SyncSender { .. }"_s);
    (void)srx;
}

TEST(mpsc, moved_from_ends_panic) {
    const Str sender = "called a method of a moved-from Sender";
    const Str receiver = "called a method of a moved-from Receiver";
    // Each case builds its own channel, and taken keeps the moved end alive. The panic therefore
    // comes from the emptied handle and not from a disconnected channel. The three sender cases
    // cover the unbounded, the buffered and the rendezvous kind.
    EXPECT_PANIC(({ auto [tx, rx] = mpsc::channel<int>(); auto taken = ::std::move(tx); (void)tx.send(1); }), sender);
    EXPECT_PANIC(({ auto [tx, rx] = mpsc::sync_channel<int>(1); auto taken = ::std::move(tx); (void)tx.try_send(1); }), sender);
    EXPECT_PANIC(({ auto [tx, rx] = mpsc::sync_channel<int>(0); auto taken = ::std::move(tx); (void)tx.clone(); }), sender);
    EXPECT_PANIC(({ auto [tx, rx] = mpsc::channel<int>(); auto taken = ::std::move(rx); (void)rx.try_recv(); }), receiver);
    EXPECT_PANIC(({ auto [tx, rx] = mpsc::channel<int>(); auto taken = ::std::move(rx); (void)rx.recv(); }), receiver);
    // The ends that took over still work.
    auto [tx, rx] = mpsc::channel<int>();
    auto tx2 = ::std::move(tx);
    auto rx2 = ::std::move(rx);
    EXPECT_TRUE(tx2.send(5).is_ok());
    EXPECT_EQ(rx2.recv().unwrap(), 5);
}

TEST(mpsc, iterators) {
    auto [tx, rx] = mpsc::channel<int>();
    for (int i = 0; i < 5; ++i) (void)tx.send(i);
    int sum = 0, n = 0;
    // try_iter stops at the first empty moment, although tx is still alive: 0 + 1 + 2 + 3 + 4
    // gives 10 from 5 values.
    for (int& v : rx.try_iter()) sum += v, ++n;
    EXPECT_EQ(n, 5);
    EXPECT_EQ(sum, 10);
    auto h = thread::spawn([tx = static_cast<mpsc::Sender<int>&&>(tx)]() mutable {
        for (int i = 0; i < 3; ++i) (void)tx.send(10);
    });
    sum = 0;
    // iter blocks between values, so it needs the sender to be moved into the thread; with a live
    // sender here the loop would never end.
    for (int& v : rx.iter()) sum += v;  // ends when the sender is gone
    EXPECT_EQ(sum, 30);
    static_cast<decltype(h)&&>(h).join().unwrap();
    auto [tx3, rx3] = mpsc::channel<Box<int>>();
    (void)tx3.send(Box<int>(4));
    { auto gone = static_cast<decltype(tx3)&&>(tx3); }
    int total = 0;
    // Takes the receiver by move. The box was queued before its sender went away and is still
    // delivered before the iteration ends.
    for (Box<int>& b : static_cast<decltype(rx3)&&>(rx3).into_iter()) {
        Box<int> mine = static_cast<Box<int>&&>(b);  // values may be moved out
        total += *mine;
    }
    EXPECT_EQ(total, 4);
}

TEST(mpsc, rendezvous) {
    auto [tx, rx] = mpsc::sync_channel<int>(0);
    // Nobody waits: try_send fails with Full and gives the value back.
    auto r = tx.try_send(5);
    EXPECT_TRUE(r.is_err() && r.error().is_full());
    EXPECT_EQ(render("{:?} / {}"_f, r.error(), r.error()), "Full(..) / sending on a full channel"_s);
    // send returns only after the receive took the value.
    AtomicUsize taken{0};
    auto h = thread::spawn([&rx = rx, &taken] {
        // Gives the main thread time to enter send first. The flag is set before recv, so a send
        // that really waited for its partner must see 1 when it returns.
        thread::sleep_ms(50);
        taken.store(1, Ordering::SeqCst);
        return rx.recv().unwrap();
    });
    EXPECT_TRUE(tx.send(7).is_ok());
    EXPECT_EQ(taken.load(Ordering::SeqCst), usize(1));
    EXPECT_EQ(static_cast<decltype(h)&&>(h).join().unwrap(), 7);
    // With a receiver waiting, try_send succeeds.
    auto w = thread::spawn([&rx = rx] { return rx.recv().unwrap(); });
    bool sent = false;
    // try_send works only while the other thread is inside recv, and that moment cannot be
    // observed from here. So it is tried again every millisecond, up to 5000 times.
    for (int i = 0; i < 5000 && !sent; ++i) {
        sent = tx.try_send(9).is_ok();
        if (!sent) thread::sleep_ms(1);
    }
    EXPECT_TRUE(sent);
    EXPECT_EQ(static_cast<decltype(w)&&>(w).join().unwrap(), 9);
}

TEST(mpsc, bounded_sends_block_when_full) {
    auto [tx, rx] = mpsc::sync_channel<int>(2);
    AtomicUsize sent{0};
    auto h = thread::spawn([&tx = tx, &sent] {
        for (int i = 0; i < 3; ++i) {
            (void)tx.send(i);
            sent.fetch_add(1, Ordering::SeqCst);
        }
    });
    // Polls until the first two sends have returned. The further 30 ms give the third send a
    // chance to return wrongly before the counter is checked.
    for (int i = 0; i < 2000 && sent.load(Ordering::SeqCst) < 2; ++i) thread::sleep_ms(1);
    thread::sleep_ms(30);
    EXPECT_EQ(sent.load(Ordering::SeqCst), usize(2));  // the third waits
    // Frees one slot, which lets the blocked third send finish; without this receive the join
    // below would never return.
    EXPECT_EQ(rx.recv().unwrap(), 0);
    static_cast<decltype(h)&&>(h).join().unwrap();
    EXPECT_EQ(sent.load(Ordering::SeqCst), usize(3));
    EXPECT_EQ(rx.recv().unwrap(), 1);
    EXPECT_EQ(rx.recv().unwrap(), 2);
}

TEST(mpsc, disconnection_of_senders) {
    for (const Flavor& f : FLAVORS) {
        auto [tx, rx] = make<int>(f);
        // Left out for the rendezvous flavor, where a send with no receiver waiting would block
        // this thread for good.
        if (f.bound != 0) {
            // Queued values outlive the senders.
            (void)tx.send(1);
            auto tx2 = tx.clone();
            { auto gone = static_cast<mpmc::Sender<int>&&>(tx); }
            EXPECT_EQ(rx.try_recv().unwrap(), 1);
            // The clone still exists, so the drained channel is empty but not disconnected. Only
            // dropping the last sender changes the answer.
            EXPECT_TRUE(rx.try_recv().error() == mpsc::TryRecvError::Empty);
            { auto gone = static_cast<mpmc::Sender<int>&&>(tx2); }
        } else {
            { auto gone = static_cast<mpmc::Sender<int>&&>(tx); }
        }
        EXPECT_TRUE(rx.try_recv().error() == mpsc::TryRecvError::Disconnected);
        EXPECT_TRUE(rx.recv().is_err());
        const Instant t0 = Instant::now();
        // The disconnection has to end the wait early: the limit of 5 s below lies far from the 10
        // s time-out, which leaves room for slow machines.
        EXPECT_TRUE(rx.recv_timeout(Duration::from_secs(10)).error() == mpsc::RecvTimeoutError::Disconnected);
        EXPECT_TRUE(t0.elapsed() < Duration::from_secs(5));
    }
}

TEST(mpsc, last_sender_wakes_blocked_receivers) {
    for (const Flavor& f : FLAVORS) {
        auto [tx, rx] = make<int>(f);
        auto h = thread::spawn([&rx = rx] { return rx.recv().is_err(); });
        // Makes it likely that recv is already asleep when the sender goes. If it is not, recv
        // still returns the error, so the test does not depend on the timing.
        thread::sleep_ms(20);
        { auto gone = static_cast<mpmc::Sender<int>&&>(tx); }
        EXPECT_TRUE(static_cast<decltype(h)&&>(h).join().unwrap());
    }
}

TEST(mpsc, receiver_gone_fails_sends_and_wakes_senders) {
    for (const Flavor& f : FLAVORS) {
        auto [tx, rx] = make<int>(f);
        if (f.bound > 0) {
            // Fill it, then block a sender on the full channel.
            for (isize i = 0; i < f.bound; ++i) (void)tx.send(int(i));
        }
        // An unbounded send never waits, so there is no blocked sender to wake in the list flavor
        // and its receiver is simply dropped.
        if (f.bound >= 0) {
            auto h = thread::spawn([&tx = tx] {
                auto r = tx.send(42);
                // Gives back the value recovered from the failed send, or -1 if the send went
                // through, which would fail the comparison with 42.
                return r.is_err() ? static_cast<decltype(r)&&>(r).unwrap_err().value : -1;
            });
            thread::sleep_ms(20);
            { auto gone = static_cast<mpmc::Receiver<int>&&>(rx); }
            EXPECT_EQ(static_cast<decltype(h)&&>(h).join().unwrap(), 42);
        } else {
            { auto gone = static_cast<mpmc::Receiver<int>&&>(rx); }
        }
        // The thread borrowed tx by reference, so the sender is still usable here. Sends made
        // after the receiver has gone fail at once and return their value.
        auto r = tx.send(5);
        ASSERT_TRUE(r.is_err());
        EXPECT_EQ(render("{:?} {}"_f, r.error(), r.error()), "SendError { .. } sending on a closed channel"_s);
        EXPECT_EQ(static_cast<decltype(r)&&>(r).unwrap_err().into_inner(), 5);
        auto t = tx.try_send(6);
        EXPECT_TRUE(t.is_err() && t.error().is_disconnected());
    }
}

TEST(mpsc, timeouts) {
    for (const Flavor& f : FLAVORS) {
        auto [tx, rx] = make<int>(f);
        const Instant t0 = Instant::now();
        auto r = rx.recv_timeout(Duration::from_millis(50));
        EXPECT_TRUE(r.is_err() && r.error() == mpsc::RecvTimeoutError::Timeout);
        EXPECT_TRUE(t0.elapsed() >= Duration::from_millis(50));
        auto d = rx.recv_deadline(Option<Instant>(Instant::now() + Duration::from_millis(10)));
        EXPECT_TRUE(d.is_err() && d.error() == mpsc::RecvTimeoutError::Timeout);
        // A value that comes in time is received.
        auto h = thread::spawn([&tx = tx] {
            thread::sleep_ms(10);
            (void)tx.send(3);
        });
        // The 10 s are only a safety margin; the value is due after about 10 ms. Receiving it
        // leaves the channel empty for the part below.
        EXPECT_EQ(rx.recv_timeout(Duration::from_secs(10)).unwrap(), 3);
        static_cast<decltype(h)&&>(h).join().unwrap();
        // Sends with a time-out on a full or partnerless channel.
        if (f.bound >= 0) {
            // Fills the channel to its bound. With a bound of 0 the loop does nothing, and the
            // send below times out for lack of a receiver.
            for (isize i = 0; i < f.bound; ++i) (void)tx.send(0);
            const Instant t1 = Instant::now();
            auto s = tx.send_timeout(8, Duration::from_millis(30));
            EXPECT_TRUE(s.is_err() && s.error().is_timeout());
            EXPECT_TRUE(t1.elapsed() >= Duration::from_millis(30));
            EXPECT_EQ(render("{:?} / {}"_f, s.error(), s.error()), "Timeout(..) / timed out waiting on send operation"_s);
            EXPECT_EQ(static_cast<decltype(s)&&>(s).unwrap_err().into_inner(), 8);
        }
        // Zero duration: at once.
        EXPECT_TRUE(rx.recv_timeout(Duration::ZERO).is_ok() == (f.bound > 0));
    }
}

TEST(mpsc, error_texts) {
    EXPECT_EQ(render("{} | {:?}"_f, mpsc::RecvError{}, mpsc::RecvError{}), "receiving on a closed channel | RecvError"_s);
    EXPECT_EQ(render("{} | {:?}"_f, mpsc::TryRecvError::Empty, mpsc::TryRecvError::Empty),
              "receiving on an empty channel | Empty"_s);
    EXPECT_EQ(render("{} | {:?}"_f, mpsc::TryRecvError::Disconnected, mpsc::TryRecvError::Disconnected),
              "receiving on a closed channel | Disconnected"_s);
    EXPECT_EQ(render("{} | {:?}"_f, mpsc::RecvTimeoutError::Timeout, mpsc::RecvTimeoutError::Timeout),
              "timed out waiting on channel | Timeout"_s);
    EXPECT_EQ(render("{} | {:?}"_f, mpsc::RecvTimeoutError::Disconnected, mpsc::RecvTimeoutError::Disconnected),
              "channel is empty and sending half is closed | Disconnected"_s);
    auto d = mpsc::TrySendError<int>::Disconnected(1);
    EXPECT_EQ(render("{} | {:?}"_f, d, d), "sending on a closed channel | Disconnected(..)"_s);
    auto t = mpsc::SendTimeoutError<int>::Disconnected(1);
    EXPECT_EQ(render("{} | {:?}"_f, t, t), "sending on a closed channel | Disconnected(..)"_s);
    // The text has 29 characters, so a width of 30 aligned to the right puts one space in front.
    // This shows that the error's text form honours width and alignment.
    EXPECT_EQ(render("{:>30}|"_f, mpsc::RecvError{}), " receiving on a closed channel|"_s);
    // A RecvError converts to Disconnected, since a blocking receive fails for no other reason.
    const mpsc::TryRecvError e = mpsc::RecvError{};
    EXPECT_TRUE(e == mpsc::TryRecvError::Disconnected);
}

TEST(mpsc, values_dropped_exactly_once) {
    for (const Flavor& f : FLAVORS) {
        // Starts the count afresh for each flavor, because the drops of the previous one are still
        // in it.
        DROPS.store(0, Ordering::Relaxed);
        {
            auto [tx, rx] = make<Counted>(f);
            const usize queued = f.bound < 0 ? 100 : usize(f.bound);
            // try_send never blocks, and the loop sends only as many values as fit: 100 for the
            // list, the bound for the arrays, none for the rendezvous flavor.
            for (usize i = 0; i < queued; ++i) (void)tx.try_send(Counted(i));
            EXPECT_EQ(LIVE.load(Ordering::Relaxed), isize(queued));
            (void)rx.try_recv();  // one received and dropped here
            // The receiver goes: the queued values go with it, at once.
            { auto gone = static_cast<mpmc::Receiver<Counted>&&>(rx); }
            EXPECT_EQ(LIVE.load(Ordering::Relaxed), isize(0));
            // A value sent now comes back to its sender.
            auto r = tx.send(Counted(7));
            EXPECT_TRUE(r.is_err());
            // The failed send did not destroy its value; it lives inside r until the block ends.
            EXPECT_EQ(LIVE.load(Ordering::Relaxed), isize(1));
        }
        EXPECT_EQ(LIVE.load(Ordering::Relaxed), isize(0));
        const usize sent = f.bound < 0 ? 100 : usize(f.bound);
        // Every queued value is dropped once, plus the one that came back: 101 for the list, 2 for
        // array1, 65 for array64 and 1 for the rendezvous flavor. A double drop or a leak would
        // change the number.
        EXPECT_EQ(DROPS.load(Ordering::Relaxed), sent + 1);
        // Senders gone first: queued values are freed with the channel.
        {
            auto [tx, rx] = make<Counted>(f);
            // Skipped for the rendezvous flavor, where this send would wait for a receiver that
            // never comes.
            if (f.bound != 0) (void)tx.send(Counted(1));
            { auto gone = static_cast<mpmc::Sender<Counted>&&>(tx); }
        }
        EXPECT_EQ(LIVE.load(Ordering::Relaxed), isize(0));
    }
}

namespace {

// Producers send 1..=per each; consumers add up what they receive. Every
// value counted once: the sums and counts must match exactly. Values carry
// a destructor so that a lost or doubled one also shows in LIVE.
struct StressResult {
    u64 sum;
    // Catches errors that cancel out in the sum: losing 3 while receiving 1 and 2 twice keeps the
    // sum but adds one to the count.
    u64 count;
};
// Runs one shape of producers and consumers to its end and returns the totals. The channel is
// destroyed on return, so the caller can then expect LIVE to be zero.
StressResult stress(const Flavor& f, usize producers, usize consumers, u64 per) {
    auto [tx, rx] = make<Counted>(f);
    AtomicUsize sum{0}, count{0};
    {
        Vec<thread::JoinHandle<Unit>> hs;
        for (usize p = 0; p < producers; ++p)
            hs.push(thread::spawn([tx = tx.clone(), per]() mutable {
                for (u64 i = 1; i <= per; ++i) (void)tx.send(Counted(i));
            }));
        { auto gone = static_cast<mpmc::Sender<Counted>&&>(tx); }
        // The original sender had to be dropped before this point. Consumers stop only when the
        // last sender is gone, so one kept here would make the joins below wait for ever.
        for (usize c = 0; c < consumers; ++c)
            hs.push(thread::spawn([rx = rx.clone(), &sum, &count]() mutable {
                // Totals are kept locally and added to the shared counters once, so the consumers
                // do not contend on them for each value.
                u64 s = 0, n = 0;
                for (;;) {
                    auto r = rx.recv(); 
                    // An error means disconnected and drained, so values still queued when the
                    // last producer ends are counted first.
                    if (r.is_err()) break;
                    s += r.value().v;
                    ++n;
                }
                sum.fetch_add(s, Ordering::Relaxed);
                count.fetch_add(n, Ordering::Relaxed);
            }));
        // Joined only after all threads have started, since producers on a bounded channel need
        // the consumers to make room. The joins also order the relaxed additions before the loads
        // below.
        for (auto& h : hs) static_cast<thread::JoinHandle<Unit>&&>(h).join().unwrap();
    }
    return {sum.load(Ordering::Relaxed), count.load(Ordering::Relaxed)};
}

// The cpus argument only appears in the failure text; the processors themselves are chosen by
// stress_on.
void stress_all(usize cpus) {
    const u64 per = under_valgrind() ? 300 : 20000;
    const usize shapes[][2] = {{1, 1}, {4, 1}, {4, 3}, {8, 8}};
    for (const Flavor& f : FLAVORS) {
        for (auto& shape : shapes) {
            // The rendezvous flavor hands over one value per switch: fewer.
            const u64 n = f.bound == 0 ? per / 10 : per;
            StressResult r = stress(f, shape[0], shape[1], n);
            // Each producer sends 1 to n, which adds up to n * (n + 1) / 2. With 4 producers and n
            // = 20000 that is 800040000.
            const u64 want = u64(shape[0]) * n * (n + 1) / 2;
            if (r.sum != want || r.count != u64(shape[0]) * n || LIVE.load(Ordering::Relaxed) != 0) {
                // Reports and carries on, so one run shows every flavor and shape that fails.
                report_failure(__FILE__, __LINE__,
                               core::fmt::format_args("{} {}x{} on {} cpus: sum {} (want {}), count {}"_f, f.name, shape[0],
                                                      shape[1], cpus, r.sum, want, r.count)
                                   .get());
            }
        }
    }
}

// Runs the stress on the first `cpus` processors of the mask, in a child.
void stress_on(usize cpus) {
    auto child = run_in_child([cpus] {
        cpu_set_t all, mine;
        // Starts from the mask the process was given, so only processors it may use are picked.
        // The child keeps the change of affinity away from the other tests.
        sched_getaffinity(0, sizeof all, &all);
        CPU_ZERO(&mine);
        usize n = 0;
        // Stops after cpus processors or at the end of the mask. With four allowed processors, a
        // request for 15 gives n = 4, and the stress runs and reports with that number.
        for (int i = 0; i < CPU_SETSIZE && n < cpus; ++i)
            if (CPU_ISSET(i, &all)) CPU_SET(i, &mine), ++n;
        // Must come before the stress starts its threads, because new threads inherit the mask of
        // the thread that creates them.
        sched_setaffinity(0, sizeof mine, &mine);
        stress_all(n);
        ::_exit(current_failed() ? 1 : 0);
    });
    EXPECT_EQ(child.exit_code, 0);
    // The child's output was captured, so it is passed on here to show what failed.
    if (child.exit_code != 0) quor::print("{}"_f, child.stdout_text);
}

}  // namespace

TEST(mpsc, stress_two_cpus) { stress_on(2); }
TEST(mpsc, stress_fifteen_cpus) { stress_on(15); }

TEST(mpsc, engine_text_forms) {
    namespace sel = mpmc::select;
    EXPECT_EQ(render("{:?} {:?} {:?} {:?}"_f, sel::Selected::Waiting(), sel::Selected::Aborted(), sel::Selected::Disconnected(),
                     sel::Selected::from_usize(16)),
              "Waiting Aborted Disconnected Operation(16)"_s);
    // A default token has null pointers and zero counters in the part of each flavor, so its text
    // is fixed.
    sel::Token t;
    EXPECT_EQ(render("{:?}"_f, t),
              "Token { array: ArrayToken { slot: 0x0, stamp: 0 }, list: ListToken { block: 0x0, offset: 0 }, zero: 0x0 }"_s);
    auto cx = mpmc::context::Context::new_();
    // Compares only the start of the text, because the thread_id value that follows is not fixed.
    // The expected name and id require this test to run on the main thread.
    EXPECT_TRUE(contains(render("{:?}"_f, cx), "Context { inner: Inner { select: Waiting, packet: 0x0, thread: Thread { id: ThreadId(1), name: Some(\"main\"), .. }, thread_id: "_s));
}

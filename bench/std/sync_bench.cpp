// Locks and one-time initialisation: uncontended lock+unlock, contended
// increments from 2, 4 and 8 threads, a read-mostly reader-writer lock with
// 8 threads, a condition-variable ping-pong between two threads, and the
// completed Once / OnceLock path. Quor's locks against the C library's
// pthread primitives (musl in the libquor build, glibc in the peer build)
// and Abseil's Mutex/CondVar/call_once.
//
// Threaded cases time a whole batch: the threads share the batch's
// operations and ns/op is the batch time divided by them, so a lower figure
// is a higher throughput. The digest records that no increment was lost.
#include "bench.hpp"

#include <pthread.h>

#if defined(QUOR_BENCH_QUOR)
#include <quor/std/sync.hpp>
#else
#include <absl/base/call_once.h>
#include <absl/synchronization/mutex.h>
#endif

namespace {

using bench::u64;

// ---- lock adaptors: lock(), unlock(), and the counter they guard -------

struct PthreadMutex {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    // A plain integer, not an atomic: every increment must happen with m held, or updates from
    // several threads could be lost.
    u64 value = 0;
    void add() {
        pthread_mutex_lock(&m);
        ++value;
        pthread_mutex_unlock(&m);
    }
};

// add() takes the lock exclusively. get() takes it shared and copies the value before unlocking,
// so readers can overlap one another but never a writer.
struct PthreadRwLock {
    pthread_rwlock_t l = PTHREAD_RWLOCK_INITIALIZER;
    u64 value = 0;
    void add() {
        pthread_rwlock_wrlock(&l);
        ++value;
        pthread_rwlock_unlock(&l);
    }
    u64 get() {
        pthread_rwlock_rdlock(&l);
        u64 v = value;
        pthread_rwlock_unlock(&l);
        return v;
    }
};

#if defined(QUOR_BENCH_QUOR)
// The counter lives inside the mutex and is reached through the result of lock(). That temporary
// lasts until the end of the full expression, so the lock covers the whole read-modify-write in
// add() and the copy in total().
struct QuorMutex {
    quor::std::sync::Mutex<u64> m{0};
    void add() { *m.lock().unwrap() += 1; }
    u64 total() { return *m.lock().unwrap(); }
};
// As in QuorMutex, the temporary guard covers the whole expression: exclusive access through
// write() for the increment, shared access through read() for the copy.
struct QuorRwLock {
    quor::std::sync::RwLock<u64> l{0};
    void add() { *l.write().unwrap() += 1; }
    u64 get() { return *l.read().unwrap(); }
};
#else
struct AbslMutex {
    absl::Mutex m;
    u64 value = 0;
    void add() {
        m.Lock();
        ++value;
        m.Unlock();
    }
};
// The same absl::Mutex type as in AbslMutex, used here in its reader and writer modes.
struct AbslRwLock {
    absl::Mutex m;
    u64 value = 0;
    void add() {
        m.WriterLock();
        ++value;
        m.WriterUnlock();
    }
    u64 get() {
        m.ReaderLock();
        u64 v = value;
        m.ReaderUnlock();
        return v;
    }
};
#endif

// Reads the counter through total() where the adaptor has one, otherwise straight from value. The
// second path takes no lock, so call this only while no thread is incrementing; contended() does
// so before the threads start and after they are joined.
template <class L>
u64 total_of(L& l) {
    if constexpr (requires { l.total(); })
        return l.total();
    else
        return l.value;
}

// ---- running a batch on several threads ---------------------------------

template <class Work>
void on_threads(int threads, Work& work) {
    // Both arrays have eight slots, so threads must not exceed 8.
    pthread_t ids[8];
    struct Arg {
        Work* w;
        int index;
    } args[8];
    for (int t = 0; t < threads; ++t) {
        // Each thread gets its own slot. Passing the address of one shared variable would let the
        // loop change the index before a new thread had read it.
        args[t] = {&work, t};
        pthread_create(
            &ids[t], nullptr,
            [](void* p) -> void* {
                Arg* a = static_cast<Arg*>(p);
                (*a->w)(a->index);
                return nullptr;
            },
            &args[t]);
    }
    // The joins keep args and the caller's work object alive for as long as the threads use them.
    // They also order the threads' writes before whatever the caller reads next, such as a plain
    // counter.
    for (int t = 0; t < threads; ++t) pthread_join(ids[t], nullptr);
}

template <class L>
void uncontended(bench::State& s) {
    // One lock exists per adaptor type L, and it stays alive across calls.
    static L lock;
    s.measure([&](u64) { lock.add(); });
    s.set_checksum(1);
}

// s.arg() threads share the batch's increments.
template <class L>
void contended(bench::State& s) {
    const int threads = s.arg();
    // The lock is shared by all cases with the same L, such as the 2, 4 and 8 thread runs, so its
    // counter carries over from one to the next. That is why the starting total is taken and
    // subtracted below.
    static L* lock = new L;
    const u64 before = total_of(*lock);
    u64 n = 0;
    s.measure([&](u64 i) {
        // The whole batch runs at index 0 and the other indices return at once; the threads
        // perform all n operations between them.
        if (i != 0) return;
        n = s.iterations();
        auto work = [&](int t) {
            // The first n % threads threads take one extra operation, so the shares add up to
            // exactly n: n = 10 over 4 threads gives 3, 3, 2 and 2.
            u64 mine = n / threads + (u64(t) < n % threads ? 1 : 0);
            for (u64 k = 0; k < mine; ++k) lock->add();
        };
        on_threads(threads, work);
    });
    // The digest is 1 when the counter grew by exactly n and 0 otherwise, which makes it
    // independent of the iteration count.
    s.set_checksum(total_of(*lock) - before == n);
}

// 8 threads; one operation in 64 writes, the rest read.
template <class L>
void read_mostly(bench::State& s) {
    static L* lock = new L;
    u64 n = 0, sum = 0;
    s.measure([&](u64 i) {
        if (i != 0) return;
        n = s.iterations();
        auto work = [&](int t) {
            u64 mine = n / 8 + (u64(t) < n % 8 ? 1 : 0), local = 0;
            for (u64 k = 0; k < mine; ++k) {
                // The write falls on k = 0, 64, 128 and so on in each thread. With n = 1000, each
                // thread has 125 operations and writes at k = 0 and k = 64.
                if ((k & 63) == 0)
                    lock->add();
                else
                    local += lock->get();
            }
            // Each thread sums locally and publishes once, so the shared sum adds no contention
            // inside the loop. Relaxed order is enough because the joins in on_threads order these
            // additions before sum is read.
            __atomic_fetch_add(&sum, local, __ATOMIC_RELAXED);
        };
        on_threads(8, work);
    });
    // Using the sum keeps the values read from being treated as unused, which could let the
    // compiler drop work from the readers.
    bench::keep(sum);
    s.set_checksum(1);
}

// ---- condition-variable ping-pong ---------------------------------------

// Two threads hand a turn back and forth; one operation is one round trip.
struct PthreadPingPong {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
    u64 turn = 0;
    // Blocks until turn equals mine, then sets it to next and wakes the other thread. The
    // condition is tested in a loop because pthread_cond_wait may return without a signal. One
    // signal is enough, since at most one other thread can be waiting.
    void wait_for_then_pass(u64 mine, u64 next) {
        pthread_mutex_lock(&m);
        while (turn != mine) pthread_cond_wait(&cv, &m);
        turn = next;
        pthread_cond_signal(&cv);
        pthread_mutex_unlock(&m);
    }
};
#if defined(QUOR_BENCH_QUOR)
struct QuorPingPong {
    quor::std::sync::Mutex<u64> m{0};
    quor::std::sync::Condvar cv;
    void wait_for_then_pass(u64 mine, u64 next) {
        auto g = m.lock().unwrap();
        // The predicate is the condition to keep waiting, the opposite of the turn having arrived.
        // The guard is moved into the wait and the returned one replaces it, so the lock is held
        // again when the turn is written.
        g = cv.wait_while(static_cast<decltype(g)&&>(g), [&](u64& turn) { return turn != mine; }).unwrap();
        *g = next;
        cv.notify_one();
    }
};
#else
struct AbslPingPong {
    absl::Mutex m;
    absl::CondVar cv;
    u64 turn = 0;
    void wait_for_then_pass(u64 mine, u64 next) {
        // The scoped lock is released at the end of the function, after the signal; Wait releases
        // the mutex while blocked and holds it again on return.
        absl::MutexLock l(&m);
        while (turn != mine) cv.Wait(&m);
        turn = next;
        cv.Signal();
    }
};
#endif

template <class P>
void ping_pong(bench::State& s) {
    // A fresh object per call starts at turn 0, which thread 0 waits for first. A leftover turn
    // would leave both threads waiting forever.
    P p;
    u64 n = 0;
    s.measure([&](u64 i) {
        if (i != 0) return;
        n = s.iterations();
        auto work = [&](int t) {
            // Turns 2k go to thread 0, 2k+1 to thread 1.
            for (u64 k = 0; k < n; ++k) {
                // For n = 2, thread 0 takes turns 0 and 2 and thread 1 takes 1 and 3. Each passes
                // on mine + 1, so the turn only ever grows and no two steps share a number.
                u64 mine = 2 * k + u64(t);
                p.wait_for_then_pass(mine, mine + 1);
            }
        };
        on_threads(2, work);
    });
    s.set_checksum(1);
}

// ---- completed one-time initialisation ----------------------------------

u64 g_init_runs = 0;
void count_init() { ++g_init_runs; }

void pthread_once_done(bench::State& s) {
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    // Runs the initialiser before timing, so the measured calls only meet the already completed
    // state.
    pthread_once(&once, count_init);
    s.measure([&](u64) {
        pthread_once(&once, count_init);
        bench::clobber();
    });
    s.set_checksum(1);
}

// A function-local static: the compiler's own guard check.
[[gnu::noinline]] u64 local_static_value() {
    // The increment runs on the first call only; later calls check the guard and return the stored
    // value. Being noinline, the function keeps that check inside each measured call instead of
    // letting it be moved out of the loop.
    static u64 v = ++g_init_runs;
    return v;
}
void local_static_get(bench::State& s) {
    s.measure([&](u64) { bench::keep(local_static_value()); });
    s.set_checksum(1);
}

#if defined(QUOR_BENCH_QUOR)
void quor_once_done(bench::State& s) {
    static quor::std::sync::Once once;
    // As in pthread_once_done, the first call is made ahead of the measurement, leaving only the
    // completed path to time.
    once.call_once(count_init);
    s.measure([&](u64) {
        once.call_once(count_init);
        bench::clobber();
    });
    s.set_checksum(1);
}
// At namespace scope: a function-local static with a destructor would add
// the compiler's guard check in front of the cell's own.
constinit quor::std::sync::OnceLock<u64> g_cell;
// The closure runs only if the cell is still empty; after that the stored value is returned. It is
// noinline like local_static_value, so both cases pay for a call.
[[gnu::noinline]] u64 quor_once_lock_value() {
    return g_cell.get_or_init([] { return ++g_init_runs; });
}
void quor_once_lock_get(bench::State& s) {
    s.measure([&](u64) { bench::keep(quor_once_lock_value()); });
    s.set_checksum(1);
}
// The peer list is defined as empty here, and the other branch does the reverse, so the array
// below can name both macros in either build.
#define QUOR_CASES                                                                         \
    {"sync/mutex/uncontended", "quor", uncontended<QuorMutex>},                            \
    {"sync/mutex/contended/2", "quor", contended<QuorMutex>, 2},                           \
    {"sync/mutex/contended/4", "quor", contended<QuorMutex>, 4},                           \
    {"sync/mutex/contended/8", "quor", contended<QuorMutex>, 8},                           \
    {"sync/rwlock/read_mostly/8", "quor", read_mostly<QuorRwLock>},                        \
    {"sync/condvar/ping_pong", "quor", ping_pong<QuorPingPong>},                           \
    {"sync/once/completed", "quor", quor_once_done},                                       \
    {"sync/once_lock/get", "quor", quor_once_lock_get},
#define PEER_CASES
#else
void absl_once_done(bench::State& s) {
    static absl::once_flag once;
    absl::call_once(once, count_init);
    s.measure([&](u64) {
        absl::call_once(once, count_init);
        bench::clobber();
    });
    s.set_checksum(1);
}
#define QUOR_CASES
#define PEER_CASES                                                                         \
    {"sync/mutex/uncontended", "absl::Mutex", uncontended<AbslMutex>},                     \
    {"sync/mutex/contended/2", "absl::Mutex", contended<AbslMutex>, 2},                    \
    {"sync/mutex/contended/4", "absl::Mutex", contended<AbslMutex>, 4},                    \
    {"sync/mutex/contended/8", "absl::Mutex", contended<AbslMutex>, 8},                    \
    {"sync/rwlock/read_mostly/8", "absl::Mutex", read_mostly<AbslRwLock>},                 \
    {"sync/condvar/ping_pong", "absl::CondVar", ping_pong<AbslPingPong>},                  \
    {"sync/once/completed", "absl::call_once", absl_once_done},
#endif

// The pthread and local static rows are registered in both builds, so each C library's primitives
// are measured under the same case names.
bench::Registrar regs[] = {
    QUOR_CASES
    PEER_CASES
    {"sync/mutex/uncontended", "pthread", uncontended<PthreadMutex>},
    {"sync/mutex/contended/2", "pthread", contended<PthreadMutex>, 2},
    {"sync/mutex/contended/4", "pthread", contended<PthreadMutex>, 4},
    {"sync/mutex/contended/8", "pthread", contended<PthreadMutex>, 8},
    {"sync/rwlock/read_mostly/8", "pthread", read_mostly<PthreadRwLock>},
    {"sync/condvar/ping_pong", "pthread", ping_pong<PthreadPingPong>},
    {"sync/once/completed", "pthread_once", pthread_once_done},
    {"sync/once_lock/get", "local static", local_static_get},
};

}  // namespace

BENCH_MAIN()

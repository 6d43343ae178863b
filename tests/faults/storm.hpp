// A signal storm for the fault tests: a thread sends SIGUSR1 (handler
// installed without SA_RESTART, so every blocking call it lands in ends
// with EINTR) to each enrolled thread every 100 microseconds.
//
//   Storm storm;                 // starts the sender
//   storm.enroll();              // this thread is now interrupted too
//   ...
//   EXPECT_TRUE(storm.hits() > 0);
#pragma once

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <quor/core/primitives.hpp>

namespace quor::test {

class Storm {
   public:
    static constexpr int SIGNAL = SIGUSR1;
    static constexpr int MAX_THREADS = 64;

    explicit Storm(long interval_ns = 100000) : interval_ns_(interval_ns) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = &on_signal;
        sa.sa_flags = 0;  // no SA_RESTART: interrupted calls fail with EINTR
        sigemptyset(&sa.sa_mask);
        sigaction(SIGNAL, &sa, &old_);
        pthread_create(&sender_, nullptr, &run, this);
    }
    Storm(const Storm&) = delete;
    ~Storm() {
        __atomic_store_n(&stop_, true, __ATOMIC_RELEASE);
        pthread_join(sender_, nullptr);
        sigaction(SIGNAL, &old_, nullptr);
    }

    /// Makes the calling thread a target until it calls leave() (before it
    /// ends: a thread id may be reused).
    void enroll() {
        pid_t me = static_cast<pid_t>(syscall(SYS_gettid));
        for (int i = 0; i < MAX_THREADS; ++i) {
            pid_t free_slot = 0;
            if (__atomic_compare_exchange_n(&tids_[i], &free_slot, me, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
                return;
        }
    }
    void leave() {
        pid_t me = static_cast<pid_t>(syscall(SYS_gettid));
        for (int i = 0; i < MAX_THREADS; ++i) {
            pid_t mine = me;
            if (__atomic_compare_exchange_n(&tids_[i], &mine, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) break;
        }
        // A signal already on its way must land while the handler is still
        // ours; wait out one interval.
        struct timespec ts = {0, 2 * interval_ns_};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
    /// Signals handled so far (by any thread).
    static u64 hits() { return __atomic_load_n(&hits_, __ATOMIC_RELAXED); }

   private:
    static void on_signal(int) { __atomic_fetch_add(&hits_, 1, __ATOMIC_RELAXED); }
    static void* run(void* p) {
        Storm* s = static_cast<Storm*>(p);
        const pid_t pid = getpid();
        while (!__atomic_load_n(&s->stop_, __ATOMIC_ACQUIRE)) {
            for (int i = 0; i < MAX_THREADS; ++i) {
                pid_t t = __atomic_load_n(&s->tids_[i], __ATOMIC_ACQUIRE);
                if (t != 0) syscall(SYS_tgkill, pid, t, SIGNAL);
            }
            struct timespec ts = {0, s->interval_ns_};
            nanosleep(&ts, nullptr);
        }
        return nullptr;
    }

    long interval_ns_;
    pthread_t sender_;
    struct sigaction old_;
    bool stop_ = false;
    pid_t tids_[MAX_THREADS] = {};
    static inline u64 hits_ = 0;
};

/// Enrolls the calling thread in `storm` for the scope.
class StormTarget {
   public:
    explicit StormTarget(Storm& s) : s_(s) { s_.enroll(); }
    StormTarget(const StormTarget&) = delete;
    ~StormTarget() { s_.leave(); }

   private:
    Storm& s_;
};

}  // namespace quor::test

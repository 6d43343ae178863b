// Raw POSIX threads for the synchronisation tests, with each body run
// inside a panic boundary (a panic must not unwind into the C library's
// thread start).
#pragma once

#include <pthread.h>
#include <time.h>

#include <quor/std/panic.hpp>

namespace quor::test {

/// One thread running `f`; joined by join() or the destructor.
template <class F>
class Thread {
   public:
    explicit Thread(F f) : f_(static_cast<F&&>(f)) {
        pthread_create(
            &id_, nullptr,
            [](void* p) -> void* {
                Thread* t = static_cast<Thread*>(p);
                t->panicked_ = quor::std::panic::catch_unwind([t] { t->f_(); }).is_err();
                return nullptr;
            },
            this);
    }
    Thread(const Thread&) = delete;
    ~Thread() { join(); }
    /// Waits for the thread; true when its body panicked.
    bool join() {
        if (!joined_) {
            pthread_join(id_, nullptr);
            joined_ = true;
        }
        return panicked_;
    }

   private:
    F f_;
    pthread_t id_;
    bool joined_ = false;
    bool panicked_ = false;
};

/// Sleeps for `ms` milliseconds.
inline void sleep_ms(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&ts, nullptr);
}

/// Polls `done()` every 100 microseconds for at most five seconds.
template <class Done>
bool eventually(Done done) {
    for (int i = 0; i < 50000; ++i) {
        if (done()) return true;
        struct timespec ts = {0, 100000};
        nanosleep(&ts, nullptr);
    }
    return done();
}

}  // namespace quor::test

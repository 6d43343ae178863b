// park and park_timeout over the calling thread's parker.
#include <quor/std/thread/park.hpp>

#include <quor/std/rt.hpp>

namespace quor::std::thread {

using sys_common::thread_parking::futex::Parker;

namespace {

// A plain per-thread word (no destructor), so parking works at any point
// of a thread's life, including while its other thread-locals are
// destroyed.
constinit thread_local Parker PARKER;

// A panic must not leave a parking call half done: whoever waits on this
// thread would never learn of it.
class PanicGuard {
   public:
    PanicGuard() = default;
    PanicGuard(const PanicGuard&) = delete;
    ~PanicGuard() {
        if (armed_) rt::rtabort("an irrecoverable error occurred while synchronizing threads"_f);
    }
    void disarm() { armed_ = false; }

   private:
    bool armed_ = true;
};

}  // namespace

Parker& current_parker() { return PARKER; }

void park() {
    PanicGuard guard;
    current_parker().park();
    guard.disarm();
}

void park_timeout(Duration timeout) {
    PanicGuard guard;
    current_parker().park_timeout(timeout);
    guard.disarm();
}

void park_timeout_ms(u32 ms) { park_timeout(Duration(u64(ms / 1000), (ms % 1000) * 1000000)); }

}  // namespace quor::std::thread

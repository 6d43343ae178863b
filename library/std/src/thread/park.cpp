// park and park_timeout over the parker of the calling thread's handle.
#include <quor/std/thread/park.hpp>

#include <quor/std/rt.hpp>
#include <quor/std/thread/mod.hpp>

namespace quor::std::thread {

using sys_common::thread_parking::futex::Parker;

namespace {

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

// The record of the thread holds its handle, so the parker lives as long
// as the thread's local data.
Parker& current_parker() { return current().parker(); }

void park() {
    PanicGuard guard;
    // The handle keeps the parker alive while we sleep on it.
    const Thread me = current();
    me.parker().park();
    guard.disarm();
}

void park_timeout(Duration timeout) {
    PanicGuard guard;
    const Thread me = current();
    me.parker().park_timeout(timeout);
    guard.disarm();
}

void park_timeout_ms(u32 ms) { park_timeout(Duration(u64(ms / 1000), (ms % 1000) * 1000000)); }

}  // namespace quor::std::thread

// The platform half of threads: POSIX threads of the C library, the name
// the kernel shows for a thread, sleeping, yielding, and how many threads
// can usefully run at once (the affinity mask and the control-group CPU
// quota).
#pragma once

#include <pthread.h>

#include <quor/core/ffi/c_str.hpp>
#include <quor/core/num.hpp>
#include <quor/core/slice.hpp>
#include <quor/core/time.hpp>
#include <quor/std/io/error.hpp>

namespace quor::std::sys::unix::thread {

/// The default stack of a spawned thread: 2 MiB.
inline constexpr usize DEFAULT_MIN_STACK_SIZE = 2 * 1024 * 1024;
/// The C library's smallest stack (musl's PTHREAD_STACK_MIN).
inline constexpr usize PTHREAD_STACK_MIN_ = 2048;

/// The owned main function of a new thread: a heap object with two entry
/// points. `call` runs it once and frees it; `drop` frees it unrun (when
/// the thread could not be created). Exactly one of them is called.
class Main {
   public:
    using CallFn = void (*)(void* self);
    Main(void* data, CallFn call, CallFn drop) : data_(data), call_(call), drop_(drop) {}
    /// Boxes `f` (any callable taking nothing, moved in).
    template <class F>
    static Main boxed(F f);

    Main(Main&& o) noexcept : data_(o.data_), call_(o.call_), drop_(o.drop_) { o.data_ = nullptr; }
    Main(const Main&) = delete;
    Main& operator=(const Main&) = delete;
    Main& operator=(Main&&) = delete;
    ~Main() {
        if (data_) drop_(data_);
    }
    /// Runs the function and frees it.
    void call_once() && {
        void* d = data_;
        data_ = nullptr;
        call_(d);
    }

   private:
    void* data_;
    CallFn call_;
    CallFn drop_;
};

/// An OS thread started by the library. Dropping it detaches the thread.
class Thread {
   public:
    /// Starts a thread with a stack of `stack` bytes (at least the C
    /// library's minimum, rounded up to whole pages if the C library asks)
    /// that installs its alternate signal stack and runs `main`. On
    /// failure `main` is dropped and the C library's error returned.
    QUOR_API static io::Result<Thread> new_(usize stack, Main main);

    Thread(Thread&& o) noexcept : id_(o.id_), owned_(o.owned_) { o.owned_ = false; }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    Thread& operator=(Thread&&) = delete;
    QUOR_API ~Thread();

    /// Names the calling thread for the kernel: the first 15 bytes of
    /// `name` (the kernel's limit; longer names are cut, bytes not
    /// characters). Failure is ignored.
    QUOR_API static void set_name(core::ffi::CStr name);
    /// Sleeps the whole duration, resuming after signal handlers.
    QUOR_API static void sleep(Duration d);
    /// Offers the processor to other threads (sched_yield; result ignored).
    QUOR_API static void yield_now();

    /// Waits for the thread to end; panics "failed to join thread: " and
    /// the error when the C library refuses.
    QUOR_API void join() &&;
    pthread_t id() const { return id_; }
    /// Gives up the handle without detaching.
    pthread_t into_id() && {
        owned_ = false;
        return id_;
    }

   private:
    explicit Thread(pthread_t id) : id_(id), owned_(true) {}
    pthread_t id_;
    bool owned_;
};

/// How many threads can run at once: the processors of the affinity mask,
/// capped by the control-group CPU quota.
QUOR_API io::Result<core::num::NonZeroUsize> available_parallelism();

/// The control-group CPU quota in whole processors (rounded down), or
/// usize::MAX when there is none or it cannot be read.
namespace cgroups {
/// Reads /proc/self/cgroup, /proc/self/mountinfo and the cgroup files.
QUOR_API usize quota();
/// The same with every absolute path read below `root` (a directory
/// holding proc/self/... and sys/fs/cgroup/...): for tests with fixture
/// trees. An empty root is the real system.
QUOR_API usize quota_in(Bytes root);
}  // namespace cgroups

template <class F>
Main Main::boxed(F f) {
    struct Cell {
        F f;
    };
    auto* cell = static_cast<Cell*>(static_cast<void*>(::quor::alloc::alloc::exchange_malloc(sizeof(Cell), alignof(Cell))));
    ::new (static_cast<void*>(cell)) Cell{static_cast<F&&>(f)};
    return Main(
        cell,
        [](void* p) {
            auto* c = static_cast<Cell*>(p);
            // The cell goes even if the function unwinds.
            struct Free {
                Cell* c;
                ~Free() {
                    c->~Cell();
                    __quor_dealloc(reinterpret_cast<u8*>(c), sizeof(Cell), alignof(Cell));
                }
            } free_{c};
            static_cast<F&&>(c->f)();
        },
        [](void* p) {
            auto* c = static_cast<Cell*>(p);
            c->~Cell();
            __quor_dealloc(reinterpret_cast<u8*>(c), sizeof(Cell), alignof(Cell));
        });
}

}  // namespace quor::std::sys::unix::thread

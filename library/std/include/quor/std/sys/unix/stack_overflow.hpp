// The stack-overflow guard: a SIGSEGV/SIGBUS handler, run on a per-thread
// alternate signal stack, that turns a fault in the thread's stack guard
// page into the message
//
//   thread '{name}' has overflowed its stack
//   fatal runtime error: stack overflow
//
// and SIGABRT, instead of a bare crash. Any other fault gets the default
// action back and dies of its signal as usual (a core dump where enabled).
//
// Life cycle: `init` once at start-up on the main thread (it owns the main
// thread's alternate stack, freed by `cleanup`); every spawned thread holds
// a `Handler` from its start until its closure returns, and records its
// guard range and name with `record_current_thread`.
//
// The main thread has no recorded guard range: musl reports only the
// current, not the largest, size of the main stack, so the guard's place is
// unknown. Its overflow dies of SIGSEGV without the message.
#pragma once

#include <quor/core/option.hpp>
#include <quor/core/str.hpp>

namespace quor::std::sys::unix::thread::guard {

/// A half-open address range [start, end): a thread's stack guard.
struct Guard {
    usize start;
    usize end;

    constexpr bool contains(usize addr) const { return start <= addr && addr < end; }
    constexpr bool operator==(const Guard&) const = default;
};

/// The guard range of the calling thread: the guard size the C library
/// reports (one page when it reports 0), just below the lowest stack
/// address. None when the thread's attributes cannot be read.
QUOR_API Option<Guard> current();

}  // namespace quor::std::sys::unix::thread::guard

namespace quor::std::sys::unix::stack_overflow {

/// Installs the handler for SIGSEGV and for SIGBUS, each only where the
/// signal still has its default action, and gives the calling (main)
/// thread an alternate signal stack if a handler was installed. Records
/// the page size, and names the calling thread "main" for the message.
/// Call once, before other threads exist.
QUOR_API void init();

/// Removes and unmaps the main thread's alternate stack, if init made one.
QUOR_API void cleanup();

/// A thread's alternate signal stack, made when the library owns the
/// signal handlers and the thread has none yet; removed and unmapped when
/// dropped, on the thread it was made on.
class Handler {
   public:
    /// Makes the current thread's alternate stack. Panics with "failed to
    /// allocate an alternative stack: " or "failed to set up alternative
    /// stack guard page: " followed by the operating-system error.
    QUOR_API static Handler new_();
    Handler(Handler&& o) : data_(o.data_) { o.data_ = nullptr; }
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;
    Handler& operator=(Handler&&) = delete;
    QUOR_API ~Handler();

    /// The usable start of the stack, or null when none was made.
    void* data() const { return data_; }

   private:
    explicit Handler(void* data) : data_(data) {}
    void* data_;
};

/// Makes and installs an alternate stack for the current thread when
/// needed (see Handler); the usable start, or null when none was made.
QUOR_API void* make_handler();
/// Removes the current thread's alternate stack and unmaps `data`, a
/// result of make_handler.
QUOR_API void drop_handler(void* data);

// What the signal handler knows of the current thread. The thread record
// feeds it: a thread started by the library records its guard range and
// name once it starts; the main thread is recorded by init(). A thread
// recorded by nobody has no guard range and the name "<unknown>".

/// Records the current thread's guard range and name; `name` must outlive
/// the thread (an empty text means no name).
QUOR_API void record_current_thread(Option<thread::guard::Guard> guard, Str name);
/// The current thread's recorded guard range.
QUOR_API Option<thread::guard::Guard> current_stack_guard();
/// The current thread's recorded name, or "<unknown>".
QUOR_API Str current_thread_name();

}  // namespace quor::std::sys::unix::stack_overflow

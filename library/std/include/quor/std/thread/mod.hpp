// Threads: spawning, naming, identity, joining, sleeping.
//
//   auto h = quor::std::thread::spawn([v = Vec<int>::new_()]() mutable { v.push(1); return v.len(); });
//   usize n = h.join().unwrap();                 // Err(payload) if the thread panicked
//
//   auto b = thread::Builder::new_().name(String::from("worker")).stack_size(64 * 1024);
//   io::Result<JoinHandle<Unit>> r = static_cast<Builder&&>(b).spawn([] { ... });
//
// A spawned function is any callable taking nothing (move-only ones too);
// it is moved into the new thread and its result (any movable type; void
// becomes Unit) travels back to `join`. A panic that leaves the function
// stops only its thread: `join` returns the payload as the error.
//
// Each thread carries a `Thread` handle (name, `ThreadId`, parker), shared
// through an Arc and reached with `current()`; threads not started by the
// library get an unnamed one on first use.
#pragma once

#include <type_traits>

#include <quor/alloc/boxed/any.hpp>
#include <quor/alloc/ffi/c_str.hpp>
#include <quor/alloc/string.hpp>
#include <quor/alloc/sync.hpp>
#include <quor/core/num.hpp>
#include <quor/core/time.hpp>
#include <quor/std/io/error.hpp>
#include <quor/std/panic.hpp>
#include <quor/std/sync/mutex.hpp>
#include <quor/std/sys/unix/thread.hpp>
#include <quor/std/sys_common/backtrace.hpp>
#include <quor/std/sys_common/thread.hpp>
#include <quor/std/sys_common/thread_parking/futex.hpp>
#include <quor/std/thread/park.hpp>

namespace quor::std::thread {

/// A thread's identity: unique for the life of the process, never reused,
/// handed out from 1 in creation order.
class ThreadId {
   public:
    /// The next identity. Panics "failed to generate unique thread ID:
    /// bitspace exhausted" after 2^64 - 1 of them.
    QUOR_API static ThreadId new_();
    core::num::NonZeroU64 as_u64() const { return core::num::NonZeroU64::new_(v_).unwrap_unchecked(); }
    friend constexpr bool operator==(ThreadId, ThreadId) = default;
    friend constexpr auto operator<=>(ThreadId, ThreadId) = default;

   private:
    friend class Thread;
    explicit constexpr ThreadId(u64 v) : v_(v) {}
    u64 v_;
};

namespace detail {
/// What a Thread handle shares: the name (with its terminator), the
/// identity and the parker.
struct Inner {
    Option<::quor::alloc::ffi::CString> name;
    ThreadId id;
    // Parking changes only the parker's atomic word; the handle is shared.
    mutable sys_common::thread_parking::futex::Parker parker;

    Inner(Option<::quor::alloc::ffi::CString> n, ThreadId i) : name(static_cast<Option<::quor::alloc::ffi::CString>&&>(n)), id(i) {}
};
}  // namespace detail

/// A handle to a thread: clones share one record.
class Thread {
   public:
    /// A new record with a fresh identity and an empty parker.
    QUOR_API static Thread new_(Option<::quor::alloc::ffi::CString> name);
    /// A new record with an identity taken earlier from ThreadId::new_(),
    /// given as its as_u64() (internal: the main thread's record, made when
    /// first asked for).
    QUOR_API static Thread with_id(Option<::quor::alloc::ffi::CString> name, u64 id);

    Thread(Thread&&) noexcept = default;
    Thread& operator=(Thread&&) noexcept = default;
    Thread clone() const { return Thread(inner_.clone()); }

    ThreadId id() const { return inner_->id; }
    /// The name, if the thread has one.
    Option<Str> name() const {
        if (inner_->name.is_none()) return None;
        return Option<Str>(Str::from_utf8_unchecked(inner_->name->as_c_str().to_bytes()));
    }
    /// The name as a C string (internal).
    Option<core::ffi::CStr> cname() const {
        if (inner_->name.is_none()) return None;
        return Option<core::ffi::CStr>(inner_->name->as_c_str());
    }
    /// Gives the thread its park token, waking it if it is parked.
    void unpark() const { parker().unpark(); }
    /// The thread's parker (internal: parking goes through park()).
    sys_common::thread_parking::futex::Parker& parker() const {
        return inner_->parker;
    }
    friend bool operator==(const Thread& a, const Thread& b) { return Arc<detail::Inner>::ptr_eq(a.inner_, b.inner_); }

   private:
    explicit Thread(Arc<detail::Inner> inner) : inner_(static_cast<Arc<detail::Inner>&&>(inner)) {}
    Arc<detail::Inner> inner_;
};

/// The calling thread's handle. Panics "use of std::thread::current() is
/// not possible after the thread's local data has been destroyed" when
/// called from a thread-local destructor after the record is gone.
QUOR_API Thread current();

/// Sleeps at least `d` (the whole duration, even across signal handlers).
inline void sleep(Duration d) { sys::unix::thread::Thread::sleep(d); }
/// Sleeps `ms` milliseconds.
inline void sleep_ms(u32 ms) { sleep(Duration::from_millis(ms)); }
/// Lets other threads run.
inline void yield_now() { sys::unix::thread::Thread::yield_now(); }
/// True while this thread unwinds from a panic.
inline bool panicking() { return std::panicking::panicking(); }

/// How many threads can usefully run at once: the processors this process
/// may run on, capped by its control-group CPU quota (at least 1).
inline io::Result<core::num::NonZeroUsize> available_parallelism() {
    return sys::unix::thread::available_parallelism();
}

class Scope;
template <class T>
class ScopedJoinHandle;

namespace detail {

/// The shared state of one `scope` call.
struct ScopeData {
    // Shared through Arc (const access): the counts are atomics.
    mutable core::sync::atomic::AtomicUsize num_running_threads{0};
    mutable core::sync::atomic::AtomicBool a_thread_panicked{false};
    Thread main_thread;

    explicit ScopeData(Thread t) : main_thread(static_cast<Thread&&>(t)) {}
    /// One more running thread; panics "too many running threads in thread
    /// scope" (with the count restored) beyond isize::MAX.
    QUOR_API void increment_num_running_threads() const;
    /// One fewer; records a panic nobody will see through join, and wakes
    /// the scope's thread when the count reaches 0.
    QUOR_API void decrement_num_running_threads(bool panicked) const;
};

/// Where a thread's outcome waits for its joiner.
template <class T>
struct Packet {
    Option<Arc<ScopeData>> scope;
    // Written by the thread before it lets go of the packet, read by the
    // joiner after pthread_join: the join orders the two.
    mutable Option<Result<T, BoxAny>> result;

    explicit Packet(Option<Arc<ScopeData>> s) : scope(static_cast<Option<Arc<ScopeData>>&&>(s)) {}
    Packet(Packet&&) = delete;
    ~Packet() {
        const bool unhandled_panic = result.is_some() && result->is_err();
        // The result is user data; its destructor may panic, and nobody is
        // there to catch it.
        panicking::abort_on_panic("thread result panicked on drop", [this] { auto gone = result.take(); });
        // Only now: dropping the result may still use what the scope lends.
        if (scope.is_some()) (*scope)->decrement_num_running_threads(unhandled_panic);
    }
};

// Output capture: the spawning thread's captured output (if any) is
// inherited by the child; this is the one place a capture crosses threads.
struct OutputCapture {
    Option<::quor::alloc::sync::Arc<sync::Mutex<Vec<u8>>>> stream;
};
/// Takes the current thread's capture out of its slot, puts it back, and
/// returns a share of it for a child.
QUOR_API OutputCapture inherit_output_capture();
/// Installs an inherited capture in the calling thread's slot.
QUOR_API void install_output_capture(OutputCapture capture);

/// What a new thread does before running its function: OS name, output
/// capture, thread record.
QUOR_API void start_thread(Thread their_thread, OutputCapture capture);

/// The builder's name as a C string; panics "thread name may not contain
/// interior null bytes: ..." on a NUL.
QUOR_API Option<::quor::alloc::ffi::CString> thread_name(Option<String> name);

template <class T>
class JoinInner {
   public:
    JoinInner(sys::unix::thread::Thread native, Thread thread, Arc<Packet<T>> packet)
        : native_(static_cast<sys::unix::thread::Thread&&>(native)),
          thread_(static_cast<Thread&&>(thread)),
          packet_(static_cast<Arc<Packet<T>>&&>(packet)) {}

    const Thread& thread() const { return thread_; }
    /// Consumes the handle: afterwards it reads as moved-from.
    Result<T, BoxAny> join() && {
        static_cast<sys::unix::thread::Thread&&>(native_).join();
        // The thread has let go of the packet: this handle is its only owner.
        Arc<Packet<T>> packet = static_cast<Arc<Packet<T>>&&>(packet_);
        return static_cast<Option<Result<T, BoxAny>>&&>(packet->result).take().unwrap_unchecked();
    }
    /// False once moved from or joined: the thread is then another
    /// handle's, or gone.
    bool is_live() const { return packet_.as_ptr() != nullptr; }
    /// This, or a panic with `message` at `loc` when it is not live.
    JoinInner& live(core::panicking::StaticStr message, const Location& loc) {
        if (!is_live()) [[unlikely]]
            core::detail::access_failed(message, loc);
        return *this;
    }
    const JoinInner& live(core::panicking::StaticStr message, const Location& loc) const {
        if (!is_live()) [[unlikely]]
            core::detail::access_failed(message, loc);
        return *this;
    }
    bool is_finished() const { return Arc<Packet<T>>::strong_count(packet_) == 1; }
    const sys::unix::thread::Thread& native() const { return native_; }
    sys::unix::thread::Thread& native() { return native_; }

   private:
    sys::unix::thread::Thread native_;
    Thread thread_;
    Arc<Packet<T>> packet_;
};

template <class F>
using ResultOf = ::std::conditional_t<::std::is_void_v<::std::invoke_result_t<F&>>, Unit, ::std::invoke_result_t<F&>>;

}  // namespace detail

/// Owns a spawned thread: join it for its result. Dropping the handle
/// detaches the thread (it runs on; its result is dropped when it ends).
/// A moved-from or joined handle owns no thread: every operation on it
/// panics at the caller's line ("called `JoinHandle::join()` on a
/// moved-from JoinHandle", naming the operation) rather than joining or
/// naming another handle's thread.
template <class T>
class JoinHandle {
   public:
    explicit JoinHandle(detail::JoinInner<T> inner) : inner_(static_cast<detail::JoinInner<T>&&>(inner)) {}

    /// The thread's handle.
    const Thread& thread(const Location& loc = Location::caller()) const {
        return inner_.live("called `JoinHandle::thread()` on a moved-from JoinHandle", loc).thread();
    }
    /// Waits for the thread: its function's value, or the payload of the
    /// panic that ended it. Panics "failed to join thread: ..." if the C
    /// library refuses.
    Result<T, BoxAny> join(const Location& loc = Location::caller()) && {
        return static_cast<detail::JoinInner<T>&&>(
                   inner_.live("called `JoinHandle::join()` on a moved-from JoinHandle", loc))
            .join();
    }
    /// True once the function has returned (or panicked) and its outcome
    /// is stored; join then does not block for long.
    bool is_finished(const Location& loc = Location::caller()) const {
        return inner_.live("called `JoinHandle::is_finished()` on a moved-from JoinHandle", loc).is_finished();
    }
    /// The C library's handle.
    pthread_t as_pthread_t(const Location& loc = Location::caller()) const {
        return inner_.live("called `JoinHandle::as_pthread_t()` on a moved-from JoinHandle", loc).native().id();
    }
    /// Gives up the handle without detaching: the caller must join or
    /// detach it.
    pthread_t into_pthread_t(const Location& loc = Location::caller()) && {
        detail::JoinInner<T>& inner = inner_.live("called `JoinHandle::into_pthread_t()` on a moved-from JoinHandle", loc);
        // What is left reads as moved-from: the thread is the caller's now.
        detail::JoinInner<T> gone = static_cast<detail::JoinInner<T>&&>(inner);
        return static_cast<sys::unix::thread::Thread&&>(gone.native()).into_id();
    }

   private:
    detail::JoinInner<T> inner_;
};

/// Thread settings: a name and a stack size.
class Builder {
   public:
    Builder() = default;
    static Builder new_() { return Builder(); }
    Builder(Builder&&) = default;
    Builder& operator=(Builder&&) = default;

    /// Names the thread (shown in panic messages and, cut to 15 bytes, to
    /// the operating system).
    Builder name(String name) && {
        name_ = Option<String>(static_cast<String&&>(name));
        return static_cast<Builder&&>(*this);
    }
    /// The stack size in bytes (at least the C library's minimum of 2048,
    /// rounded up to whole pages if the C library requires it).
    Builder stack_size(usize bytes) && {
        stack_size_ = Option<usize>(bytes);
        return static_cast<Builder&&>(*this);
    }

    /// Starts the thread; the C library's error when it cannot.
    template <class F>
    io::Result<JoinHandle<detail::ResultOf<F>>> spawn(F f) && {
        static_assert(::std::is_invocable_v<F&>, "a thread's function takes no arguments");
        return static_cast<Builder&&>(*this).spawn_unchecked(static_cast<F&&>(f));
    }
    /// As spawn. The caller guarantees that whatever `f` refers to
    /// outlives the thread (C++ cannot check it either way).
    template <class F>
    io::Result<JoinHandle<detail::ResultOf<F>>> spawn_unchecked(F f) && {
        using T = detail::ResultOf<F>;
        auto inner = static_cast<Builder&&>(*this).spawn_unchecked_(static_cast<F&&>(f), Option<Arc<detail::ScopeData>>());
        if (inner.is_err()) return Err(static_cast<decltype(inner)&&>(inner).unwrap_err_unchecked());
        return Ok(JoinHandle<T>(static_cast<decltype(inner)&&>(inner).unwrap_unchecked()));
    }
    /// Starts a thread that belongs to `scope` (see scope()).
    template <class F>
    io::Result<ScopedJoinHandle<detail::ResultOf<F>>> spawn_scoped(const Scope& scope, F f) &&;

    Option<Str> name_str() const { return name_.is_some() ? Option<Str>(name_->as_str()) : None; }
    Option<usize> stack_size_value() const { return stack_size_; }

   private:
    template <class T>
    friend class ScopedJoinHandle;
    friend class Scope;

    template <class F>
    io::Result<detail::JoinInner<detail::ResultOf<F>>> spawn_unchecked_(F f, Option<Arc<detail::ScopeData>> scope) &&;

    Option<String> name_;
    Option<usize> stack_size_;
};

/// Starts a thread running `f`; panics "failed to spawn thread: ..." when
/// the C library cannot.
template <class F>
JoinHandle<detail::ResultOf<F>> spawn(F f, const Location& loc = Location::caller()) {
    return Builder::new_().spawn(static_cast<F&&>(f)).expect("failed to spawn thread", loc);
}

template <class F>
io::Result<detail::JoinInner<detail::ResultOf<F>>> Builder::spawn_unchecked_(F f, Option<Arc<detail::ScopeData>> scope) && {
    using T = detail::ResultOf<F>;
    using R = ::std::invoke_result_t<F&>;
    const usize stack = stack_size_.is_some() ? *stack_size_ : sys_common::thread::min_stack();

    Thread my_thread = Thread::new_(detail::thread_name(static_cast<Option<String>&&>(name_)));
    Thread their_thread = my_thread.clone();

    if (scope.is_some()) (*scope)->increment_num_running_threads();
    // From here the packet's destructor balances the scope's count.
    Arc<detail::Packet<T>> my_packet = Arc<detail::Packet<T>>::emplace(static_cast<Option<Arc<detail::ScopeData>>&&>(scope));
    Arc<detail::Packet<T>> their_packet = my_packet.clone();

    detail::OutputCapture capture = detail::inherit_output_capture();

    auto main = [f = static_cast<F&&>(f), their_thread = static_cast<Thread&&>(their_thread),
                 their_packet = static_cast<Arc<detail::Packet<T>>&&>(their_packet),
                 capture = static_cast<detail::OutputCapture&&>(capture)]() mutable {
        detail::start_thread(static_cast<Thread&&>(their_thread), static_cast<detail::OutputCapture&&>(capture));
        auto outcome = panic::catch_unwind([&]() -> T {
            if constexpr (::std::is_void_v<R>) {
                sys_common::backtrace::begin_short_backtrace([&] { f(); });
                return Unit{};
            } else {
                return sys_common::backtrace::begin_short_backtrace([&]() -> T { return f(); });
            }
        });
        their_packet->result = Option<Result<T, BoxAny>>(static_cast<decltype(outcome)&&>(outcome));
        // If the handle is gone, the packet (and the result) is dropped here.
        { Arc<detail::Packet<T>> gone = static_cast<Arc<detail::Packet<T>>&&>(their_packet); }
    };

    auto native = sys::unix::thread::Thread::new_(stack, sys::unix::thread::Main::boxed(static_cast<decltype(main)&&>(main)));
    if (native.is_err()) return Err(static_cast<decltype(native)&&>(native).unwrap_err_unchecked());
    return Ok(detail::JoinInner<T>(static_cast<decltype(native)&&>(native).unwrap_unchecked(), static_cast<Thread&&>(my_thread),
                                   static_cast<Arc<detail::Packet<T>>&&>(my_packet)));
}

}  // namespace quor::std::thread

namespace quor::core::fmt {
/// "ThreadId(1)".
template <>
struct Debug<std::thread::ThreadId> {
    QUOR_API static Result fmt(std::thread::ThreadId id, Formatter& f);
};
/// "Thread { id: ThreadId(1), name: Some(\"main\"), .. }".
template <>
struct Debug<std::thread::Thread> {
    QUOR_API static Result fmt(const std::thread::Thread& t, Formatter& f);
};
/// "Builder { name: None, stack_size: None }".
template <>
struct Debug<std::thread::Builder> {
    QUOR_API static Result fmt(const std::thread::Builder& b, Formatter& f);
};
}  // namespace quor::core::fmt

// POSIX threads, thread names, sleeping, and the processor count with the
// control-group CPU quota.
#include <quor/std/sys/unix/thread.hpp>

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <quor/alloc/boxed.hpp>
#include <quor/core/panic.hpp>
#include <quor/std/sys/unix/stack_overflow.hpp>

namespace quor::std::sys::unix::thread {

namespace {

void* thread_start(void* main) {
    // The alternate signal stack lives while the thread's function runs;
    // thread-local destructors run after it is gone, on the thread's own
    // stack.
    const stack_overflow::Handler handler = stack_overflow::Handler::new_();
    {
        ::quor::alloc::boxed::Box<Main> m = ::quor::alloc::boxed::Box<Main>::from_raw(static_cast<Main*>(main));
        static_cast<Main&&>(*m).call_once();
    }
    return nullptr;
}

}  // namespace

io::Result<Thread> Thread::new_(usize stack, Main main) {
    // The function travels through the C interface in a small heap cell.
    Main* cell = ::quor::alloc::boxed::Box<Main>::into_raw(::quor::alloc::boxed::Box<Main>::new_(static_cast<Main&&>(main)));

    pthread_attr_t attr;
    quor::assert_eq(::pthread_attr_init(&attr), 0);

    stack = stack > PTHREAD_STACK_MIN_ ? stack : PTHREAD_STACK_MIN_;
    int r = ::pthread_attr_setstacksize(&attr, stack);
    if (r == EINVAL) {
        // Some C libraries want whole pages.
        const usize page = usize(::sysconf(_SC_PAGESIZE));
        stack = (stack + page - 1) & ~(page - 1);
        quor::assert_eq(::pthread_attr_setstacksize(&attr, stack), 0);
    } else if (r != 0) {
        quor::assert_eq(r, EINVAL);
    }

    pthread_t native;
    const int created = ::pthread_create(&native, &attr, thread_start, cell);
    quor::assert_eq(::pthread_attr_destroy(&attr), 0);
    if (created != 0) {
        // The thread never ran: its function is dropped here.
        { ::quor::alloc::boxed::Box<Main> gone = ::quor::alloc::boxed::Box<Main>::from_raw(cell); }
        return Err(io::Error::from_raw_os_error(created));
    }
    return Ok(Thread(native));
}

Thread::~Thread() {
    if (owned_) ::pthread_detach(id_);
}

void Thread::set_name(core::ffi::CStr name) {
    // The kernel keeps 15 bytes and the terminator.
    char buf[16] = {};
    Bytes bytes = name.to_bytes();
    const usize n = bytes.len() < 15 ? bytes.len() : 15;
    __builtin_memcpy(buf, bytes.as_ptr(), n);
    (void)::pthread_setname_np(::pthread_self(), buf);
}

void Thread::sleep(Duration d) {
    u64 secs = d.as_secs();
    long nsecs = long(d.subsec_nanos());
    while (secs > 0 || nsecs > 0) {
        struct timespec ts;
        ts.tv_sec = secs < u64(INT64_MAX) ? time_t(secs) : time_t(INT64_MAX);
        ts.tv_nsec = nsecs;
        secs -= u64(ts.tv_sec);
        if (::nanosleep(&ts, &ts) == -1) {
            quor::assert_eq(errno, EINTR);
            // A signal handler ran: sleep the rest.
            secs += u64(ts.tv_sec);
            nsecs = ts.tv_nsec;
        } else {
            nsecs = 0;
        }
    }
}

void Thread::yield_now() { (void)::sched_yield(); }

void Thread::join() && {
    owned_ = false;
    const int r = ::pthread_join(id_, nullptr);
    if (r != 0) [[unlikely]] {
        static constexpr char FILE[] = "library/std/src/sys/unix/thread";
        const Location loc = Location::internal_constructor(FILE, sizeof(FILE) - 1, 265, 13);
        const io::Error e = io::Error::from_raw_os_error(r);
        const auto args = core::fmt::format_args("failed to join thread: {}"_f, e);
        core::panicking::panic_fmt(args.get(), loc);
    }
}

io::Result<core::num::NonZeroUsize> available_parallelism() {
    usize quota = cgroups::quota();
    if (quota == 0) quota = 1;

    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const usize count = usize(CPU_COUNT(&set));
        const usize n = count < quota ? count : quota;
        if (n > 0) return Ok(core::num::NonZeroUsize::new_(n).unwrap());
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online == -1) return Err(io::Error::last_os_error());
    if (online == 0) {
        static constexpr io::SimpleMessage UNKNOWN = io::SimpleMessage::new_(
            io::ErrorKind::NotFound, "The number of hardware threads is not known for the target platform");
        return Err(io::Error::from_static_message(UNKNOWN));
    }
    return Ok(core::num::NonZeroUsize::new_(usize(online)).unwrap());
}

}  // namespace quor::std::sys::unix::thread

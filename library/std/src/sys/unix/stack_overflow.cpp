// The stack-overflow guard: signal handlers, alternate signal stacks and
// the guard range of a thread's stack.
#include <quor/std/sys/unix/stack_overflow.hpp>

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <quor/core/panic.hpp>
#include <quor/std/io/error.hpp>
#include <quor/std/rt.hpp>

namespace quor::std::sys::unix {

namespace {

// Written by init() before other threads exist; read with relaxed loads.
constinit bool NEED_ALTSTACK = false;
constinit void* MAIN_ALTSTACK = nullptr;
constinit usize PAGE_SIZE = 0;

usize page_size() {
    usize page = __atomic_load_n(&PAGE_SIZE, __ATOMIC_RELAXED);
    // Before init (a program that did not start through the runtime).
    return page != 0 ? page : static_cast<usize>(::sysconf(_SC_PAGESIZE));
}

// The current thread as the signal handler sees it. Initial-exec: a fixed
// offset from the thread pointer, safe to read inside a signal handler.
struct ThreadRecord {
    bool has_guard;
    thread::guard::Guard guard;
    const char* name;
    usize name_len;
};
[[gnu::tls_model("initial-exec")]] constinit thread_local ThreadRecord CURRENT{false, {0, 0}, nullptr, 0};

}  // namespace

namespace thread::guard {

Option<Guard> current() {
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return None;
    usize guardsize = 0;
    assert_eq(::pthread_attr_getguardsize(&attr, &guardsize), 0);
    // Some C-library versions report 0 for a guard they did make.
    if (guardsize == 0) guardsize = page_size();
    void* stackaddr = nullptr;
    usize size = 0;
    assert_eq(::pthread_attr_getstack(&attr, &stackaddr, &size), 0);
    usize low = reinterpret_cast<usize>(stackaddr);
    assert_eq(::pthread_attr_destroy(&attr), 0);
    return Guard{low - guardsize, low};
}

}  // namespace thread::guard

namespace stack_overflow {

namespace {

void signal_handler(int signum, siginfo_t* info, void*) {
    // Only a fault the kernel raised has a meaningful address; a SIGSEGV
    // sent by kill() or raise() is not an overflow.
    bool fault = info->si_code > 0;
    const ThreadRecord& me = CURRENT;
    if (fault && me.has_guard && me.guard.contains(reinterpret_cast<usize>(info->si_addr))) {
        rt::rtprintpanic("\nthread '{}' has overflowed its stack\n"_f, current_thread_name());
        rt::rtabort("stack overflow"_f);
    }
    // Not ours: put the default action back. A fault re-executes the
    // faulting instruction on return and dies of it in the ordinary way; a
    // sent signal would not come again, so it is sent once more (it stays
    // blocked, hence pending, until this handler returns).
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    ::sigaction(signum, &action, nullptr);
    if (!fault) ::raise(signum);
}

// Maps page + SIGSTKSZ bytes and makes the first page inaccessible, so that
// the signal stack overflowing in turn faults instead of writing over what
// lies below. The usable stack starts one page in.
void* get_stackp() {
    usize page = page_size();
    void* map = ::mmap(nullptr, page + SIGSTKSZ, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                       -1, 0);
    if (map == MAP_FAILED) panic("failed to allocate an alternative stack: {}"_f, io::Error::last_os_error());
    if (::mprotect(map, page, PROT_NONE) != 0)
        panic("failed to set up alternative stack guard page: {}"_f, io::Error::last_os_error());
    return static_cast<u8*>(map) + page;
}

stack_t get_stack() {
    stack_t stack = {};
    stack.ss_sp = get_stackp();
    stack.ss_flags = 0;
    stack.ss_size = SIGSTKSZ;
    return stack;
}

}  // namespace

void init() {
    __atomic_store_n(&PAGE_SIZE, static_cast<usize>(::sysconf(_SC_PAGESIZE)), __ATOMIC_RELAXED);
    for (int signum : {SIGSEGV, SIGBUS}) {
        struct sigaction action = {};
        ::sigaction(signum, nullptr, &action);
        // A handler someone else installed stays.
        if (action.sa_handler != SIG_DFL) continue;
        action = {};
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        action.sa_sigaction = signal_handler;
        ::sigaction(signum, &action, nullptr);
        __atomic_store_n(&NEED_ALTSTACK, true, __ATOMIC_RELAXED);
    }
    __atomic_store_n(&MAIN_ALTSTACK, make_handler(), __ATOMIC_RELAXED);
    record_current_thread(None, "main");
}

void cleanup() {
    void* data = __atomic_exchange_n(&MAIN_ALTSTACK, nullptr, __ATOMIC_RELAXED);
    if (data != nullptr) drop_handler(data);
}

void* make_handler() {
    if (!__atomic_load_n(&NEED_ALTSTACK, __ATOMIC_RELAXED)) return nullptr;
    stack_t current = {};
    ::sigaltstack(nullptr, &current);
    // An alternate stack someone else set up is kept (and not ours to free).
    if ((current.ss_flags & SS_DISABLE) == 0) return nullptr;
    stack_t stack = get_stack();
    ::sigaltstack(&stack, nullptr);
    return stack.ss_sp;
}

void drop_handler(void* data) {
    stack_t disable = {};
    disable.ss_sp = nullptr;
    disable.ss_flags = SS_DISABLE;
    // Linux checks the size even when disabling.
    disable.ss_size = SIGSTKSZ;
    ::sigaltstack(&disable, nullptr);
    usize page = page_size();
    ::munmap(static_cast<u8*>(data) - page, page + SIGSTKSZ);
}

Handler Handler::new_() { return Handler(make_handler()); }

Handler::~Handler() {
    if (data_ != nullptr) drop_handler(data_);
}

void record_current_thread(Option<thread::guard::Guard> guard, Str name) {
    ThreadRecord& me = CURRENT;
    me.has_guard = guard.is_some();
    me.guard = guard.is_some() ? *guard : thread::guard::Guard{0, 0};
    me.name = name.as_ptr();
    me.name_len = name.len();
}

Option<thread::guard::Guard> current_stack_guard() {
    const ThreadRecord& me = CURRENT;
    if (!me.has_guard) return None;
    return me.guard;
}

Str current_thread_name() {
    const ThreadRecord& me = CURRENT;
    if (me.name_len == 0) return "<unknown>";
    return Str::from_utf8_unchecked(me.name, me.name_len);
}

}  // namespace stack_overflow

}  // namespace quor::std::sys::unix

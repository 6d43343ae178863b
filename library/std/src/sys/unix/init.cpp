// Start-up and clean-up of the process on Linux: standard descriptors,
// SIGPIPE, the saved arguments.
#include <quor/std/sys/unix/init.hpp>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>

#include <quor/core/panicking.hpp>
#include <quor/std/rt.hpp>
#include <quor/std/sys/unix/args.hpp>
#include <quor/std/sys/unix/stack_overflow.hpp>

namespace quor::std::sys::unix {

namespace {

// Written once by init() before any other thread exists; relaxed atomics
// keep later readers on other threads well defined.
constinit bool UNIX_SIGPIPE_ATTR_SPECIFIED = false;

// The kernel hands out the lowest free descriptor, so opening /dev/null
// fills the closed standard one; the number itself need not be checked.
void open_devnull() {
    if (::open("/dev/null", O_RDWR, 0) == -1) ::abort();
}

}  // namespace

void sanitize_standard_fds() {
    pollfd fds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    for (;;) {
        if (::poll(fds, 3, 0) != -1) break;
        switch (errno) {
            case EINTR: continue;
            case EINVAL:
            case EAGAIN:
            case ENOMEM:
                // poll is unusable here (e.g. a low RLIMIT_NOFILE): ask each
                // descriptor on its own.
                for (int fd = 0; fd < 3; ++fd)
                    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) open_devnull();
                return;
            default: ::abort();
        }
    }
    for (const pollfd& p : fds)
        if (p.revents & POLLNVAL) open_devnull();
}

void reset_sigpipe(u8 mode) {
    void (*handler)(int);
    switch (mode) {
        case sigpipe::DEFAULT: handler = SIG_IGN; break;
        case sigpipe::INHERIT: __atomic_store_n(&UNIX_SIGPIPE_ATTR_SPECIFIED, true, __ATOMIC_RELAXED); return;
        case sigpipe::SIG_IGN_: handler = SIG_IGN; break;
        case sigpipe::SIG_DFL_: handler = SIG_DFL; break;
        default: core::panicking::unreachable_display(nullptr);
    }
    if (mode != sigpipe::DEFAULT) __atomic_store_n(&UNIX_SIGPIPE_ATTR_SPECIFIED, true, __ATOMIC_RELAXED);
    // The assertion's text names the check as written in the C library's terms.
    if (::signal(SIGPIPE, handler) == SIG_ERR)
        rt::rtabort("assertion failed: signal(libc::SIGPIPE, handler) != libc::SIG_ERR"_f);
}

bool unix_sigpipe_attr_specified() { return __atomic_load_n(&UNIX_SIGPIPE_ATTR_SPECIFIED, __ATOMIC_RELAXED); }

void init(isize argc, const u8* const* argv, u8 mode) {
    // Descriptors first: nothing opened later, by the signal set-up
    // included, may land on a standard stream's number.
    sanitize_standard_fds();
    reset_sigpipe(mode);
    // Also records the page size for the stack guards.
    stack_overflow::init();
    args::init(argc, argv);
}

void cleanup() { stack_overflow::cleanup(); }

}  // namespace quor::std::sys::unix

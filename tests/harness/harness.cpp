// The test runner: registration, reporting, child processes.
#include "harness.hpp"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <quor/std/rt.hpp>
#include <quor/std/sys/unix/args.hpp>
#include <quor/std/sys/unix/stdio.hpp>
#include <quor/std/sys_common/thread_info.hpp>

namespace quor::test {

namespace {

// List of fresh cases, newest first. The order does not matter, since main() looks a case up by
// name. The null start is set before any constructor runs, so registrars in other files can push
// onto it in whatever order they run.
FreshCase* g_fresh = nullptr;
// This program's path, to re-execute for fresh cases. Read through
// readlink, which valgrind answers with the client's path.
char g_self[4096];
TestCase* g_head = nullptr;
TestCase* g_tail = nullptr;
// Cleared by main() before each test. A forked child changes only its own copy, so a check that
// fails there reaches the parent only through the exit status or the captured text.
bool g_failed = false;

using std::sys::unix::stdio::RawWriter;

template <core::fmt::FixedString S, class... A>
void out(const core::fmt::FormatString<S> fmt, const A&... values) {
    RawWriter w(1);
    (void)core::fmt::write(w, fmt, values...);
}

Str cstr(const char* s) { return Str::from_utf8_unchecked(s, strlen(s)); }

// Captured child output, reused by every run.
char g_child_out[1 << 16];
char g_child_err[1 << 16];

}  // namespace

// Appends at the tail, so the tests of one file run in the order they are written.
Registrar::Registrar(TestCase* tc) {
    if (g_tail)
        g_tail->next = tc;
    else
        g_head = tc;
    g_tail = tc;
}

FreshRegistrar::FreshRegistrar(FreshCase* fc) {
    fc->next = g_fresh;
    g_fresh = fc;
}

ChildResult run_fresh(const char* name, const char* const* env) {
    struct Exec {
        const char* name;
        const char* const* env;
    } e{name, env};
    return run_in_child(
        [](void* p) {
            Exec* x = static_cast<Exec*>(p);
            // Entries apply in list order. putenv() keeps the pointer instead of copying, which is
            // enough here because execv() follows at once.
            for (const char* const* v = x->env; v && *v; ++v) {
                if (strchr(*v, '='))
                    putenv(const_cast<char*>(*v));
                else
                    unsetenv(*v);
            }
            char arg[256] = "--fresh-case=";
            // The prefix takes 13 of the 256 bytes and the terminator one, so up to 242 characters
            // of the name fit; a longer one is cut and main() would not find it.
            strncat(arg, x->name, sizeof arg - strlen(arg) - 1);
            char* argv[] = {g_self, arg, nullptr};
            execv(g_self, argv);
            // Reached only if execv() failed; 127 stays distinct from the 126 main() returns for
            // an unknown name.
            _exit(127);
        },
        &e);
}

core::fmt::Result TextBuffer::write_str(Str s) {
    ++calls_;
    // A piece that does not fit is refused whole, leaving the earlier text intact; the call is
    // counted either way.
    if (len_ + s.len() > CAP) return Err(core::fmt::Error{});
    memcpy(data_ + len_, s.as_ptr(), s.len());
    len_ += s.len();
    return Ok();
}

Str render_args(const core::fmt::Arguments& args) {
    static thread_local TextBuffer buf;
    buf.clear();
    (void)core::fmt::write(buf, args);
    return buf.as_str();
}

void report_failure(const char* file, int line, const core::fmt::Arguments& what) {
    g_failed = true;
    out("{}:{}: failure: {}\n"_f, cstr(file), line, what);
}

bool current_failed() { return g_failed; }

bool check_true(bool v, const char* text, const char* file, int line) {
    if (v) return true;
    const Str shown_text = cstr(text);
    report_failure(file, line, core::fmt::format_args("expected {}"_f, shown_text).get());
    return false;
}

bool under_valgrind() {
    // valgrind preloads its vgpreload_*.so helpers into the client.
    const char* preload = getenv("LD_PRELOAD");
    return preload != nullptr && strstr(preload, "vgpreload") != nullptr;
}

bool contains(Str text, Str needle) {
    if (needle.len() > text.len()) return false;
    // An empty needle matches at once, even in an empty text.
    for (usize i = 0; i + needle.len() <= text.len(); ++i)
        if (memcmp(text.as_ptr() + i, needle.as_ptr(), needle.len()) == 0) return true;
    return false;
}

ChildResult run_in_child(void (*body)(void*), void* context) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) abort();
    pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        // A child that aborts should not leave a core file behind.
        signal(SIGABRT, SIG_DFL);
        body(context);
        // A body that returns ends like a program: what standard output
        // still buffers is flushed.
        quor::std::rt::cleanup();
        // _exit() skips the atexit handlers and C stdio buffers inherited from the parent, which
        // would otherwise run or be written twice.
        _exit(0);
    }
    // The parent must drop its write ends, or the reads below would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    usize out_len = 0, err_len = 0;
    // Both pipes are drained together: reading one to its end first could block forever against a
    // child stuck on the other, full one.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char* buf = i == 0 ? g_child_out : g_child_err;
            usize& len = i == 0 ? out_len : err_len;
            char scratch[4096];
            ssize_t n = read(fds[i].fd, scratch, sizeof scratch);
            if (n <= 0) {
                close(fds[i].fd);
                // poll() ignores a negative descriptor, so the finished pipe drops out while the
                // other goes on.
                fds[i].fd = -1;
                --open_fds;
                continue;
            }
            // Output past the buffer is still read but dropped, so the child never blocks on it.
            // With 65000 bytes held and 4096 read, room is 536 and only those are kept.
            usize room = sizeof g_child_out - len;
            usize take = usize(n) < room ? usize(n) : room;
            memcpy(buf + len, scratch, take);
            len += take;
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    ChildResult r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.stdout_text = Str::from_utf8_unchecked(g_child_out, out_len);
    r.stderr_text = Str::from_utf8_unchecked(g_child_err, err_len);
    return r;
}

}  // namespace quor::test

int main(int argc, char** argv) {
    using namespace quor;
    using namespace quor::test;
    // Saved as start-up saves them, so env::args sees this program's arguments.
    quor::std::sys::unix::args::init(argc, reinterpret_cast<const u8* const*>(argv));
    // The test program is its own start-up: the main thread is "main", as
    // under the library's start-up routine.
    quor::std::sys_common::thread_info::set(None, quor::std::thread::Thread::new_(Option<::quor::alloc::ffi::CString>(
                                                ::quor::alloc::ffi::CString::new_(Str("main")).unwrap())));
    ssize_t n = readlink("/proc/self/exe", g_self, sizeof g_self - 1);
    // readlink() writes no terminator; on failure the path becomes empty.
    g_self[n > 0 ? n : 0] = 0;
    if (argc > 1 && strncmp(argv[1], "--fresh-case=", 13) == 0) {
        for (FreshCase* fc = g_fresh; fc; fc = fc->next)
            if (strcmp(fc->name, argv[1] + 13) == 0) {
                // The status is taken before cleanup() so that output the case left buffered is
                // flushed before the process ends.
                int status = fc->body();
                quor::std::rt::cleanup();
                return status;
            }
        return 126;
    }
    const char* filter = argc > 1 ? argv[1] : nullptr;
    int run = 0, failed = 0;
    for (TestCase* tc = g_head; tc; tc = tc->next) {
        // The filter is a substring of either the test or the suite name. If nothing matches, no
        // test runs and the exit status is still 0.
        if (filter && !strstr(tc->name, filter) && !strstr(tc->suite, filter)) continue;
        g_failed = false;
        tc->body();
        ++run;
        if (g_failed) {
            ++failed;
            out("[ FAILED ] {}.{}\n"_f, cstr(tc->suite), cstr(tc->name));
        } else {
            out("[     OK ] {}.{}\n"_f, cstr(tc->suite), cstr(tc->name));
        }
    }
    out("{} tests, {} failed\n"_f, run, failed);
    return failed == 0 ? 0 : 1;
}

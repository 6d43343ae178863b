// Functions of the C library that libquor binds at their first call: a
// program's own definition still wins, first calls made at once from many
// threads all reach the function, and a first call in a child forked while
// another thread held the loader's lock does not wait for it.
#include "harness.hpp"

#include <dlfcn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <quor/std/env.hpp>
#include <quor/std/fs.hpp>
#include <quor/std/thread.hpp>

using namespace quor;
using namespace quor::test;
namespace thread = quor::std::thread;
namespace env = quor::std::env;
namespace fs = quor::std::fs;
using quor::std::path::Path;
using quor::std::path::PathBuf;

// The program's getcwd, exported (-rdynamic) as every Quor program's
// functions are: the library's calls must come here, not to the C library.
extern "C" char* getcwd(char* buf, size_t size) {
    static const char DIR[] = "/the/program/s/own";
    if (size < sizeof DIR) return nullptr;
    memcpy(buf, DIR, sizeof DIR);
    return buf;
}

namespace {

TEST(lazy_binding, the_program_s_own_definition_wins) {
    EXPECT_EQ(env::current_dir().unwrap(), PathBuf::from(Str("/the/program/s/own")));
}

TEST(lazy_binding, first_calls_from_many_threads_at_once) {
    // In a child that has not called realpath before (nothing in this
    // program does), so that every thread's call may be the first.
    auto child = run_in_child([] {
        constexpr int THREADS = 8;
        static int ready = 0;
        Vec<thread::JoinHandle<bool>> handles;
        for (int i = 0; i < THREADS; ++i)
            handles.push(thread::spawn([] {
                __atomic_add_fetch(&ready, 1, __ATOMIC_ACQ_REL);
                while (__atomic_load_n(&ready, __ATOMIC_ACQUIRE) < THREADS) thread::yield_now();
                return fs::canonicalize(Path(Str("/tmp/.."))).unwrap() ==
                       PathBuf::from(Str("/"));
            }));
        int right = 0;
        for (auto& h : handles) right += static_cast<thread::JoinHandle<bool>&&>(h).join().unwrap() ? 1 : 0;
        _exit(right == THREADS ? 0 : 1);
    });
    EXPECT_EQ(child.exit_code, 0);
}

TEST(lazy_binding, a_first_call_in_a_child_forked_while_the_loader_is_locked) {
    auto child = run_in_child([] {
        // dlopen takes the loader's lock every time, even for a library
        // loaded already. A fork made meanwhile by the system call (as the
        // library's process spawning does, without the C library's fork
        // handlers) leaves the child's copy of the lock held for good.
        static bool stop = false;
        auto holder = thread::spawn([] {
            while (!__atomic_load_n(&stop, __ATOMIC_ACQUIRE)) (void)dlopen("libc.so", RTLD_NOW);
        });
        // Every fork has a good chance of landing inside the lock. Under
        // valgrind a child forked beside a running thread takes seconds to
        // start, so there it is one.
        const int forks = under_valgrind() ? 1 : 20;
        bool all_exited = true;
        for (int i = 0; i < forks && all_exited; ++i) {
            const pid_t pid = static_cast<pid_t>(syscall(SYS_fork));
            if (pid == 0) {
                // Nothing in this program sleeps before: the library's first
                // call of the C library's sleep, bound here.
                thread::sleep(quor::core::time::Duration::from_nanos(1));
                _exit(0);
            }
            int status = 0;
            all_exited = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
        (void)static_cast<decltype(holder)&&>(holder).join();
        _exit(all_exited ? 0 : 1);
    });
    EXPECT_EQ(child.exit_code, 0);
}

}  // namespace

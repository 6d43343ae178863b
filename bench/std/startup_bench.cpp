// Program start-up: a whole hello-world process, started and waited for.
//
// One operation is fork, exec of the program, and waitpid: the loader's
// work (mapping and relocating every library), the run-time's start-up and
// shutdown, and one line printed. The programs (bench/std/startup/) print
// "hello, world" through println in QUOR_MAIN (quor), puts (c) and
// std::cout (iostream); the Quor build runs the Quor program and the C one
// on musl, the peer build the C and C++ ones on glibc. Under callgrind the
// driver counts the child's instructions from its first one
// (bench/run.py). The digest is the text the program wrote.
#include "bench.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using bench::u64;

/// Runs `path` with its standard output on `out`; its wait status.
int run(const char* path, int out) {
    pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        if (dup2(out, 1) < 0) _exit(127);
        char* argv[] = {const_cast<char*>(path), nullptr};
        execve(path, argv, environ);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return status;
}

/// What the program writes, hashed; aborts unless it ends with status 0.
u64 output_digest(const char* path) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) abort();
    int status = run(path, p[1]);
    close(p[1]);
    char buf[256];
    size_t len = 0;
    for (ssize_t n; len < sizeof buf && (n = read(p[0], buf + len, sizeof buf - len)) > 0;) len += size_t(n);
    close(p[0]);
    if (status != 0) abort();
    return bench::fnv1a(buf, len);
}

void start_up(bench::State& s, const char* path) {
    s.set_checksum(output_digest(path));
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) abort();
    s.measure([&](u64) { bench::keep(run(path, null)); });
    close(null);
}

#if defined(QUOR_BENCH_QUOR)
void quor_hello(bench::State& s) { start_up(s, QUOR_BENCH_HELLO_QUOR); }
bench::Registrar quor_reg{"startup/hello", "quor", quor_hello};
#if defined(QUOR_BENCH_HELLO_C)  // musl's gcc wrapper is installed
void musl_hello(bench::State& s) { start_up(s, QUOR_BENCH_HELLO_C); }
bench::Registrar c_reg{"startup/hello", "c", musl_hello};
#endif
#else
void glibc_hello(bench::State& s) { start_up(s, QUOR_BENCH_HELLO_C); }
void iostream_hello(bench::State& s) { start_up(s, QUOR_BENCH_HELLO_IOSTREAM); }
bench::Registrar regs[] = {
    {"startup/hello", "c", glibc_hello},
    {"startup/hello", "iostream", iostream_hello},
};
#endif

}  // namespace

BENCH_MAIN()

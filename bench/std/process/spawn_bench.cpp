// Starting a child and waiting for it, and collecting a child's output.
//
// spawn_wait: /bin/true through Command::status on the posix_spawnp road
// and on the fork road (a no-op pre-exec hook forces it), against the C
// loop posix_spawn + waitpid. output: a child writing 100 MiB to its
// stdout (stderr piped too), through Command::output, against the C loop
// a programmer writes: posix_spawn with both streams on pipes, poll over
// the two, read into a growing buffer, waitpid. The digest is the exit
// status and the byte count.
#include "bench.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(QUOR_BENCH_QUOR)
#include <quor/std/process/command.hpp>
#endif

extern char** environ;

namespace {

using bench::u64;
constexpr size_t OUTPUT_SIZE = size_t(100) << 20;
#define OUTPUT_SIZE_TEXT "104857600"

REFERENCE_LOOP int c_spawn_wait() {
    char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) abort();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return status;
}

void c_posix_spawn(bench::State& s) {
    s.set_checksum(u64(c_spawn_wait()));
    s.measure([&](u64) { bench::keep(c_spawn_wait()); });
}

/// Drains what `fd` has now into `buf`; false at end of file.
bool drain(int fd, char*& buf, size_t& len, size_t& cap) {
    for (;;) {
        if (len == cap) {
            cap = cap ? cap * 2 : 8192;
            buf = static_cast<char*>(realloc(buf, cap));
        }
        ssize_t n = read(fd, buf + len, cap - len);
        if (n > 0) {
            len += size_t(n);
            continue;
        }
        return n < 0;  // EAGAIN: more later
    }
}

REFERENCE_LOOP u64 c_output() {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    char* argv[] = {const_cast<char*>("/usr/bin/head"), const_cast<char*>("-c"), const_cast<char*>(OUTPUT_SIZE_TEXT),
                    const_cast<char*>("/dev/zero"), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ) != 0) abort();
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    char* bufs[2] = {nullptr, nullptr};
    size_t lens[2] = {0, 0}, caps[2] = {0, 0};
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            if (!drain(fds[i].fd, bufs[i], lens[i], caps[i])) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    u64 h = bench::mix(bench::mix(u64(status), lens[0]), lens[1]);
    free(bufs[0]);
    free(bufs[1]);
    return h;
}

void c_poll_loop(bench::State& s) {
    s.set_bytes_per_op(double(OUTPUT_SIZE));
    s.set_checksum(c_output());
    s.measure([&](u64) { bench::keep(c_output()); });
}

#if defined(QUOR_BENCH_QUOR)
using quor::std::process::Command;

int quor_spawn_wait(bool general) {
    Command c("/bin/true");
    if (general) c.pre_exec([]() -> quor::std::io::Result<quor::Unit> { return quor::Ok(); });
    return c.status().unwrap().into_raw();
}
void quor_fast(bench::State& s) {
    s.set_checksum(u64(quor_spawn_wait(false)));
    s.measure([&](u64) { bench::keep(quor_spawn_wait(false)); });
}
void quor_general(bench::State& s) {
    s.set_checksum(u64(quor_spawn_wait(true)));
    s.measure([&](u64) { bench::keep(quor_spawn_wait(true)); });
}

u64 quor_output() {
    auto o = Command("/usr/bin/head").args({"-c", OUTPUT_SIZE_TEXT, "/dev/zero"}).output().unwrap();
    return bench::mix(bench::mix(u64(o.status.into_raw()), o.stdout.len()), o.stderr.len());
}
void quor_output_case(bench::State& s) {
    s.set_bytes_per_op(double(OUTPUT_SIZE));
    s.set_checksum(quor_output());
    s.measure([&](u64) { bench::keep(quor_output()); });
}
#define QUOR_CASES                                                \
    {"process/spawn_wait/true", "quor", quor_fast},          \
        {"process/spawn_wait/true", "quor_fork", quor_general},   \
        {"process/output/100MiB", "quor", quor_output_case},
#else
#define QUOR_CASES
#endif

bench::Registrar regs[] = {
    QUOR_CASES
    {"process/spawn_wait/true", "posix_spawn", c_posix_spawn},
    {"process/output/100MiB", "poll_loop", c_poll_loop},
};

}  // namespace

BENCH_MAIN()

// Copying a 256 MiB file (in the page cache) to a new file in the same
// directory: fs::copy (copy_file_range, in the kernel) against `cp` and the
// read/write loop a C programmer writes (one 64 KiB buffer). The digest is
// the copy's size and a sample of its bytes.
#include "bench.hpp"
#include "fixture.hpp"

#include <spawn.h>
#include <sys/wait.h>

#if defined(QUOR_BENCH_QUOR)
#include <quor/std/fs.hpp>
#endif

extern char** environ;

namespace {

using bench::u64;
constexpr size_t SIZE = size_t(256) << 20;

struct Files {
    char from[4096];
    char to[4096];
};

const Files& files() {
    static fsbench::ScratchDir dir;
    static Files f;
    if (f.from[0] == 0) {
        fsbench::join(f.from, sizeof f.from, dir.path, "big");
        fsbench::join(f.to, sizeof f.to, dir.path, "copy");
        int fd = open(f.from, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        static bench::u8 chunk[1 << 16];
        bench::Rng rng(5);
        for (size_t done = 0; done < SIZE; done += sizeof chunk) {
            for (size_t i = 0; i < sizeof chunk; i += 8) {
                u64 v = rng.next();
                memcpy(chunk + i, &v, 8);
            }
            if (write(fd, chunk, sizeof chunk) != ssize_t(sizeof chunk)) abort();
        }
        close(fd);
    }
    return f;
}

// The size of the copy and every 64 KiB-th byte; the copy is removed.
u64 digest_and_remove(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    fstat(fd, &st);
    u64 h = u64(st.st_size);
    for (off_t at = 0; at < st.st_size; at += 1 << 16) {
        bench::u8 b = 0;
        if (pread(fd, &b, 1, at) == 1) h = bench::mix(h, b);
    }
    close(fd);
    unlink(path);
    return h;
}

REFERENCE_LOOP void c_copy(const char* from, const char* to) {
    static bench::u8 buf[1 << 16];
    int in = open(from, O_RDONLY | O_CLOEXEC);
    int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, size_t(n - done));
            if (w <= 0) abort();
            done += w;
        }
    }
    close(in);
    close(out);
}

template <class F>
void run(bench::State& s, F&& copy) {
    const Files& f = files();
    s.set_bytes_per_op(double(SIZE));
    copy(f.from, f.to);
    s.set_checksum(digest_and_remove(f.to));
    s.measure([&](u64) {
        copy(f.from, f.to);
        unlink(f.to);  // every copy makes a new file, as cp and fs::copy usually do
    });
}

void read_write_loop(bench::State& s) { run(s, c_copy); }

#if defined(QUOR_BENCH_QUOR)
quor::Path path_of(const char* p) {
    return quor::Path::from_bytes(quor::Bytes(reinterpret_cast<const quor::u8*>(p), strlen(p)));
}
void quor_fs_copy(bench::State& s) {
    run(s, [](const char* from, const char* to) { bench::keep(quor::std::fs::copy(path_of(from), path_of(to)).unwrap()); });
}
#define IMPLS {"fs/copy/256MiB", "quor", quor_fs_copy},
#else
void cp(bench::State& s) {
    run(s, [](const char* from, const char* to) {
        char* argv[] = {const_cast<char*>("cp"), const_cast<char*>(from), const_cast<char*>(to), nullptr};
        pid_t pid;
        if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0) abort();
        int status;
        waitpid(pid, &status, 0);
    });
}
#define IMPLS {"fs/copy/256MiB", "cp", cp},
#endif

bench::Registrar regs[] = {
    IMPLS
    {"fs/copy/256MiB", "read_write_loop", read_write_loop},
};

}  // namespace

BENCH_MAIN()

// Printing and reading the standard streams.
//
// println of a short line with an integer ("value 12345 of 67890\n"),
// with descriptor 1 on /dev/null and on a pipe drained by a thread,
// against the C library's printf (musl's in the libquor build, glibc's in
// the peer build) and {fmt}'s fmt::print. Standard output here is
// line-buffered, so every println is one write(2); the C streams buffer a
// pipe or /dev/null fully (4 KiB in musl, 4 KiB or the block size in
// glibc) and write rarely. "printf_flush" is printf followed by fflush:
// the C streams doing what line buffering does with one line per call.
//
// Reading 10^6 lines (0 to 60 bytes each) from descriptor 0 on a file in
// the page cache: StdinLock::read_line into one reused String against
// getline on the C library's stdin. One operation reads them all.
#include "bench.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#if defined(QUOR_BENCH_QUOR)
#include <quor/std/io/stdio.hpp>
#endif
#if defined(QUOR_BENCH_PEER)
#include <fmt/format.h>
#endif

namespace {

using bench::u64;

// A reader that drains a pipe until its writer closes it.
void* drain(void* arg) {
    int fd = int(reinterpret_cast<intptr_t>(arg));
    static char scratch[1 << 16];
    while (read(fd, scratch, sizeof scratch) > 0) {
    }
    close(fd);
    return nullptr;
}

// Points descriptor 1 at /dev/null or at a drained pipe while a body
// runs; what the streams buffered is flushed on each side of the switch.
class Redirect {
   public:
    explicit Redirect(bool to_pipe, void (*flush)()) : flush_(flush) {
        fflush(stdout);
        flush_();
        saved_ = dup(1);
        int target;
        if (to_pipe) {
            int p[2];
            if (pipe(p) != 0) abort();
            pthread_create(&reader_, nullptr, drain, reinterpret_cast<void*>(intptr_t(p[0])));
            target = p[1];
            has_reader_ = true;
        } else {
            target = open("/dev/null", O_WRONLY | O_CLOEXEC);
        }
        dup2(target, 1);
        close(target);
    }
    ~Redirect() {
        fflush(stdout);
        flush_();
        dup2(saved_, 1);
        close(saved_);
        if (has_reader_) pthread_join(reader_, nullptr);
    }

   private:
    void (*flush_)();
    int saved_;
    pthread_t reader_{};
    bool has_reader_ = false;
};

constexpr const char* LINE_FORMAT = "value %llu of %d\n";
constexpr int LINE_TOTAL = 67890;

u64 value_of(u64 i) { return 10000 + i % 90000; }

void no_flush() {}

template <bool Pipe>
void c_printf(bench::State& s) {
    Redirect r(Pipe, no_flush);
    s.set_checksum(LINE_TOTAL);
    s.measure([](u64 i) { printf(LINE_FORMAT, static_cast<unsigned long long>(value_of(i)), LINE_TOTAL); });
}

template <bool Pipe>
void c_printf_flush(bench::State& s) {
    Redirect r(Pipe, no_flush);
    s.set_checksum(LINE_TOTAL);
    s.measure([](u64 i) {
        printf(LINE_FORMAT, static_cast<unsigned long long>(value_of(i)), LINE_TOTAL);
        fflush(stdout);
    });
}

#if defined(QUOR_BENCH_PEER)
template <bool Pipe>
void fmt_print(bench::State& s) {
    Redirect r(Pipe, no_flush);
    s.set_checksum(LINE_TOTAL);
    s.measure([](u64 i) { fmt::print("value {} of {}\n", value_of(i), LINE_TOTAL); });
}
#define PEER_CASE(name, fn) {name, "fmt::print", fn},
#else
#define PEER_CASE(name, fn)
#endif

#if defined(QUOR_BENCH_QUOR)
using namespace quor::literals;

void quor_flush() { (void)quor::std::io::stdout_().flush(); }

template <bool Pipe>
void quor_println(bench::State& s) {
    Redirect r(Pipe, quor_flush);
    s.set_checksum(LINE_TOTAL);
    s.measure([](u64 i) { quor::println("value {} of {}"_f, value_of(i), LINE_TOTAL); });
}
#define QUOR_CASE(name, fn) {name, "quor", fn},
#else
#define QUOR_CASE(name, fn)
#endif

// --- reading lines from standard input ---

constexpr u64 LINE_COUNT = 1000000;

// Makes descriptor 0 a file of LINE_COUNT lines, once; returns the digest
// (lines plus bytes) that every reader must see.
u64 stdin_on_lines() {
    static u64 digest = 0;
    if (digest != 0) return digest;
    char path[256];
    const char* dir = getenv("TMPDIR");
    snprintf(path, sizeof path, "%s/quor_stdin_bench_%d.txt", dir && *dir ? dir : "/tmp", int(getpid()));
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) abort();
    unlink(path);
    static char block[1 << 16];
    size_t used = 0;
    u64 bytes = 0, x = 0x9E3779B97F4A7C15ull;
    for (u64 line = 0; line < LINE_COUNT; ++line) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        size_t len = size_t(x % 61);
        if (used + len + 1 > sizeof block) {
            if (write(fd, block, used) != ssize_t(used)) abort();
            used = 0;
        }
        for (size_t i = 0; i < len; ++i) block[used++] = char('a' + (x >> (i % 56)) % 26);
        block[used++] = '\n';
        bytes += len + 1;
    }
    if (write(fd, block, used) != ssize_t(used)) abort();
    dup2(fd, 0);
    close(fd);
    digest = LINE_COUNT + bytes;
    return digest;
}

void c_getline_stdin(bench::State& s) {
    s.set_checksum(stdin_on_lines());
    s.measure([](u64) {
        rewind(stdin);
        char* line = nullptr;
        size_t cap = 0;
        u64 lines = 0, bytes = 0;
        ssize_t n;
        while ((n = getline(&line, &cap, stdin)) > 0) {
            ++lines;
            bytes += u64(n);
        }
        free(line);
        bench::keep(lines + bytes);
    });
}

#if defined(QUOR_BENCH_QUOR)
void quor_read_line_stdin(bench::State& s) {
    s.set_checksum(stdin_on_lines());
    s.measure([](u64) {
        // Every run reads to the end, so the buffer is empty here.
        lseek(0, 0, SEEK_SET);
        auto in = quor::std::io::stdin_().lock();
        quor::String line;
        u64 lines = 0, bytes = 0;
        for (;;) {
            quor::usize n = in.read_line(line).unwrap();
            if (n == 0) break;
            ++lines;
            bytes += n;
            line.clear();
        }
        bench::keep(lines + bytes);
    });
}
#endif

bench::Registrar regs[] = {
    QUOR_CASE("io/println/dev_null", quor_println<false>)
    {"io/println/dev_null", "printf", c_printf<false>},
    {"io/println/dev_null", "printf_flush", c_printf_flush<false>},
    PEER_CASE("io/println/dev_null", fmt_print<false>)
    QUOR_CASE("io/println/pipe", quor_println<true>)
    {"io/println/pipe", "printf", c_printf<true>},
    {"io/println/pipe", "printf_flush", c_printf_flush<true>},
    PEER_CASE("io/println/pipe", fmt_print<true>)
    QUOR_CASE("io/stdin_lines/1m", quor_read_line_stdin)
    {"io/stdin_lines/1m", "getline", c_getline_stdin},
};

}  // namespace

BENCH_MAIN()

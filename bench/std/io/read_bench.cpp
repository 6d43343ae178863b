// Reading a file: BufReader::read_line line by line against the C
// library's getline (musl's in the libquor build, glibc's in the peer
// build), and Read::read_to_end of the whole file against a plain loop of
// read(2) calls into a buffer that doubles when full.
//
// The input is a 16 MiB file of lines of random length (0 to 120 bytes of
// printable ASCII), written once to $TMPDIR (or /tmp) and read from the
// page cache. One operation reads the whole file; the digest is the number
// of lines plus the number of bytes seen.
#include "bench.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#if defined(QUOR_BENCH_QUOR)
#include <quor/std/io.hpp>
#endif

namespace {

using bench::u64;

constexpr size_t FILE_SIZE = size_t(16) << 20;

const char* input_path() {
    static char path[256];
    if (path[0]) return path;
    const char* dir = getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    snprintf(path, sizeof path, "%s/quor_read_bench_%d.txt", dir, int(getpid()));
    char* data = static_cast<char*>(malloc(FILE_SIZE));
    u64 x = 0x9E3779B97F4A7C15ull;
    size_t at = 0;
    while (at < FILE_SIZE) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        size_t len = size_t(x % 121);
        for (size_t i = 0; i < len && at < FILE_SIZE - 1; ++i) data[at++] = char(' ' + (x >> (i % 56)) % 95);
        data[at++] = '\n';
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (size_t done = 0; done < FILE_SIZE;) {
        ssize_t n = write(fd, data + done, FILE_SIZE - done);
        if (n <= 0) abort();
        done += size_t(n);
    }
    close(fd);
    free(data);
    // Removed when the process ends; the path stays valid for reopening
    // until then.
    atexit([] { unlink(path); });
    return path;
}

int open_input() {
    int fd = open(input_path(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) abort();
    return fd;
}

void c_getline(bench::State& s) {
    auto once = [] {
        FILE* f = fopen(input_path(), "re");
        char* line = nullptr;
        size_t cap = 0;
        u64 lines = 0, bytes = 0;
        ssize_t n;
        while ((n = getline(&line, &cap, f)) > 0) {
            ++lines;
            bytes += u64(n);
        }
        free(line);
        fclose(f);
        return lines + bytes;
    };
    s.set_bytes_per_op(double(FILE_SIZE));
    s.set_checksum(once());
    s.measure([&](u64) { bench::keep(once()); });
}

// The loop a C programmer writes: read(2) into the free end of a buffer
// that doubles when full.
void c_read_loop(bench::State& s) {
    auto once = [] {
        int fd = open_input();
        size_t cap = 8192, len = 0;
        char* buf = static_cast<char*>(malloc(cap));
        for (;;) {
            if (len == cap) buf = static_cast<char*>(realloc(buf, cap *= 2));
            ssize_t n = read(fd, buf + len, cap - len);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            len += size_t(n);
        }
        close(fd);
        u64 lines = 0;
        for (size_t i = 0; i < len; ++i) lines += buf[i] == '\n';
        free(buf);
        return lines + len;
    };
    s.set_bytes_per_op(double(FILE_SIZE));
    s.set_checksum(once());
    s.measure([&](u64) { bench::keep(once()); });
}

#if defined(QUOR_BENCH_QUOR)
namespace io = quor::std::io;

// A descriptor as a reader: one read(2) per call, interruptions returned
// to the loops above it.
class FdReader final : public io::Read {
   public:
    explicit FdReader(int fd) : fd_(fd) {}
    ~FdReader() { close(fd_); }
    FdReader(FdReader&& o) : fd_(o.fd_) { o.fd_ = -1; }
    io::Result<quor::usize> read(quor::Slice<quor::u8> buf) override {
        ssize_t n = ::read(fd_, buf.as_ptr(), buf.len());
        if (n < 0) return quor::Err(io::Error::last_os_error());
        return quor::Ok(quor::usize(n));
    }
    io::Result<quor::Unit> read_buf(io::BorrowedCursor cursor) override {
        quor::Slice<quor::u8> space = cursor.uninit_mut();
        ssize_t n = ::read(fd_, space.as_ptr(), space.len());
        if (n < 0) return quor::Err(io::Error::last_os_error());
        cursor.advance(quor::usize(n));
        return quor::Ok();
    }

   private:
    int fd_;
};

void quor_read_line(bench::State& s) {
    auto once = [] {
        io::BufReader reader{FdReader(open_input())};
        quor::String line;
        u64 lines = 0, bytes = 0;
        for (;;) {
            quor::usize n = reader.read_line(line).unwrap();
            if (n == 0) break;
            ++lines;
            bytes += n;
            line.clear();
        }
        return lines + bytes;
    };
    s.set_bytes_per_op(double(FILE_SIZE));
    s.set_checksum(once());
    s.measure([&](u64) { bench::keep(once()); });
}

void quor_read_to_end(bench::State& s) {
    auto once = [] {
        FdReader r(open_input());
        quor::Vec<quor::u8> v;
        quor::usize len = r.read_to_end(v).unwrap();
        u64 lines = 0;
        const quor::u8* p = v.as_ptr();
        for (quor::usize i = 0; i < len; ++i) lines += p[i] == '\n';
        return lines + len;
    };
    s.set_bytes_per_op(double(FILE_SIZE));
    s.set_checksum(once());
    s.measure([&](u64) { bench::keep(once()); });
}
#define QUOR_CASE(name, fn) {name, "quor", fn},
#else
#define QUOR_CASE(name, fn)
#endif

bench::Registrar regs[] = {
    QUOR_CASE("io/read_line/file_16m", quor_read_line)
    {"io/read_line/file_16m", "getline", c_getline},
    QUOR_CASE("io/read_to_end/file_16m", quor_read_to_end)
    {"io/read_to_end/file_16m", "read_loop", c_read_loop},
};

}  // namespace

BENCH_MAIN()

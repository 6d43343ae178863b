// Reading a whole 100 MiB file (in the page cache): fs::read against the
// loop a C programmer writes (open, fstat, one buffer of the file's size,
// read until the end, close). The digest is the byte count and a sample of
// the bytes.
#include "bench.hpp"
#include "fixture.hpp"

#if defined(QUOR_BENCH_QUOR)
#include <quor/std/fs.hpp>
#endif

namespace {

using bench::u64;
constexpr size_t SIZE = size_t(100) << 20;

const char* big_file() {
    static fsbench::ScratchDir dir;
    static char path[4096];
    // An empty path means the file isn't made yet. Later calls reuse it, and the static dir
    // deletes it at exit.
    if (path[0] == 0) {
        fsbench::join(path, sizeof path, dir.path, "big");
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        static bench::u8 chunk[1 << 16];
        bench::Rng rng(3);
        // SIZE is an exact multiple of the 64 KiB chunk, 1600 writes, so the file ends at exactly
        // 100 MiB. The fixed seed gives both builds the same bytes.
        for (size_t done = 0; done < SIZE; done += sizeof chunk) {
            for (size_t i = 0; i < sizeof chunk; i += 8) {
                u64 v = rng.next();
                memcpy(chunk + i, &v, 8);
            }
            if (write(fd, chunk, sizeof chunk) != ssize_t(sizeof chunk)) abort();
        }
        close(fd);
    }
    return path;
}

// Starts from the length and mixes in one byte per 4096, which is 25600 samples for the full file.
u64 digest(const bench::u8* p, size_t n) {
    u64 h = n;
    for (size_t i = 0; i < n; i += 4096) h = bench::mix(h, p[i]);
    return h;
}

// With check false only the length is returned, which keeps the sampling out of the timed runs.
REFERENCE_LOOP u64 c_read_file(const char* path, bool check) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    fstat(fd, &st);
    size_t cap = size_t(st.st_size);
    bench::u8* buf = static_cast<bench::u8*>(malloc(cap));
    size_t len = 0;
    for (;;) {
        // Once the buffer is full the requested count is 0, so read returns 0 and the loop ends. A
        // read error ends it too, leaving len short.
        ssize_t n = read(fd, buf + len, cap - len);
        if (n <= 0) break;
        len += size_t(n);
    }
    close(fd);
    u64 h = check ? digest(buf, len) : len;
    free(buf);
    return h;
}

void c_read_loop(bench::State& s) {
    const char* path = big_file();
    s.set_bytes_per_op(double(SIZE));
    s.set_checksum(c_read_file(path, true));
    s.measure([&](u64) { bench::keep(c_read_file(path, false)); });
}

#if defined(QUOR_BENCH_QUOR)
u64 quor_read_file(const char* path, bool check) {
    auto v = quor::std::fs::read(quor::Path::from_bytes(quor::Bytes(reinterpret_cast<const quor::u8*>(path), strlen(path)))).unwrap();
    return check ? digest(v.as_ptr(), v.len()) : v.len();
}
void quor_fs_read(bench::State& s) {
    const char* path = big_file();
    s.set_bytes_per_op(double(SIZE));
    // The digest comes from a separate read before measuring, so its cost isn't timed.
    s.set_checksum(quor_read_file(path, true));
    s.measure([&](u64) { bench::keep(quor_read_file(path, false)); });
}
#define QUOR_CASE(name) {name, "quor", quor_fs_read},
#else
#define QUOR_CASE(name)
#endif

bench::Registrar regs[] = {
    QUOR_CASE("fs/read/100MiB")
    {"fs/read/100MiB", "read_loop", c_read_loop},
};

}  // namespace

BENCH_MAIN()

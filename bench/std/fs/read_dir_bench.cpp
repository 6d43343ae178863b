// Listing a directory of 100 000 entries: fs::read_dir (names copied into
// each entry, types from the listing) against an opendir/readdir loop over
// the C library's stream (musl's in the libquor build, glibc's in the peer
// build). The digest is the number of entries, the name bytes and the
// number of directories among them.
#include "bench.hpp"
#include "fixture.hpp"

#include <dirent.h>

#if defined(QUOR_BENCH_QUOR)
#include <quor/std/fs.hpp>
#endif

namespace {

using bench::u64;
constexpr int ENTRIES = 100000;

// 100 000 names of 8 to 24 bytes; every tenth entry is a directory.
const char* listing() {
    static fsbench::ScratchDir dir;
    static bool made = false;
    if (!made) {
        bench::Rng rng(7);
        char path[4096], name[32];
        for (int i = 0; i < ENTRIES; ++i) {
            int len = snprintf(name, sizeof name, "e%07d-", i);
            for (int n = int(rng.range(0, 16)); n > 0; --n) name[len++] = char('a' + rng.range(0, 25));
            name[len] = 0;
            fsbench::join(path, sizeof path, dir.path, name);
            if (i % 10 == 0) {
                mkdir(path, 0755);
            } else {
                int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                close(fd);
            }
        }
        made = true;
    }
    return dir.path;
}

REFERENCE_LOOP u64 c_list(const char* path) {
    DIR* d = opendir(path);
    u64 h = 0;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
        h += (u64(1) << 40) + strlen(e->d_name) + (e->d_type == DT_DIR ? u64(1) << 20 : 0);
    }
    closedir(d);
    return h;
}

void c_readdir(bench::State& s) {
    const char* path = listing();
    s.set_checksum(c_list(path));
    s.measure([&](u64) { bench::keep(c_list(path)); });
}

#if defined(QUOR_BENCH_QUOR)
u64 quor_list(const char* path) {
    namespace fs = quor::std::fs;
    u64 h = 0;
    for (auto& r : fs::read_dir(quor::Path::from_bytes(quor::Bytes(reinterpret_cast<const quor::u8*>(path), strlen(path)))).unwrap()) {
        const fs::DirEntry& e = r.value();
        h += (u64(1) << 40) + e.file_name_ref().len() + (e.file_type().unwrap().is_dir() ? u64(1) << 20 : 0);
    }
    return h;
}
void quor_read_dir(bench::State& s) {
    const char* path = listing();
    s.set_checksum(quor_list(path));
    s.measure([&](u64) { bench::keep(quor_list(path)); });
}
#define QUOR_CASE(name) {name, "quor", quor_read_dir},
#else
#define QUOR_CASE(name)
#endif

bench::Registrar regs[] = {
    QUOR_CASE("fs/read_dir/100k")
    {"fs/read_dir/100k", "readdir", c_readdir},
};

}  // namespace

BENCH_MAIN()

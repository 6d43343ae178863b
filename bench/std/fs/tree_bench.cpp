// Making and removing a tree of 10 000 empty files in 100 directories two
// levels down: fs::create_dir_all, fs::File::create and fs::remove_dir_all
// against the C loop (mkdir of each missing level, open/close, nftw with
// remove). The digest is the number of files made.
#include "bench.hpp"
#include "fixture.hpp"

#include <errno.h>

#if defined(QUOR_BENCH_QUOR)
#include <quor/std/fs.hpp>
#endif

namespace {

using bench::u64;
constexpr int DIRS = 100, FILES_PER_DIR = 100;

const char* scratch() {
    static fsbench::ScratchDir dir;
    return dir.path;
}

// mkdir -p for a path with two levels below `root`.
void c_mkdir_p(char* path) {
    for (char* p = path + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = 0;
        mkdir(path, 0777);
        *p = '/';
    }
    mkdir(path, 0777);
}

REFERENCE_LOOP u64 c_tree(const char* root) {
    char top[1024], dir[2048], file[4096];
    u64 made = 0;
    fsbench::join(top, sizeof top, root, "t");
    for (int d = 0; d < DIRS; ++d) {
        snprintf(dir, sizeof dir, "%s/g%d/d%d", top, d / 10, d);
        c_mkdir_p(dir);
        for (int f = 0; f < FILES_PER_DIR; ++f) {
            snprintf(file, sizeof file, "%s/file-%d", dir, f);
            int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd >= 0) {
                close(fd);
                ++made;
            }
        }
    }
    fsbench::c_remove_tree(top);
    return made;
}

void c_nftw(bench::State& s) {
    const char* root = scratch();
    s.set_checksum(c_tree(root));
    s.measure([&](u64) { bench::keep(c_tree(root)); });
}

#if defined(QUOR_BENCH_QUOR)
u64 quor_tree(const char* root) {
    namespace fs = quor::std::fs;
    char top[1024], dir[2048], file[4096];
    u64 made = 0;
    fsbench::join(top, sizeof top, root, "t");
    auto path = [](const char* c) { return quor::Path::from_bytes(quor::Bytes(reinterpret_cast<const quor::u8*>(c), strlen(c))); };
    for (int d = 0; d < DIRS; ++d) {
        snprintf(dir, sizeof dir, "%s/g%d/d%d", top, d / 10, d);
        fs::create_dir_all(path(dir)).unwrap();
        for (int f = 0; f < FILES_PER_DIR; ++f) {
            snprintf(file, sizeof file, "%s/file-%d", dir, f);
            if (fs::File::create(path(file)).is_ok()) ++made;
        }
    }
    fs::remove_dir_all(path(top)).unwrap();
    return made;
}
void quor_create_remove(bench::State& s) {
    const char* root = scratch();
    s.set_checksum(quor_tree(root));
    s.measure([&](u64) { bench::keep(quor_tree(root)); });
}
#define QUOR_CASE(name) {name, "quor", quor_create_remove},
#else
#define QUOR_CASE(name)
#endif

bench::Registrar regs[] = {
    QUOR_CASE("fs/tree/create_remove_10k")
    {"fs/tree/create_remove_10k", "mkdir+nftw", c_nftw},
};

}  // namespace

BENCH_MAIN()

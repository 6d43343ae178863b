// Temporary trees for the file-system benchmarks, made and removed with
// plain C calls so that both builds measure against the same files.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fsbench {

inline int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

/// Removes a whole tree the classic way: nftw, depth first, no links followed.
inline void c_remove_tree(const char* path) { nftw(path, remove_entry, 64, FTW_DEPTH | FTW_PHYS); }

/// A fresh directory under /tmp, removed (with its contents) at exit.
struct ScratchDir {
    char path[64];
    ScratchDir() {
        strcpy(path, "/tmp/quor-fs-bench-XXXXXX");
        if (mkdtemp(path) == nullptr) abort();
    }
    ~ScratchDir() { c_remove_tree(path); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

/// Joins `dir` and `name` into `out` of `size` bytes.
inline void join(char* out, size_t size, const char* dir, const char* name) { snprintf(out, size, "%s/%s", dir, name); }

}  // namespace fsbench

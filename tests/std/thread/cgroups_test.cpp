// The control-group CPU quota, read from fixture trees laid out like
// /proc/self and /sys/fs/cgroup.
#include "harness.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <quor/std/sys/unix/thread.hpp>

using namespace quor;
using namespace quor::test;
using quor::std::sys::unix::thread::cgroups::quota_in;

namespace {

constexpr usize UNLIMITED = usize(-1);

// A fixture tree in a fresh temporary directory, removed afterwards.
class Tree {
   public:
    Tree() {
        __builtin_memcpy(root_, "/tmp/quor-cgroup-XXXXXX", 24);
        if (mkdtemp(root_) == nullptr) __builtin_trap();
    }
    ~Tree() {
        char cmd[64];
        __builtin_memcpy(cmd, "rm -rf ", 7);
        __builtin_memcpy(cmd + 7, root_, 24);
        (void)system(cmd);
    }
    Tree(const Tree&) = delete;

    /// Writes `text` into root + `path`, making the directories on the way.
    void file(const char* path, const char* text) {
        char full[512];
        join(full, path);
        for (char* p = full + __builtin_strlen(root_) + 1; *p; ++p) {
            if (*p == '/') {
                *p = 0;
                mkdir(full, 0755);
                *p = '/';
            }
        }
        int fd = open(full, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        (void)write(fd, text, __builtin_strlen(text));
        close(fd);
    }
    /// Makes the directory root + `path` (and its parents).
    void dir(const char* path) {
        char full[512];
        join(full, path);
        for (char* p = full + __builtin_strlen(root_) + 1; *p; ++p) {
            if (*p == '/') {
                *p = 0;
                mkdir(full, 0755);
                *p = '/';
            }
        }
        mkdir(full, 0755);
    }
    usize quota() const { return quota_in(Bytes(reinterpret_cast<const u8*>(root_), __builtin_strlen(root_))); }

   private:
    void join(char* out, const char* path) const {
        const usize n = __builtin_strlen(root_), m = __builtin_strlen(path);
        __builtin_memcpy(out, root_, n);
        __builtin_memcpy(out + n, path, m + 1);
    }
    char root_[24];
};

}  // namespace

TEST(cgroups, no_cgroup_file_is_unlimited) {
    Tree t;
    EXPECT_EQ(t.quota(), UNLIMITED);
    t.file("/proc/self/cgroup", "");
    EXPECT_EQ(t.quota(), UNLIMITED);
}

TEST(cgroups, version2_limits) {
    struct Case {
        const char* cpu_max;
        usize quota;
    } cases[] = {
        {"max 100000\n", UNLIMITED},
        {"150000 100000\n", 1},
        {"50000 100000\n", 0},  // available_parallelism makes this 1
        {"400000 100000", 4},   // no newline
        {"400000 100000\r\n", 4},
        {"400000 0\n", UNLIMITED},  // period 0 is ignored
        {"400000\n", UNLIMITED},    // one field: the walk stops
        {"", UNLIMITED},            // no line
        {"abc 100000\n", UNLIMITED},
    };
    for (const Case& c : cases) {
        Tree t;
        t.file("/proc/self/cgroup", "0::/app.slice/svc\n");
        t.file("/sys/fs/cgroup/app.slice/svc/cgroup.controllers", "cpu memory\n");
        t.file("/sys/fs/cgroup/app.slice/svc/cpu.max", c.cpu_max);
        EXPECT_EQ(t.quota(), c.quota);
    }
}

TEST(cgroups, version2_walks_up_to_the_root) {
    Tree t;
    t.file("/proc/self/cgroup", "0::/a/b/c\n");
    t.file("/sys/fs/cgroup/a/b/c/cgroup.controllers", "cpu\n");
    t.file("/sys/fs/cgroup/a/b/c/cpu.max", "max 100000\n");
    t.file("/sys/fs/cgroup/a/b/cpu.max", "800000 100000\n");
    t.file("/sys/fs/cgroup/a/cpu.max", "300000 100000\n");
    EXPECT_EQ(t.quota(), usize(3));
    // The root's own file counts too.
    t.file("/sys/fs/cgroup/cpu.max", "200000 100000\n");
    EXPECT_EQ(t.quota(), usize(2));
    // A malformed ancestor stops the walk with what was found below it.
    t.file("/sys/fs/cgroup/a/b/cpu.max", "800000\n");
    EXPECT_EQ(t.quota(), UNLIMITED);
    // Without cgroup.controllers the tree is not version 2.
    Tree u;
    u.file("/proc/self/cgroup", "0::/x\n");
    u.file("/sys/fs/cgroup/x/cpu.max", "100000 100000\n");
    EXPECT_EQ(u.quota(), UNLIMITED);
}

TEST(cgroups, version2_root_group) {
    Tree t;
    t.file("/proc/self/cgroup", "0::/\n");
    t.file("/sys/fs/cgroup/cgroup.controllers", "cpu\n");
    t.file("/sys/fs/cgroup/cpu.max", "250000 100000\n");
    EXPECT_EQ(t.quota(), usize(2));
}

TEST(cgroups, version1_usual_mounts) {
    struct Case {
        const char* mount;
        const char* line;
    } cases[] = {
        {"/sys/fs/cgroup/cpu", "4:cpu:/user.slice\n"},
        {"/sys/fs/cgroup/cpu,cpuacct", "4:cpu,cpuacct:/user.slice\n"},
        {"/sys/fs/cgroup/cpu", "7:memory:/x\n4:cpuacct,cpu:/user.slice\n"},
    };
    for (const Case& c : cases) {
        Tree t;
        t.file("/proc/self/cgroup", c.line);
        char path[256];
        auto at = [&](const char* rest) {
            const usize n = __builtin_strlen(c.mount), m = __builtin_strlen(rest);
            __builtin_memcpy(path, c.mount, n);
            __builtin_memcpy(path + n, rest, m + 1);
            return path;
        };
        t.file(at("/user.slice/cpu.cfs_quota_us"), "  300000\n");
        t.file(at("/user.slice/cpu.cfs_period_us"), "100000\n");
        t.file(at("/cpu.cfs_quota_us"), "-1\n");  // no limit: does not parse
        t.file(at("/cpu.cfs_period_us"), "100000\n");
        EXPECT_EQ(t.quota(), usize(3));
    }
}

TEST(cgroups, version1_lines) {
    // Only a "cpu" item counts; a version-1 line wins over the version-2 one,
    // in either order; a later version-1 line replaces an earlier one.
    struct Case {
        const char* text;
        usize quota;
    } cases[] = {
        {"5:cpuset:/\n", UNLIMITED},
        {"5:cpuset:/\n0::/v2\n", 7},
        {"0::/v2\n4:cpu,cpuacct:/v1\n", 2},
        {"4:cpu,cpuacct:/v1\n0::/v2\n", 2},
        {"4:cpu:/other\n4:cpu:/v1\n", 2},
        {"4:cpu\n", UNLIMITED},   // no path field
        {"4:cpu:\n", UNLIMITED},  // an empty path is ignored
    };
    for (const Case& c : cases) {
        Tree t;
        t.file("/proc/self/cgroup", c.text);
        t.file("/sys/fs/cgroup/cpu,cpuacct/v1/cpu.cfs_quota_us", "200000");
        t.file("/sys/fs/cgroup/cpu,cpuacct/v1/cpu.cfs_period_us", "100000");
        t.file("/sys/fs/cgroup/v2/cgroup.controllers", "cpu");
        t.file("/sys/fs/cgroup/v2/cpu.max", "700000 100000");
        EXPECT_EQ(t.quota(), c.quota);
    }
}

TEST(cgroups, version1_mount_from_mountinfo) {
    Tree t;
    t.file("/proc/self/cgroup", "3:cpu,cpuacct:/docker/abc\n");
    // An unrelated bind mount first, then the one that holds the group.
    t.file("/proc/self/mountinfo",
           "22 1 0:20 / /proc rw,nosuid - proc proc rw\n"
           "30 25 0:26 /other /mnt/other rw shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
           "31 25 0:26 /docker /mnt/cg/cpu rw,nosuid shared:10 - cgroup cgroup rw,cpuacct,cpu\n");
    t.file("/mnt/cg/cpu/abc/cpu.cfs_quota_us", "500000\n");
    t.file("/mnt/cg/cpu/abc/cpu.cfs_period_us", "100000\n");
    t.file("/mnt/cg/cpu/cpu.cfs_quota_us", "900000\n");
    t.file("/mnt/cg/cpu/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(t.quota(), usize(5));
    // A mount with another source name is still found by its type.
    Tree u;
    u.file("/proc/self/cgroup", "3:cpu:/g\n");
    u.file("/proc/self/mountinfo", "31 25 0:26 / /cg rw - cgroup none rw,cpu\n");
    u.file("/cg/g/cpu.cfs_quota_us", "100000\n");
    u.file("/cg/g/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(u.quota(), usize(1));
    // No matching mount: unlimited.
    Tree v;
    v.file("/proc/self/cgroup", "3:cpu:/g\n");
    v.file("/proc/self/mountinfo", "31 25 0:26 / /cg rw - cgroup cgroup rw,memory\n");
    v.dir("/cg/g");
    EXPECT_EQ(v.quota(), UNLIMITED);
}

TEST(cgroups, this_machine_answers) {
    // Whatever the machine's groups are, the real files give an answer and
    // available_parallelism stays at least 1.
    (void)quor::std::sys::unix::thread::cgroups::quota();
    EXPECT_TRUE(quor::std::sys::unix::thread::available_parallelism().unwrap().get() >= 1);
}

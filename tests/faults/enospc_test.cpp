// Writes onto a full file system: a size-limited tmpfs mounted in a
// private mount namespace of a child process (skipped with a message where
// mounting is not allowed). Every failure surfaces as StorageFull, nothing
// is reported as written that is not on the disk, and what is on the disk
// is a prefix of what was written. The mount calls name every string
// argument: valgrind checks each even where the kernel ignores it.
#include "harness.hpp"

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <quor/alloc/fmt.hpp>
#include <quor/std/fs.hpp>
#include <quor/std/io.hpp>
#include <quor/std/io/stdio.hpp>
#include <quor/std/rt/lang_start.hpp>

using namespace quor;
using namespace quor::test;
using quor::std::io::BufWriter;
using quor::std::io::ErrorKind;
using quor::std::io::LineWriter;
namespace fs = quor::std::fs;
namespace io = quor::std::io;

namespace {

constexpr usize SMALL = 64 * 1024;  // the full file system's size
constexpr usize BIG = 1 << 20;      // more than fits

u8 pattern(usize i) { return u8((i * 131) ^ (i >> 9)); }
Vec<u8> data(usize n) {
    Vec<u8> v = Vec<u8>::with_capacity(n);
    for (usize i = 0; i < n; ++i) v.push(pattern(i));
    return v;
}

char g_dir[64];
String at(Str name) { return quor::format("{}/{}"_f, Str::from_utf8_unchecked(g_dir, strlen(g_dir)), name); }

/// What is on the disk at `name` is `len` bytes of the pattern.
bool holds_prefix(Str name, usize len) {
    auto got = fs::read(at(name).as_str());
    if (got.is_err() || got.value().len() != len) return false;
    for (usize i = 0; i < len; ++i)
        if (got.value()[i] != pattern(i)) return false;
    return true;
}

/// Fills the file system to the last byte with a file named "filler".
void fill_up() {
    auto f = fs::File::create(at("filler"_s).as_str());
    if (f.is_err()) _exit(70);
    (void)f.value().write_all(data(BIG).as_slice());
}

bool storage_full(const io::Error& e) { return e.kind() == ErrorKind::StorageFull; }

/// Runs `body` in a child whose g_dir is a fresh tmpfs of SMALL bytes.
template <class F>
void on_small_fs(const char* what, F body) {
    auto child = run_in_child([&] {
        if (unshare(CLONE_NEWNS) != 0) _exit(77);
        if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
        strcpy(g_dir, "/tmp/quor-enospc-XXXXXX");
        if (mkdtemp(g_dir) == nullptr) _exit(71);
        char opts[32];
        snprintf(opts, sizeof opts, "size=%zu", SMALL);
        if (mount("none", g_dir, "tmpfs", 0, opts) != 0) {
            rmdir(g_dir);
            _exit(77);
        }
        body();
        umount2(g_dir, MNT_DETACH);
        rmdir(g_dir);
        _exit(current_failed() ? 1 : 0);
    });
    if (child.exit_code == 77) {
        quor::println("  skipped {}: no right to mount a file system here"_f, Str::from_utf8_unchecked(what, strlen(what)));
        return;
    }
    EXPECT_EQ(child.exit_code, 0);
    if (child.exit_code != 0) quor::println("{}{}"_f, child.stdout_text, child.stderr_text);
}

}  // namespace

TEST(enospc, file_write_all_fails_with_storage_full) {
    on_small_fs("file_write_all", [] {
        auto f = fs::File::create(at("big"_s).as_str()).unwrap();
        auto r = f.write_all(data(BIG).as_slice());
        ASSERT_TRUE(r.is_err());
        EXPECT_TRUE(storage_full(r.error()));
        const usize len = usize(f.metadata().unwrap().len());
        EXPECT_TRUE(len > 0 && len <= SMALL);
        EXPECT_TRUE(holds_prefix("big"_s, len));

        auto w = fs::write(at("other"_s).as_str(), data(BIG).as_slice());
        ASSERT_TRUE(w.is_err());
        EXPECT_TRUE(storage_full(w.error()));
    });
}

TEST(enospc, bufwriter_reports_the_failure_and_keeps_a_prefix) {
    on_small_fs("bufwriter_stream", [] {
        BufWriter<fs::File> out(fs::File::create(at("stream"_s).as_str()).unwrap());
        const Vec<u8> all = data(BIG);
        usize accepted = 0;
        Option<io::Error> failure;
        // 1000-byte writes, mis-aligned with the buffer, until one fails.
        while (accepted < BIG) {
            const usize n = BIG - accepted < 1000 ? BIG - accepted : 1000;
            auto r = out.write_all(all.as_slice().slice(accepted, accepted + n));
            if (r.is_err()) {
                failure = Option<io::Error>(static_cast<decltype(r)&&>(r).unwrap_err());
                break;
            }
            accepted += n;
        }
        if (failure.is_none()) {
            auto r = out.flush();
            if (r.is_err()) failure = Option<io::Error>(static_cast<decltype(r)&&>(r).unwrap_err());
        }
        ASSERT_TRUE(failure.is_some());
        EXPECT_TRUE(storage_full(*failure));
        // What was accepted but is not on the disk is still in the buffer.
        const usize on_disk = usize(out.get_ref().metadata().unwrap().len());
        EXPECT_TRUE(holds_prefix("stream"_s, on_disk));
        EXPECT_TRUE(on_disk + out.buffer().len() >= accepted);
        EXPECT_TRUE(out.flush().is_err());
    });
}

TEST(enospc, bufwriter_flush_into_inner_and_drop_on_a_full_disk) {
    on_small_fs("bufwriter_flush", [] {
        fill_up();
        {
            BufWriter<fs::File> out(fs::File::create(at("late"_s).as_str()).unwrap());
            EXPECT_TRUE(out.write_all(data(100).as_slice()).is_ok());  // buffered only
            auto f = out.flush();
            ASSERT_TRUE(f.is_err());
            EXPECT_TRUE(storage_full(f.error()));
            EXPECT_EQ(out.buffer().len(), usize(100));
            auto inner = static_cast<BufWriter<fs::File>&&>(out).into_inner();
            ASSERT_TRUE(inner.is_err());
            EXPECT_TRUE(storage_full(inner.error().error()));
        }
        {
            // Dropping with unwritable data loses it quietly; the program goes on.
            BufWriter<fs::File> out(fs::File::create(at("dropped"_s).as_str()).unwrap());
            EXPECT_TRUE(out.write_all(data(100).as_slice()).is_ok());
        }
        {
            LineWriter<fs::File> lines(fs::File::create(at("lines"_s).as_str()).unwrap());
            auto r = lines.write_all("a whole line\n"_s.as_bytes());
            ASSERT_TRUE(r.is_err());
            EXPECT_TRUE(storage_full(r.error()));
        }
        EXPECT_TRUE(holds_prefix("dropped"_s, 0));
    });
}

TEST(enospc, copy_onto_a_full_disk_fails) {
    on_small_fs("copy", [] {
        // The source lives on the ordinary /tmp, outside the small mount.
        char src[] = "/tmp/quor-enospc-src-XXXXXX";
        int fd = mkstemp(src);
        ASSERT_TRUE(fd >= 0);
        const Vec<u8> all = data(BIG);
        ASSERT_TRUE(fs::File::from_raw_fd(fd).write_all(all.as_slice()).is_ok());
        auto r = fs::copy(Str::from_utf8_unchecked(src, strlen(src)), at("copy"_s).as_str());
        unlink(src);
        ASSERT_TRUE(r.is_err());
        EXPECT_TRUE(storage_full(r.error()));
        auto m = fs::metadata(at("copy"_s).as_str());
        if (m.is_ok()) EXPECT_TRUE(holds_prefix("copy"_s, usize(m.value().len())));
    });
}

// A program whose standard output is a file on the full disk: the first
// line that cannot be written ends it with the printing panic (status 101),
// never with a quiet success.

namespace {
int print_forever() {
    for (u64 i = 0; i < 1000000; ++i) quor::println("line {} that the disk cannot hold"_f, i);
    return 0;
}
const u8* const g_argv[] = {reinterpret_cast<const u8*>("printer"), nullptr};
}  // namespace

FRESH_CASE(print_forever) { return int(quor::std::rt::lang_start(&print_forever, 1, g_argv)); }

TEST(enospc, printing_onto_a_full_disk_panics) {
    on_small_fs("printing", [] {
        fill_up();
        char path[96];
        snprintf(path, sizeof path, "%s/out", g_dir);
        const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_TRUE(fd >= 0);
        auto printer = run_in_child([fd] {
            char self[4096];
            ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
            self[n > 0 ? n : 0] = 0;
            char arg[] = "--fresh-case=print_forever";
            dup2(fd, 1);  // the copy on 1 is kept across exec
            char* argv[] = {self, arg, nullptr};
            execv(self, argv);
            _exit(127);
        });
        EXPECT_EQ(printer.exit_code, 101);
        EXPECT_TRUE(contains(printer.stderr_text, "failed printing to stdout: No space left on device"_s));
    });
}

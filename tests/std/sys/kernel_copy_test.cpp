// Kernel-assisted copies: which system call serves each pair of streams,
// every fallback (injected through the per-thread probe, which counts the
// calls), and the data each path leaves behind. Every case runs in a child:
// the availability flags are process-wide.
#include "harness.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <quor/std/fs.hpp>
#include <quor/std/io.hpp>
#include <quor/std/sys/unix/kernel_copy.hpp>

using namespace quor;
using namespace quor::test;
namespace kc = quor::std::sys::unix::kernel_copy;
namespace fs = quor::std::fs;
namespace io = quor::std::io;

namespace {

// A stream over a raw descriptor, closed when dropped.
template <int Kind>
class FdStream final : public io::Read, public io::Write {
   public:
    // Takes ownership of `fd`. A failed open may be passed in as it is: the -1 makes the first
    // read or write return an error, and the destructor skips the close.
    explicit FdStream(int fd) : fd_(fd) {}
    FdStream(const FdStream&) = delete;
    ~FdStream() {
        if (fd_ >= 0) ::close(fd_);
    }
    // One system call per read, so the count may be smaller than the buffer. Ok(0) means the end
    // of the input, which is what lets a copy loop stop.
    io::Result<usize> read(Slice<u8> buf) override {
        long n = ::read(fd_, buf.as_ptr(), buf.len());
        if (n < 0) return Err(io::Error::last_os_error());
        return Ok(usize(n));
    }
    io::Result<usize> write(Bytes buf) override {
        long n = ::write(fd_, buf.as_ptr(), buf.len());
        if (n < 0) return Err(io::Error::last_os_error());
        return Ok(usize(n));
    }
    io::Result<Unit> flush() override { return Ok(); }
    // Lends the descriptor without giving it up; the tests read the copied data back through it
    // while the stream is still open.
    int as_raw_fd() const { return fd_; }

   private:
    int fd_;
};
using FileStream = FdStream<0>;
using SocketStream = FdStream<1>;
using PipeStream = FdStream<2>;

}  // namespace

// `Kind` serves only to make three distinct types, because copy_fd_kind is looked up by type.
// FileStream has no specialisation and keeps the general value. Both specialisations must be
// declared before an io::copy with these types would instantiate the general one.
template <>
inline constexpr kc::FdKind quor::std::sys::unix::kernel_copy::copy_fd_kind<SocketStream> = kc::FdKind::Socket;
template <>
inline constexpr kc::FdKind quor::std::sys::unix::kernel_copy::copy_fd_kind<PipeStream> = kc::FdKind::Pipe;

namespace {

// Declared first in each body so that it is destroyed last, once the streams over its files are
// closed.
struct TempDir {
    // Holds 22 characters and the NUL. mkdtemp replaces the six X's in place, so this has to be a
    // writable array and not a literal.
    char path[64];
    TempDir() {
        __builtin_strcpy(path, "/tmp/quor-kcopy-XXXXXX");
        (void)mkdtemp(path);
    }
    ~TempDir() { (void)fs::remove_dir_all(Path(Str::from_utf8_unchecked(path, __builtin_strlen(path)))); }
    // A path inside, as a NUL-terminated string in `out`.
    const char* at(const char* name, char* out) const {
        // `out` needs room for the directory, the slash, the name and the NUL: "sparse" takes 22 +
        // 1 + 6 + 1 = 30 bytes. Returning `out` lets the call be nested inside an open while the
        // path stays in the caller's array for later use.
        __builtin_strcpy(out, path);
        __builtin_strcat(out, "/");
        __builtin_strcat(out, name);
        return out;
    }
};

// The data has to go out in one write, so that the tests can count on the file's exact length.
// With `n` 0 the file is created empty.
void write_file(const char* path, const char* data, usize n) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_TRUE(fd >= 0);
    EXPECT_EQ(::write(fd, data, n), long(n));
    ::close(fd);
}
// Rewinds first, because the copy left the descriptor's offset behind its last byte. The read then
// moves the offset to the end of what it read, and a later write through `fd` continues there. The
// result points into `buf`, so it holds only until that buffer is reused. A failed read gives an
// empty string.
Str read_back(int fd, char* buf, usize cap) {
    ::lseek(fd, 0, SEEK_SET);
    long n = ::read(fd, buf, cap);
    return Str::from_utf8_unchecked(buf, n < 0 ? 0 : usize(n));
}
int open_ro(const char* p) { return ::open(p, O_RDONLY | O_CLOEXEC); }
// Readable as well as writable, since read_back goes through the same descriptor. Opening a path
// again empties it, so a reused `b` starts from nothing.
int open_rw(const char* p) { return ::open(p, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }

template <class F>
void in_child(F body) {
    ChildResult r = run_in_child(static_cast<F&&>(body));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.signal, 0);
    // A child that printed "failure" but still exited with 0 would pass the two checks above, so
    // its output is searched too and repeated in the parent's report.
    if (r.exit_code != 0 || contains(r.stdout_text, "failure"))
        report_failure(__FILE__, __LINE__, core::fmt::format_args("in the child:\n{}{}"_f, r.stdout_text, r.stderr_text).get());
}

// The library is given a pointer to `p`, so the destructor withdraws it before the storage goes
// away. Calls made before construction are not counted.
struct Probe {
    kc::KernelCopyProbe p;
    Probe() { kc::set_kernel_copy_probe(&p); }
    ~Probe() { kc::set_kernel_copy_probe(nullptr); }
};

// Eleven bytes with the NUL; callers pass 10 as the length to leave it out.
constexpr char TEN[] = "0123456789";

}  // namespace

TEST(kernel_copy, file_to_file_uses_one_copy_file_range) {
    in_child([] {
        TempDir d;
        char a[96], b[96], out[64];
        write_file(d.at("a", a), TEN, 10);
        FileStream src(open_ro(a)), dst(open_rw(d.at("b", b)));
        Probe pr;
        auto r = io::copy(src, dst);
        EXPECT_EQ(r.unwrap(), u64(10));
        EXPECT_EQ(pr.p.probes, u32(1));
        // The probe, one call that moves all 10 bytes, and the one that
        // finds the end (without a Take the length is not known).
        EXPECT_EQ(pr.p.copy_file_range.calls, u32(3));
        EXPECT_EQ(pr.p.copy_file_range.bytes, u64(10));
        EXPECT_EQ(pr.p.sendfile.calls, u32(0));
        EXPECT_TRUE(kc::has_copy_file_range() == kc::Availability::AVAILABLE);
        EXPECT_EQ(read_back(dst.as_raw_fd(), out, 64), Str("0123456789"));
        // Probed once per process.
        FileStream src2(open_ro(a)), dst2(open_rw(b));
        EXPECT_EQ(io::copy(src2, dst2).unwrap(), u64(10));
        EXPECT_EQ(pr.p.probes, u32(1));
        // The availability is already known, so this copy adds only the call that moves the data
        // and the one that finds the end: 3 + 2 = 5.
        EXPECT_EQ(pr.p.copy_file_range.calls, u32(5));
    });
}

// A size of 0 does not tell an empty file from a pseudo file, so both have to take the read and
// write loop, which stops only when a read returns 0.
TEST(kernel_copy, empty_and_pseudo_files_go_through_the_loop) {
    in_child([] {
        TempDir d;
        char a[96], b[96], out[64];
        write_file(d.at("a", a), "", 0);
        FileStream src(open_ro(a)), dst(open_rw(d.at("b", b)));
        Probe pr;
        EXPECT_EQ(io::copy(src, dst).unwrap(), u64(0));
        EXPECT_EQ(pr.p.copy_file_range.calls, u32(0));
        EXPECT_EQ(pr.p.sendfile.calls, u32(0));
        // /proc reports size 0 but holds data: no candidate for either call.
        FileStream proc(open_ro("/proc/self/stat")), dst2(open_rw(b));
        u64 n = io::copy(proc, dst2).unwrap();
        // The content of /proc/self/stat differs from run to run, so only a lower bound can be
        // checked, here and on the data read back.
        EXPECT_TRUE(n > 10);
        EXPECT_EQ(pr.p.copy_file_range.calls, u32(0));
        EXPECT_EQ(pr.p.sendfile.calls, u32(0));
        EXPECT_TRUE(read_back(dst2.as_raw_fd(), out, 64).len() > 10);
        // fs::copy of a pseudo file: copy_file_range gives 0 at once, the loop copies all.
        EXPECT_TRUE(fs::copy("/proc/self/stat", Path(Str::from_utf8_unchecked(b, __builtin_strlen(b)))).unwrap() > 10);
    });
}

TEST(kernel_copy, file_to_pipe_uses_sendfile_and_pipe_to_file_splice) {
    in_child([] {
        TempDir d;
        char a[96], b[96], out[64];
        write_file(d.at("a", a), TEN, 10);
        int p[2];
        EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
        Probe pr;
        {
            // The inner scope closes the write end. Without that, the later copy from the pipe
            // would wait for more data instead of seeing the end. The 10 bytes fit into the pipe's
            // buffer, so one thread can write first and read afterwards.
            FileStream src(open_ro(a));
            PipeStream w(p[1]);
            EXPECT_EQ(io::copy(src, w).unwrap(), u64(10));
        }
        EXPECT_EQ(pr.p.copy_file_range.calls, u32(0));  // a pipe is no candidate
        EXPECT_EQ(pr.p.sendfile.calls, u32(2));  // the data, then the end
        EXPECT_EQ(pr.p.sendfile.bytes, u64(10));
        PipeStream r(p[0]);
        FileStream dst(open_rw(d.at("b", b)));
        EXPECT_EQ(io::copy(r, dst).unwrap(), u64(10));
        EXPECT_EQ(pr.p.splice.bytes, u64(10));
        EXPECT_EQ(pr.p.splice.calls, u32(2));  // the data, then the end
        EXPECT_EQ(read_back(dst.as_raw_fd(), out, 64), Str("0123456789"));
    });
}

TEST(kernel_copy, file_to_socket_uses_sendfile) {
    in_child([] {
        TempDir d;
        char a[96], out[64];
        write_file(d.at("a", a), TEN, 10);
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        Probe pr;
        {
            FileStream src(open_ro(a));
            // Closing this end when the scope ends does not discard the 10 bytes: they stay queued
            // for the read from sv[1].
            SocketStream s(sv[0]);
            EXPECT_EQ(io::copy(src, s).unwrap(), u64(10));
        }
        EXPECT_EQ(pr.p.copy_file_range.calls, u32(0));
        EXPECT_EQ(pr.p.sendfile.bytes, u64(10));
        EXPECT_EQ(pr.p.splice.calls, u32(0));
        long n = ::read(sv[1], out, 64);
        EXPECT_EQ(Str::from_utf8_unchecked(out, n < 0 ? 0 : usize(n)), Str("0123456789"));
        ::close(sv[1]);
    });
}

TEST(kernel_copy, exdev_on_first_call_continues_with_sendfile) {
    in_child([] {
        TempDir d;
        char a[96], b[96], out[64];
        write_file(d.at("a", a), TEN, 10);
        FileStream src(open_ro(a)), dst(open_rw(d.at("b", b)));
        Probe pr;
        pr.p.copy_file_range.fail_errno = EXDEV;
        // Calls up to this number go through, and later ones fail. The probe is call 1, so the
        // first real copy, call 2, gets EXDEV before a byte has moved, and sendfile can start from
        // the beginning.
        pr.p.copy_file_range.fail_after = 1;  // the probe passes
        EXPECT_EQ(io::copy(src, dst).unwrap(), u64(10));
        EXPECT_EQ(pr.p.copy_file_range.calls, u32(2));
        EXPECT_EQ(pr.p.sendfile.bytes, u64(10));
        EXPECT_EQ(read_back(dst.as_raw_fd(), out, 64), Str("0123456789"));
        EXPECT_TRUE(kc::has_copy_file_range() == kc::Availability::AVAILABLE);  // EXDEV is about this pair only
    });
}

TEST(kernel_copy, fallbacks_that_are_remembered) {
    struct Case {
        int cfr_probe_errno;  // the copy_file_range probe fails with this
        int sendfile_errno;
        // Whether has_sendfile() is still true afterwards. ENOSYS and EPERM rule the call out for
        // the whole process, while EINVAL speaks only of this pair of descriptors.
        bool sendfile_stays;
    };
    const Case cases[] = {{ENOSYS, ENOSYS, false}, {EPERM, EPERM, false}, {ENOSYS, EINVAL, true}};
    for (const Case& c : cases) {
        in_child([c] {
            TempDir d;
            char a[96], b[96], out[64];
            write_file(d.at("a", a), TEN, 10);
            Probe pr;
            pr.p.copy_file_range.fail_errno = c.cfr_probe_errno;
            pr.p.sendfile.fail_errno = c.sendfile_errno;
            // The second round shows what was remembered: a call that was ruled out is not tried
            // again, so its count stays at 1, while sendfile after EINVAL is tried once per round
            // and reaches 2.
            for (int round = 0; round < 2; ++round) {
                FileStream src(open_ro(a)), dst(open_rw(d.at("b", b)));
                EXPECT_EQ(io::copy(src, dst).unwrap(), u64(10));  // the loop, after splice's EINVAL
                EXPECT_EQ(read_back(dst.as_raw_fd(), out, 64), Str("0123456789"));
            }
            EXPECT_TRUE(kc::has_copy_file_range() == kc::Availability::UNAVAILABLE);
            EXPECT_EQ(pr.p.copy_file_range.calls, u32(1));  // only the probe
            EXPECT_EQ(kc::has_sendfile(), c.sendfile_stays);
            EXPECT_EQ(pr.p.sendfile.calls, u32(c.sendfile_stays ? 2 : 1));
            EXPECT_TRUE(kc::has_splice());  // EINVAL: file to file is just not splice's case
        });
    }
}

TEST(kernel_copy, errors_after_data_are_reported) {
    in_child([] {
        TempDir d;
        char a[96], b[96];
        write_file(d.at("a", a), TEN, 10);
        FileStream src(open_ro(a)), dst(open_rw(d.at("b", b)));
        Probe pr;
        pr.p.copy_file_range.fail_errno = EIO;
        // Call 1 is the probe, call 2 moves the 10 bytes, and call 3, which would have found the
        // end, fails with EIO.
        pr.p.copy_file_range.fail_after = 2;  // the probe and the first copy pass
        auto r = io::copy(src, dst);
        ASSERT_TRUE(r.is_err());
        EXPECT_EQ(r.error().raw_os_error().unwrap_or(0), EIO);
        // Once bytes have moved, the copy must not switch to another method: the error goes to the
        // caller instead.
        EXPECT_EQ(pr.p.sendfile.calls, u32(0));
        // A fallback errno after data moved is an error too.
        FileStream src2(open_ro(a)), dst2(open_rw(b));
        pr.p.copy_file_range.fail_errno = EXDEV;
        // The count stands at 3, as the failed call is included, so the limit becomes 4. No probe
        // is needed now: call 4 moves the data and call 5 gets EXDEV.
        pr.p.copy_file_range.fail_after = pr.p.copy_file_range.calls + 1;
        auto r2 = io::copy(src2, dst2);
        ASSERT_TRUE(r2.is_err());
        EXPECT_EQ(r2.error().raw_os_error().unwrap_or(0), EXDEV);
    });
}

TEST(kernel_copy, take_limits_and_buffered_sources) {
    in_child([] {
        TempDir d;
        char a[96], b[96], out[64];
        write_file(d.at("a", a), TEN, 10);
        Probe pr;
        {
            FileStream src(open_ro(a)), dst(open_rw(d.at("b", b)));
            // The Take borrows `src`, so the file's offset, now moved by 5, is still there for the
            // second copy.
            io::Take<FileStream&> t(src, 5);
            EXPECT_EQ(io::copy(t, dst).unwrap(), u64(5));
            // The kernel bypasses Take's own read, so the copy has to lower the limit by what was
            // moved.
            EXPECT_EQ(t.limit(), u64(0));
            EXPECT_EQ(pr.p.copy_file_range.bytes, u64(5));
            // Reading back 5 bytes leaves the offset of `dst` at 5, which is why the next copy
            // lands behind "01234".
            EXPECT_EQ(read_back(dst.as_raw_fd(), out, 64), Str("01234"));
            // The rest of the file is still there for the source.
            EXPECT_EQ(io::copy(src, dst).unwrap(), u64(5));
            EXPECT_EQ(read_back(dst.as_raw_fd(), out, 64), Str("0123456789"));
        }
        {
            // A BufReader that read ahead gives its buffer first; then a Take
            // around it caps what follows.
            FileStream src(open_ro(a)), dst(open_rw(b));
            // With a capacity of 4 the reader fetches "0123" and hands out "01". That leaves "23"
            // in the buffer and the file's offset at 4, from where the kernel supplies "45678".
            io::BufReader<FileStream&> br(4, src);
            u8 two[2];
            br.read_exact(Slice<u8>(two, 2)).unwrap();
            io::Take<io::BufReader<FileStream&>&> t(br, 7);
            // The probe's counter still includes the block above, so only the difference belongs
            // to this copy.
            u64 before = pr.p.copy_file_range.bytes;
            EXPECT_EQ(io::copy(t, dst).unwrap(), u64(7));  // 2 buffered, 5 by the kernel
            EXPECT_EQ(pr.p.copy_file_range.bytes - before, u64(5));
            EXPECT_EQ(t.limit(), u64(0));
            EXPECT_EQ(read_back(dst.as_raw_fd(), out, 64), Str("2345678"));
        }
        {
            // A buffered destination is flushed before the kernel writes.
            FileStream src(open_ro(a)), dst(open_rw(b));
            io::BufWriter<FileStream&> bw(dst);
            // "ab" is still in the writer's buffer when the copy starts. If the kernel wrote
            // first, it would end up behind the digits.
            bw.write_all(Bytes(reinterpret_cast<const u8*>("ab"), 2)).unwrap();
            EXPECT_EQ(io::copy(src, bw).unwrap(), u64(10));
            EXPECT_EQ(read_back(dst.as_raw_fd(), out, 64), Str("ab0123456789"));
        }
    });
}

TEST(kernel_copy, fs_copy_of_sparse_and_empty_files) {
    in_child([] {
        TempDir d;
        char a[96], b[96], e[96], f[96];
        int fd = open_rw(d.at("sparse", a));
        // A file of 1 MiB that is one hole, except for the three bytes written at 512 KiB.
        EXPECT_EQ(::ftruncate(fd, 1 << 20), 0);
        EXPECT_EQ(::pwrite(fd, "xyz", 3, 512 * 1024), 3);
        ::close(fd);
        Probe pr;
        Path from(Str::from_utf8_unchecked(a, __builtin_strlen(a)));
        d.at("copy", b);
        Path to(Str::from_utf8_unchecked(b, __builtin_strlen(b)));
        EXPECT_EQ(fs::copy(from, to).unwrap(), u64(1 << 20));
        // Holes count as copied bytes, so the total is the full length and not 3.
        EXPECT_TRUE(pr.p.copy_file_range.bytes == u64(1 << 20));
        int c = open_ro(b);
        // Static, to keep 1 MiB off the stack.
        static char got[1 << 20];
        EXPECT_EQ(::read(c, got, sizeof got), long(1 << 20));
        ::close(c);
        bool zeros = true;
        for (usize i = 0; i < sizeof got; ++i)
            if (i < 512 * 1024 || i >= 512 * 1024 + 3) zeros = zeros && got[i] == 0;
        EXPECT_TRUE(zeros);
        EXPECT_EQ(Str::from_utf8_unchecked(got + 512 * 1024, 3), Str("xyz"));

        write_file(d.at("empty", e), "", 0);
        Path efrom(Str::from_utf8_unchecked(e, __builtin_strlen(e)));
        d.at("empty2", f);
        Path eto(Str::from_utf8_unchecked(f, __builtin_strlen(f)));
        EXPECT_EQ(fs::copy(efrom, eto).unwrap(), u64(0));
        EXPECT_EQ(fs::metadata(eto).unwrap().len(), u64(0));

        // EXDEV: the plain loop copies everything, once.
        pr.p.copy_file_range.fail_errno = EXDEV;
        EXPECT_EQ(fs::copy(from, to).unwrap(), u64(1 << 20));
        // `to` already held 1 MiB from the first copy, so a length of 2 MiB here would mean that
        // the data had been appended.
        EXPECT_EQ(fs::metadata(to).unwrap().len(), u64(1 << 20));
    });
}

// fs::File takes part as it is: a file to a file through copy_file_range,
// a Take over a file limited to its count, a BufReader over a file drained first.
TEST(kernel_copy, fs_files_take_the_kernel_path) {
    in_child([] {
        TempDir d;
        char a[96], b[96], out[64];
        write_file(d.at("a", a), TEN, 10);
        d.at("b", b);
        Path pa(Str::from_utf8_unchecked(a, __builtin_strlen(a)));
        Path pb(Str::from_utf8_unchecked(b, __builtin_strlen(b)));
        Probe pr;
        {
            fs::File src = fs::File::open(pa).unwrap();
            fs::File dst = fs::File::create(pb).unwrap();
            EXPECT_EQ(io::copy(src, dst).unwrap(), u64(10));
            EXPECT_EQ(pr.p.copy_file_range.bytes, u64(10));
        }
        {
            fs::File src = fs::File::open(pa).unwrap();
            fs::File dst = fs::File::create(pb).unwrap();
            io::Take<fs::File&> t(src, 5);
            EXPECT_EQ(io::copy(t, dst).unwrap(), u64(5));
            EXPECT_EQ(t.limit(), u64(0));
            // The counter runs on from the first block: 10 + 5 = 15.
            EXPECT_EQ(pr.p.copy_file_range.bytes, u64(15));
            io::BufReader<fs::File&> br(src);
            u8 one;
            br.read_exact(Slice<u8>(&one, 1)).unwrap();  // buffers the other 4
            EXPECT_EQ(io::copy(br, dst).unwrap(), u64(4));
        }
        int fd = open_ro(b);
        // The digit 5 went into `one` and was not written, so "01234" from the Take is followed
        // directly by "6789" from the reader's buffer.
        EXPECT_EQ(read_back(fd, out, 64), Str("012346789"));
        ::close(fd);
        EXPECT_EQ(pr.p.sendfile.bytes, u64(0));
    });
}

// copy_file_range, sendfile and splice, with their probes and fallbacks.
#include <quor/std/sys/unix/kernel_copy.hpp>

#include <errno.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <quor/core/panic.hpp>
#include <quor/std/io/util.hpp>

namespace quor::std::sys::unix::kernel_copy {

namespace {

// The largest chunk per call: copy_file_range is asked for at most 1 GiB,
// sendfile and splice for what the kernel moves at most in one call.
constexpr u64 COPY_FILE_RANGE_CHUNK = 0x40000000;
constexpr u64 SENDFILE_SPLICE_CHUNK = 0x7ffff000;

// Relaxed atomics: each changes at most once, and a thread that misses a
// change only repeats the same probe or failure.
constinit u8 HAS_COPY_FILE_RANGE = u8(Availability::NOT_PROBED);
constinit bool HAS_SENDFILE = true;
constinit bool HAS_SPLICE = true;

constinit thread_local KernelCopyProbe* PROBE = nullptr;

// Counts the call and applies an injected failure; true when the call is
// to fail (errno set).
bool probe_call(KernelCopyProbe::Call KernelCopyProbe::*which) {
    KernelCopyProbe* p = PROBE;
    if (p == nullptr) [[likely]]
        return false;
    KernelCopyProbe::Call& c = p->*which;
    ++c.calls;
    if (c.fail_errno != 0 && c.calls > c.fail_after) {
        errno = c.fail_errno;
        return true;
    }
    return false;
}
void probe_bytes(KernelCopyProbe::Call KernelCopyProbe::*which, long n) {
    if (KernelCopyProbe* p = PROBE; p != nullptr && n > 0) [[unlikely]]
        (p->*which).bytes += u64(n);
}

long raw_copy_file_range(int in, int out, usize len) {
    if (probe_call(&KernelCopyProbe::copy_file_range)) return -1;
    long r = ::copy_file_range(in, nullptr, out, nullptr, len, 0);
    probe_bytes(&KernelCopyProbe::copy_file_range, r);
    return r;
}
long raw_sendfile(int out, int in, usize len) {
    if (probe_call(&KernelCopyProbe::sendfile)) return -1;
    long r = ::sendfile(out, in, nullptr, len);
    probe_bytes(&KernelCopyProbe::sendfile, r);
    return r;
}
long raw_splice(int in, int out, usize len) {
    if (probe_call(&KernelCopyProbe::splice)) return -1;
    long r = ::splice(in, nullptr, out, nullptr, len, 0);
    probe_bytes(&KernelCopyProbe::splice, r);
    return r;
}

// Whether copy_file_range exists, asked once: with two invalid
// descriptors, a kernel that has the call answers EBADF without copying.
bool copy_file_range_available() {
    u8 state = __atomic_load_n(&HAS_COPY_FILE_RANGE, __ATOMIC_RELAXED);
    if (state == u8(Availability::NOT_PROBED)) [[unlikely]] {
        if (KernelCopyProbe* p = PROBE; p != nullptr) ++p->probes;
        long r = raw_copy_file_range(-1, -1, 1);
        state = u8(r == -1 && errno == EBADF ? Availability::AVAILABLE : Availability::UNAVAILABLE);
        __atomic_store_n(&HAS_COPY_FILE_RANGE, state, __ATOMIC_RELAXED);
    }
    return state == u8(Availability::AVAILABLE);
}

u64 min(u64 a, u64 b) { return a < b ? a : b; }

}  // namespace

FdMeta FdMeta::of_fd(i32 fd) {
    fs::RawStat st{};
    if (::fstat(fd, reinterpret_cast<struct stat*>(&st)) == -1) return NoneObtained();
    return Metadata(fs::FileAttr(st));
}

CopyResult copy_regular_files(i32 reader, i32 writer, u64 max_len) {
    if (max_len == 0) return CopyResult::Ended(0);
    if (!copy_file_range_available()) return CopyResult::Fallback(0);
    u64 written = 0;
    while (written < max_len) {
        u64 chunk = min(max_len - written, COPY_FILE_RANGE_CHUNK);
        long r = raw_copy_file_range(reader, writer, usize(chunk));
        if (r > 0) {
            written += u64(r);
            continue;
        }
        if (r == 0) {
            // Nothing at all: perhaps a pseudo file whose size is not real;
            // let read find out.
            if (written == 0) return CopyResult::Fallback(0);
            return CopyResult::Ended(written);
        }
        int e = errno;
        // Interrupted by a signal before anything moved (a handler without
        // SA_RESTART): try again, like every other retried call.
        if (e == EINTR) continue;
        switch (e) {
            case EOVERFLOW: return CopyResult::Fallback(written);
            case ENOSYS:
            case EXDEV:
            case EINVAL:
            case EPERM:
            case EOPNOTSUPP:
            case EBADF:
                // Cannot serve this pair (across file systems, a file
                // system without support, a seccomp filter, an O_APPEND
                // destination, ...): harmless before any byte moved.
                if (written == 0) return CopyResult::Fallback(0);
                return CopyResult::Error(io::Error::from_raw_os_error(e), written);
            default: return CopyResult::Error(io::Error::from_raw_os_error(e), written);
        }
    }
    return CopyResult::Ended(written);
}

CopyResult sendfile_splice(SpliceMode mode, i32 reader, i32 writer, u64 max_len) {
    bool* flag = mode == SpliceMode::Sendfile ? &HAS_SENDFILE : &HAS_SPLICE;
    if (!__atomic_load_n(flag, __ATOMIC_RELAXED)) return CopyResult::Fallback(0);
    u64 written = 0;
    while (written < max_len) {
        usize chunk = usize(min(max_len - written, SENDFILE_SPLICE_CHUNK));
        long r = mode == SpliceMode::Sendfile ? raw_sendfile(writer, reader, chunk) : raw_splice(reader, writer, chunk);
        if (r > 0) {
            written += u64(r);
            continue;
        }
        if (r == 0) return CopyResult::Ended(written);
        int e = errno;
        if (e == EINTR) continue;  // interrupted before anything moved
        switch (e) {
            case ENOSYS:
            case EPERM:
                __atomic_store_n(flag, false, __ATOMIC_RELAXED);
                assert_eq(written, u64(0));
                return CopyResult::Fallback(0);
            case EINVAL:
                // This pair of descriptors is not supported; another may be.
                assert_eq(written, u64(0));
                return CopyResult::Fallback(0);
            case EOVERFLOW:
                if (mode == SpliceMode::Sendfile) return CopyResult::Fallback(written);
                return CopyResult::Error(io::Error::from_raw_os_error(e), written);
            default: return CopyResult::Error(io::Error::from_raw_os_error(e), written);
        }
    }
    return CopyResult::Ended(written);
}

io::Result<u64> copy_spec(const KernelCopy& job, io::Read& reader, io::Write& writer) {
    u64 max_len = job.max_len;
    u64 total = 0;
    // Each routine's result: done, failed, or carry on with what it copied counted.
    auto step = [&](CopyResult r, bool& done) -> io::Result<u64> {
        if (r.bytes > 0) {
            job.taken(job.ctx, r.bytes);
            max_len -= r.bytes;
        }
        switch (r.tag) {
            case CopyResult::Tag::Ended: done = true; return Ok(total + r.bytes);
            case CopyResult::Tag::Error: done = true; return Err(static_cast<io::Error&&>(*r.error));
            case CopyResult::Tag::Fallback: break;
        }
        total += r.bytes;
        return Ok(total);
    };
    bool done = false;
    if (job.src.meta.copy_file_range_candidate() && job.dst.meta.copy_file_range_candidate()) {
        auto r = step(copy_regular_files(job.src.fd, job.dst.fd, max_len), done);
        if (done) return r;
    }
    if (job.src.meta.potential_sendfile_source()) {
        auto r = step(sendfile_splice(SpliceMode::Sendfile, job.src.fd, job.dst.fd, max_len), done);
        if (done) return r;
    }
    if (job.src.meta.maybe_fifo() || job.dst.meta.maybe_fifo()) {
        CopyResult c = sendfile_splice(SpliceMode::Splice, job.src.fd, job.dst.fd, max_len);
        if (c.tag == CopyResult::Tag::Fallback && c.bytes != 0) [[unlikely]] {
            auto detail = core::fmt::format_args("splice should not return > 0 bytes on the fallback path"_f);
            core::fmt::Arguments args = detail.get();
            core::panicking::unreachable_display(&args);
        }
        auto r = step(static_cast<CopyResult&&>(c), done);
        if (done) return r;
    }
    u64 rest = QUOR_TRY(io::stack_buffer_copy(reader, writer));
    return Ok(total + rest);
}

KernelCopyProbe* set_kernel_copy_probe(KernelCopyProbe* probe) {
    KernelCopyProbe* old = PROBE;
    PROBE = probe;
    return old;
}

Availability has_copy_file_range() { return Availability(__atomic_load_n(&HAS_COPY_FILE_RANGE, __ATOMIC_RELAXED)); }
bool has_sendfile() { return __atomic_load_n(&HAS_SENDFILE, __ATOMIC_RELAXED); }
bool has_splice() { return __atomic_load_n(&HAS_SPLICE, __ATOMIC_RELAXED); }

}  // namespace quor::std::sys::unix::kernel_copy

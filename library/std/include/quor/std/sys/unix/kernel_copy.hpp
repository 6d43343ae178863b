// Copies that stay in the kernel: copy_file_range between files, sendfile
// from a file to anything, splice through a pipe.
//
// Which call may serve is decided from what is known about the two
// descriptors (FdMeta). A call the kernel lacks or forbids (ENOSYS, EPERM,
// as under a seccomp filter) is remembered process-wide and not tried
// again; a call that cannot serve one pair of descriptors (EXDEV, EINVAL,
// ...) before moving any byte hands over silently (`Fallback`), and the
// caller goes on with the next method, ending with the plain read/write
// loop. Only errors after data moved, or errors any method would meet, are
// reported.
#pragma once

#include <quor/std/io/error.hpp>
#include <quor/std/io/traits.hpp>
#include <quor/std/sys/unix/fs.hpp>

namespace quor::std::sys::unix::kernel_copy {

/// What is known about one descriptor.
class FdMeta {
   public:
    enum class Tag : u8 { Metadata = 0, Socket = 1, Pipe = 2, NoneObtained = 3 };

    static FdMeta Metadata(const fs::FileAttr& attr) { return FdMeta(Tag::Metadata, attr); }
    static FdMeta Socket() { return FdMeta(Tag::Socket, fs::FileAttr(fs::RawStat{})); }
    static FdMeta Pipe() { return FdMeta(Tag::Pipe, fs::FileAttr(fs::RawStat{})); }
    static FdMeta NoneObtained() { return FdMeta(Tag::NoneObtained, fs::FileAttr(fs::RawStat{})); }
    /// Metadata(fstat(fd)), or NoneObtained when fstat fails.
    QUOR_API static FdMeta of_fd(i32 fd);

    Tag tag() const { return tag_; }
    /// The fstat result; meaningful for Metadata only.
    const fs::FileAttr& metadata() const { return attr_; }

    /// A regular file with a size (a pseudo file of size 0 may still hold
    /// data that only read returns), or nothing known.
    bool copy_file_range_candidate() const {
        if (tag_ == Tag::NoneObtained) return true;
        return tag_ == Tag::Metadata && attr_.is_file() && attr_.len() > 0;
    }
    /// sendfile reads only from what can be mapped: sized regular files and block devices.
    bool potential_sendfile_source() const {
        return tag_ == Tag::Metadata &&
               ((attr_.is_file() && attr_.len() > 0) || attr_.file_type().is_block_device());
    }
    /// splice needs a pipe on one side.
    bool maybe_fifo() const {
        if (tag_ == Tag::Metadata) return attr_.file_type().is_fifo();
        return tag_ == Tag::Pipe || tag_ == Tag::NoneObtained;
    }

   private:
    FdMeta(Tag t, const fs::FileAttr& a) : tag_(t), attr_(a) {}
    Tag tag_;
    fs::FileAttr attr_;
};

/// A stream's part in a kernel copy: what is known of its descriptor, and
/// the descriptor (-1 when the stream has none).
struct CopyParams {
    FdMeta meta;
    i32 fd;
};

/// The outcome of one kernel routine.
struct CopyResult {
    enum class Tag : u8 { Ended, Error, Fallback };
    Tag tag;
    u64 bytes;  // copied by this routine
    Option<io::Error> error;  // for Error

    static CopyResult Ended(u64 n) { return {Tag::Ended, n, None}; }
    static CopyResult Fallback(u64 n) { return {Tag::Fallback, n, None}; }
    static CopyResult Error(io::Error e, u64 n) { return {Tag::Error, n, Option<io::Error>(static_cast<io::Error&&>(e))}; }
};

enum class SpliceMode : u8 { Sendfile, Splice };

/// Copies up to `max_len` bytes from `reader` to `writer` (both regular
/// files, or unknown) with copy_file_range, moving both file offsets.
QUOR_API CopyResult copy_regular_files(i32 reader, i32 writer, u64 max_len);
/// Copies up to `max_len` bytes with sendfile (from a mappable file) or
/// splice (with a pipe on one side).
QUOR_API CopyResult sendfile_splice(SpliceMode mode, i32 reader, i32 writer, u64 max_len);

/// The kernel-copy part of io::copy for two descriptor-backed streams,
/// after the source's buffer was drained and the destination flushed:
/// copy_file_range when both may be files, then sendfile when the source
/// is a mappable file, then splice when either may be a pipe, then the
/// generic loop on `reader`/`writer` for what is left. `taken(ctx, n)`
/// lowers the source's Take limits by the `n` bytes a kernel routine
/// copied. Returns the bytes copied from here on.
struct KernelCopy {
    CopyParams src;
    CopyParams dst;
    u64 max_len;  // the source's limit; u64::MAX without Take
    void* ctx;
    void (*taken)(void* ctx, u64 n);
};
QUOR_API io::Result<u64> copy_spec(const KernelCopy& job, io::Read& reader, io::Write& writer);

/// The test seam: while a thread has a `KernelCopyProbe` installed, its
/// copy_file_range, sendfile and splice calls are counted, and each may be
/// made to fail with an errno before reaching the kernel (on every call, or
/// only from the `fail_after`-th call of that kind on). Off (null) by
/// default.
struct KernelCopyProbe {
    struct Call {
        u32 calls = 0;       // calls issued (the copy_file_range probe included)
        u64 bytes = 0;       // bytes the kernel reported copied
        int fail_errno = 0;  // when non-zero, calls from the fail_after-th on fail with it
        u32 fail_after = 0;
    };
    Call copy_file_range;
    Call sendfile;
    Call splice;
    u32 probes = 0;  // copy_file_range availability probes
};
QUOR_API KernelCopyProbe* set_kernel_copy_probe(KernelCopyProbe* probe);

/// The availability flags, for tests.
enum class Availability : u8 { NOT_PROBED = 0, UNAVAILABLE = 1, AVAILABLE = 2 };
QUOR_API Availability has_copy_file_range();
QUOR_API bool has_sendfile();
QUOR_API bool has_splice();

}  // namespace quor::std::sys::unix::kernel_copy

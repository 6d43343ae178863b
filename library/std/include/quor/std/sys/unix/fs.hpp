// The platform layer of files and directories: open flags, the stat
// record, descriptors of open files, directory streams and every
// file-system call. std::fs (quor/std/fs.hpp) is the public face.
#pragma once

#include <quor/alloc/ffi/c_str.hpp>
#include <quor/std/io/traits.hpp>
#include <quor/std/path.hpp>
#include <quor/std/sys/unix/fd.hpp>
#include <quor/std/time.hpp>

namespace quor::std::sys::unix::fs {

using std::path::Path;
using std::path::PathBuf;
using fd::FileDesc;

/// The C library's 64-bit stat record on x86-64 (checked against
/// <sys/stat.h> where the library is compiled). The time fields are not
/// named st_atime and so on: the C header makes those names macros.
struct RawStat {
    u64 st_dev;
    u64 st_ino;
    u64 st_nlink;
    u32 st_mode;
    u32 st_uid;
    u32 st_gid;
    u32 pad0_;
    u64 st_rdev;
    i64 st_size;
    i64 st_blksize;
    i64 st_blocks;
    i64 atime_sec;
    i64 atime_nsec;
    i64 mtime_sec;
    i64 mtime_nsec;
    i64 ctime_sec;
    i64 ctime_nsec;
    i64 unused_[3];
};

// File-type bits of st_mode (S_IFMT and the S_IF* values).
inline constexpr u32 FILE_TYPE_MASK = 0170000;
inline constexpr u32 TYPE_SOCKET = 0140000;
inline constexpr u32 TYPE_SYMLINK = 0120000;
inline constexpr u32 TYPE_FILE = 0100000;
inline constexpr u32 TYPE_BLOCK_DEVICE = 0060000;
inline constexpr u32 TYPE_DIR = 0040000;
inline constexpr u32 TYPE_CHAR_DEVICE = 0020000;
inline constexpr u32 TYPE_FIFO = 0010000;

/// The kind of a file: the file-type bits of a mode word.
class FileType {
   public:
    constexpr explicit FileType(u32 mode) : mode_(mode) {}
    constexpr u32 masked() const { return mode_ & FILE_TYPE_MASK; }
    constexpr u32 mode() const { return mode_; }
    constexpr bool is(u32 type) const { return masked() == type; }
    constexpr bool is_dir() const { return is(TYPE_DIR); }
    constexpr bool is_file() const { return is(TYPE_FILE); }
    constexpr bool is_symlink() const { return is(TYPE_SYMLINK); }
    // The Unix extension FileTypeExt.
    constexpr bool is_block_device() const { return is(TYPE_BLOCK_DEVICE); }
    constexpr bool is_char_device() const { return is(TYPE_CHAR_DEVICE); }
    constexpr bool is_fifo() const { return is(TYPE_FIFO); }
    constexpr bool is_socket() const { return is(TYPE_SOCKET); }
    friend constexpr bool operator==(FileType a, FileType b) { return a.masked() == b.masked(); }

   private:
    u32 mode_;
};

/// Permission bits: the whole st_mode word as read.
class FilePermissions {
   public:
    constexpr FilePermissions() : mode_(0) {}
    constexpr explicit FilePermissions(u32 mode) : mode_(mode) {}
    static constexpr FilePermissions from_mode(u32 mode) { return FilePermissions(mode); }
    /// True when none of the write bits (0222) is set.
    constexpr bool readonly() const { return (mode_ & 0222) == 0; }
    /// true clears all three write bits; false sets all three, making the
    /// file writable for owner, group and others alike.
    constexpr void set_readonly(bool ro) {
        if (ro)
            mode_ &= ~u32(0222);
        else
            mode_ |= 0222;
    }
    constexpr u32 mode() const { return mode_; }
    constexpr void set_mode(u32 mode) { mode_ = mode; }
    friend constexpr bool operator==(FilePermissions, FilePermissions) = default;

   private:
    u32 mode_;
};

/// Access and modification times to set; an absent one is left as it is.
class FileTimes {
   public:
    constexpr FileTimes() : accessed_(omitted()), modified_(omitted()) {}
    static constexpr FileTimes new_() { return FileTimes(); }
    constexpr FileTimes set_accessed(std::time::SystemTime t) const {
        FileTimes r = *this;
        r.accessed_ = t;
        return r;
    }
    constexpr FileTimes set_modified(std::time::SystemTime t) const {
        FileTimes r = *this;
        r.modified_ = t;
        return r;
    }
    Option<std::time::SystemTime> accessed() const { return present(accessed_); }
    Option<std::time::SystemTime> modified() const { return present(modified_); }

   private:
    // An absent time is kept as the nanosecond value 1 000 000 000, which
    // no valid time has.
    static constexpr std::time::SystemTime omitted() { return std::time::SystemTime::from_inner(unix::time::Timespec{0, 1'000'000'000}); }
    static Option<std::time::SystemTime> present(std::time::SystemTime t) {
        if (t.as_inner().tv_nsec == 1'000'000'000) return {};
        return t;
    }
    std::time::SystemTime accessed_;
    std::time::SystemTime modified_;
};

/// Metadata of a file: the stat record whole.
class QUOR_API FileAttr {
   public:
    constexpr explicit FileAttr(const RawStat& st) : stat_(st) {}
    u64 size() const { return u64(stat_.st_size); }
    u64 len() const { return size(); }
    FilePermissions perm() const { return FilePermissions(stat_.st_mode); }
    FilePermissions permissions() const { return perm(); }
    FileType file_type() const { return FileType(stat_.st_mode); }
    bool is_dir() const { return file_type().is_dir(); }
    bool is_file() const { return file_type().is_file(); }
    bool is_symlink() const { return file_type().is_symlink(); }
    /// The modification time; panics "assertion failed: tv_nsec >= 0 &&
    /// tv_nsec < NSEC_PER_SEC as i64" on a broken record.
    io::Result<std::time::SystemTime> modified() const;
    io::Result<std::time::SystemTime> accessed() const;
    /// Always Unsupported: "creation time is not available on this platform currently".
    io::Result<std::time::SystemTime> created() const;

    // The Unix extension MetadataExt, in both spellings.
    // NOTE: <sys/stat.h> makes st_atime, st_mtime and st_ctime macros; the
    // declarations below are shielded from them, but a file that includes
    // that header must call atime(), mtime() and ctime() instead.
#pragma push_macro("st_atime")
#pragma push_macro("st_mtime")
#pragma push_macro("st_ctime")
#undef st_atime
#undef st_mtime
#undef st_ctime
    u64 dev() const { return stat_.st_dev; }
    u64 ino() const { return stat_.st_ino; }
    u32 mode() const { return stat_.st_mode; }
    u64 nlink() const { return stat_.st_nlink; }
    u32 uid() const { return stat_.st_uid; }
    u32 gid() const { return stat_.st_gid; }
    u64 rdev() const { return stat_.st_rdev; }
    i64 atime() const { return stat_.atime_sec; }
    i64 atime_nsec() const { return stat_.atime_nsec; }
    i64 mtime() const { return stat_.mtime_sec; }
    i64 mtime_nsec() const { return stat_.mtime_nsec; }
    i64 ctime() const { return stat_.ctime_sec; }
    i64 ctime_nsec() const { return stat_.ctime_nsec; }
    u64 blksize() const { return u64(stat_.st_blksize); }
    u64 blocks() const { return u64(stat_.st_blocks); }
    u64 st_dev() const { return dev(); }
    u64 st_ino() const { return ino(); }
    u32 st_mode() const { return mode(); }
    u64 st_nlink() const { return nlink(); }
    u32 st_uid() const { return uid(); }
    u32 st_gid() const { return gid(); }
    u64 st_rdev() const { return rdev(); }
    u64 st_size() const { return size(); }
    i64 st_atime() const { return atime(); }
    i64 st_atime_nsec() const { return atime_nsec(); }
    i64 st_mtime() const { return mtime(); }
    i64 st_mtime_nsec() const { return mtime_nsec(); }
    i64 st_ctime() const { return ctime(); }
    i64 st_ctime_nsec() const { return ctime_nsec(); }
    u64 st_blksize() const { return blksize(); }
    u64 st_blocks() const { return blocks(); }
#pragma pop_macro("st_ctime")
#pragma pop_macro("st_mtime")
#pragma pop_macro("st_atime")
    const RawStat& as_raw_stat() const { return stat_; }

   private:
    RawStat stat_;
};

/// Options for opening a file, translated into open64 flags.
struct OpenOptions {
    bool read = false;
    bool write = false;
    bool append = false;
    bool truncate = false;
    bool create = false;
    bool create_new = false;
    i32 custom_flags = 0;
    u32 mode = 0666;

    /// The access flags, or EINVAL when nothing is readable or writable.
    QUOR_API io::Result<i32> get_access_mode() const;
    /// The creation flags, or EINVAL for a combination that makes no sense.
    QUOR_API io::Result<i32> get_creation_mode() const;
};

/// An open file: one descriptor, nothing else.
class QUOR_API File {
   public:
    explicit File(FileDesc fd) : fd_(static_cast<FileDesc&&>(fd)) {}
    static io::Result<File> open(Path path, const OpenOptions& opts);
    static io::Result<File> open_c(core::ffi::CStr path, const OpenOptions& opts);

    const FileDesc& as_inner() const { return fd_; }
    FileDesc into_inner() && { return static_cast<FileDesc&&>(fd_); }

    /// fstat64 into a zeroed record.
    io::Result<FileAttr> file_attr() const;
    /// fsync and fdatasync, retried on EINTR.
    io::Result<Unit> fsync() const;
    io::Result<Unit> datasync() const;
    /// ftruncate64, retried on EINTR; a size beyond i64 is InvalidInput
    /// carrying TryFromIntError.
    io::Result<Unit> truncate(u64 size) const;
    io::Result<usize> read(Slice<u8> buf) const { return fd_.read(buf); }
    io::Result<usize> read_at(Slice<u8> buf, u64 offset) const { return fd_.read_at(buf, offset); }
    io::Result<usize> write(Bytes buf) const { return fd_.write(buf); }
    io::Result<usize> write_at(Bytes buf, u64 offset) const { return fd_.write_at(buf, offset); }
    io::Result<Unit> flush() const { return Ok(); }
    io::Result<u64> seek(io::SeekFrom pos) const;
    /// A close-on-exec duplicate numbered 3 or above.
    io::Result<File> duplicate() const;
    /// fchmod, retried on EINTR.
    io::Result<Unit> set_permissions(FilePermissions perm) const;
    /// futimens; an absent time is sent as UTIME_OMIT and left unchanged.
    io::Result<Unit> set_times(FileTimes times) const;
    /// The file's size minus the current offset (0 where either is unknown).
    usize size_hint() const;

   private:
    FileDesc fd_;
};

struct InnerReadDir;

/// The name of a directory entry as an owned C string. Short names (most
/// of them) are kept inside the entry, so listing a directory allocates
/// nothing per entry for them.
class QUOR_API EntryName {
   public:
    EntryName(const char* name, usize len);
    EntryName(const EntryName&) = delete;
    EntryName& operator=(const EntryName&) = delete;
    EntryName(EntryName&& o) noexcept;
    EntryName& operator=(EntryName&& o) noexcept;
    ~EntryName();

    Bytes as_bytes() const { return Bytes(reinterpret_cast<const u8*>(ptr()), len_); }
    core::ffi::CStr as_c_str() const {
        return core::ffi::CStr::from_bytes_with_nul_unchecked(Bytes(reinterpret_cast<const u8*>(ptr()), len_ + 1));
    }
    const char* ptr() const { return len_ < INLINE ? inline_ : heap_; }

   private:
    static constexpr usize INLINE = 40;  // bytes, the terminator included
    void release();
    usize len_;
    union {
        char inline_[INLINE];
        char* heap_;  // a CString's buffer (CString::into_raw)
    };
};

/// One entry of a directory listing. Keeps the listing's stream alive.
class QUOR_API DirEntry {
   public:
    DirEntry(InnerReadDir* dir, u64 ino, u8 type, const char* name, usize len);
    DirEntry(const DirEntry&) = delete;
    DirEntry& operator=(const DirEntry&) = delete;
    DirEntry(DirEntry&& o) noexcept;
    DirEntry& operator=(DirEntry&& o) noexcept;
    ~DirEntry();

    /// The listed directory joined with the entry's name.
    PathBuf path() const;
    OsString file_name() const { return OsString(file_name_ref()); }
    /// The name, borrowed (DirEntryExt2::file_name_ref).
    OsStr file_name_ref() const { return OsStr::from_bytes(name_.as_bytes()); }
    core::ffi::CStr name_cstr() const { return name_.as_c_str(); }
    /// The entry itself (a symbolic link is not followed).
    io::Result<FileAttr> metadata() const;
    /// From the directory listing when the file system reports it;
    /// otherwise from metadata().
    io::Result<FileType> file_type() const;
    u64 ino() const { return ino_; }
    u8 d_type() const { return type_; }

   private:
    InnerReadDir* dir_;
    u64 ino_;
    u8 type_;
    EntryName name_;
};

/// A directory listing; "." and ".." are skipped. Ended for good after the
/// end of the stream or an error.
class QUOR_API ReadDir {
   public:
    explicit ReadDir(InnerReadDir* inner) : inner_(inner) {}
    ReadDir(const ReadDir&) = delete;
    ReadDir& operator=(const ReadDir&) = delete;
    ReadDir(ReadDir&& o) noexcept : inner_(o.inner_), end_of_stream_(o.end_of_stream_) { o.inner_ = nullptr; }
    ReadDir& operator=(ReadDir&& o) noexcept;
    ~ReadDir();

    /// The next entry; an error of the stream once (the listing then ends);
    /// None at the end. Allocates only for names of 40 bytes or more.
    Option<io::Result<DirEntry>> next();
    /// The path the listing was opened with.
    Path root() const;

    /// Range-for: `for (io::Result<DirEntry>& e : listing)`; move the entry
    /// out of `e` to keep it beyond the step.
    class Cursor {
       public:
        explicit Cursor(ReadDir* rd) : rd_(rd), cur_(rd->next()) {}
        io::Result<DirEntry>& operator*() { return *cur_; }
        io::Result<DirEntry>* operator->() { return &*cur_; }
        Cursor& operator++() {
            cur_ = rd_->next();
            return *this;
        }
        bool operator==(core::detail::NextEnd) const { return cur_.is_none(); }

       private:
        ReadDir* rd_;
        Option<io::Result<DirEntry>> cur_;
    };
    Cursor begin() { return Cursor(this); }
    core::detail::NextEnd end() { return {}; }

   private:
    InnerReadDir* inner_;
    bool end_of_stream_ = false;
};

/// Creates directories with a mode (0777 before the umask).
struct DirBuilder {
    u32 mode = 0777;
    QUOR_API io::Result<Unit> mkdir(Path p) const;
};

// One call each; paths go through run_path_with_cstr.
QUOR_API io::Result<ReadDir> readdir(Path path);
QUOR_API io::Result<FileAttr> stat(Path path);
QUOR_API io::Result<FileAttr> lstat(Path path);
QUOR_API io::Result<Unit> unlink(Path path);
QUOR_API io::Result<Unit> rename(Path from, Path to);
QUOR_API io::Result<Unit> set_perm(Path path, FilePermissions perm);
QUOR_API io::Result<Unit> rmdir(Path path);
QUOR_API io::Result<PathBuf> readlink(Path path);
QUOR_API io::Result<Unit> symlink(Path original, Path link);
QUOR_API io::Result<Unit> link(Path original, Path link);
QUOR_API io::Result<PathBuf> canonicalize(Path path);
QUOR_API io::Result<u64> copy(Path from, Path to);

QUOR_API io::Result<Unit> chown(Path path, u32 uid, u32 gid);
QUOR_API io::Result<Unit> fchown(i32 fd, u32 uid, u32 gid);
QUOR_API io::Result<Unit> lchown(Path path, u32 uid, u32 gid);
QUOR_API io::Result<Unit> chroot(Path path);

namespace remove_dir_impl {
/// Removes a directory tree without following any symbolic link: a link
/// given as `path` is itself removed, never its target.
QUOR_API io::Result<Unit> remove_dir_all(Path path);
}  // namespace remove_dir_impl

}  // namespace quor::std::sys::unix::fs

namespace quor::std::sys_common::fs {
/// true, false for NotFound, or the error of stat.
QUOR_API io::Result<bool> try_exists(std::path::Path path);
}  // namespace quor::std::sys_common::fs

// Files and directories on Linux: every file-system call of the library.
#include <quor/std/sys/unix/fs.hpp>
#include <quor/std/sys/unix/kernel_copy.hpp>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include <quor/core/num/error.hpp>
#include <quor/std/fs.hpp>
#include <quor/std/io/util.hpp>
#include <quor/std/sys/unix/mod.hpp>

namespace quor::std::sys::unix::fs {

// The mirror of the C library's record must be the record.
static_assert(sizeof(RawStat) == sizeof(struct stat));
static_assert(offsetof(RawStat, st_mode) == offsetof(struct stat, st_mode));
static_assert(offsetof(RawStat, st_uid) == offsetof(struct stat, st_uid));
static_assert(offsetof(RawStat, st_rdev) == offsetof(struct stat, st_rdev));
static_assert(offsetof(RawStat, st_size) == offsetof(struct stat, st_size));
static_assert(offsetof(RawStat, st_blocks) == offsetof(struct stat, st_blocks));
static_assert(offsetof(RawStat, atime_sec) == offsetof(struct stat, st_atim.tv_sec));
static_assert(offsetof(RawStat, mtime_nsec) == offsetof(struct stat, st_mtim.tv_nsec));
static_assert(offsetof(RawStat, ctime_sec) == offsetof(struct stat, st_ctim.tv_sec));
static_assert(FILE_TYPE_MASK == S_IFMT && TYPE_DIR == S_IFDIR && TYPE_SYMLINK == S_IFLNK && O_ACCMODE == (03 | O_PATH));

namespace {

constexpr io::SimpleMessage CREATED_UNSUPPORTED =
    io::SimpleMessage::new_(io::ErrorKind::Unsupported, "creation time is not available on this platform currently");
constexpr io::SimpleMessage COPY_SOURCE_NOT_FILE = io::SimpleMessage::new_(
    io::ErrorKind::InvalidInput, "the source path is neither a regular file nor a symlink to a regular file");
constexpr io::SimpleMessage COPY_ONTO_ITSELF =
    io::SimpleMessage::new_(io::ErrorKind::InvalidInput, "the source and destination are the same file");

io::Error einval() { return io::Error::from_raw_os_error(EINVAL); }

struct stat* raw(RawStat& st) { return reinterpret_cast<struct stat*>(&st); }

io::Result<FileAttr> fstat_fd(int fd) {
    RawStat st{};
    QUOR_TRY(cvt(::fstat(fd, raw(st))));
    return Ok(FileAttr(st));
}

// Type bits for a d_type value, or 0 when the listing does not say.
u32 mode_of_d_type(u8 t) {
    switch (t) {
        case DT_FIFO: return TYPE_FIFO;
        case DT_CHR: return TYPE_CHAR_DEVICE;
        case DT_DIR: return TYPE_DIR;
        case DT_BLK: return TYPE_BLOCK_DEVICE;
        case DT_REG: return TYPE_FILE;
        case DT_LNK: return TYPE_SYMLINK;
        case DT_SOCK: return TYPE_SOCKET;
        default: return 0;
    }
}

bool is_dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

}  // namespace

// ---- metadata ----------------------------------------------------------------

io::Result<std::time::SystemTime> FileAttr::modified() const {
    return Ok(std::time::SystemTime::from_inner(unix::time::Timespec::new_(stat_.mtime_sec, stat_.mtime_nsec)));
}
io::Result<std::time::SystemTime> FileAttr::accessed() const {
    return Ok(std::time::SystemTime::from_inner(unix::time::Timespec::new_(stat_.atime_sec, stat_.atime_nsec)));
}
io::Result<std::time::SystemTime> FileAttr::created() const {
    return Err(io::Error::from_static_message(CREATED_UNSUPPORTED));
}

io::Result<FileAttr> stat(Path path) {
    return run_path_with_cstr(path, [](core::ffi::CStr p) -> io::Result<FileAttr> {
        RawStat st{};
        QUOR_TRY(cvt(::stat(p.as_ptr(), raw(st))));
        return Ok(FileAttr(st));
    });
}

io::Result<FileAttr> lstat(Path path) {
    return run_path_with_cstr(path, [](core::ffi::CStr p) -> io::Result<FileAttr> {
        RawStat st{};
        QUOR_TRY(cvt(::lstat(p.as_ptr(), raw(st))));
        return Ok(FileAttr(st));
    });
}

// ---- opening -----------------------------------------------------------------

io::Result<i32> OpenOptions::get_access_mode() const {
    if (append) return Ok(i32((read ? O_RDWR : O_WRONLY) | O_APPEND));
    if (read && write) return Ok(i32(O_RDWR));
    if (read) return Ok(i32(O_RDONLY));
    if (write) return Ok(i32(O_WRONLY));
    return Err(einval());
}

io::Result<i32> OpenOptions::get_creation_mode() const {
    if (!write && !append) {
        if (truncate || create || create_new) return Err(einval());
    } else if (append && truncate && !create_new) {
        return Err(einval());
    }
    if (create_new) return Ok(i32(O_CREAT | O_EXCL));
    return Ok(i32((create ? O_CREAT : 0) | (truncate ? O_TRUNC : 0)));
}

io::Result<File> File::open(Path path, const OpenOptions& opts) {
    return run_path_with_cstr(path, [&](core::ffi::CStr p) { return open_c(p, opts); });
}

io::Result<File> File::open_c(core::ffi::CStr path, const OpenOptions& opts) {
    i32 creation = QUOR_TRY(opts.get_creation_mode());
    i32 access = QUOR_TRY(opts.get_access_mode());
    // Custom flags may add anything but a different access mode.
    int flags = O_CLOEXEC | access | creation | (opts.custom_flags & ~O_ACCMODE);
    int fd = QUOR_TRY(cvt_r([&] { return ::open(path.as_ptr(), flags, mode_t(opts.mode)); }));
    return Ok(File(FileDesc::from_raw_fd(fd)));
}

// ---- open files --------------------------------------------------------------

io::Result<FileAttr> File::file_attr() const { return fstat_fd(fd_.as_raw_fd()); }

io::Result<Unit> File::fsync() const {
    QUOR_TRY(cvt_r([&] { return ::fsync(fd_.as_raw_fd()); }));
    return Ok();
}

io::Result<Unit> File::datasync() const {
    QUOR_TRY(cvt_r([&] { return ::fdatasync(fd_.as_raw_fd()); }));
    return Ok();
}

io::Result<Unit> File::truncate(u64 size) const {
    if (size > u64(INT64_MAX)) return Err(io::Error::new_(io::ErrorKind::InvalidInput, core::num::error::TryFromIntError{}));
    QUOR_TRY(cvt_r([&] { return ::ftruncate(fd_.as_raw_fd(), off_t(size)); }));
    return Ok();
}

io::Result<u64> File::seek(io::SeekFrom pos) const {
    int whence = pos.tag == io::SeekFrom::Tag::Start ? SEEK_SET
                 : pos.tag == io::SeekFrom::Tag::End ? SEEK_END
                                                     : SEEK_CUR;
    off_t off = pos.tag == io::SeekFrom::Tag::Start ? off_t(pos.start) : off_t(pos.offset);
    off_t n = QUOR_TRY(cvt(::lseek(fd_.as_raw_fd(), off, whence)));
    return Ok(u64(n));
}

io::Result<File> File::duplicate() const {
    FileDesc d = QUOR_TRY(fd_.duplicate());
    return Ok(File(static_cast<FileDesc&&>(d)));
}

io::Result<Unit> File::set_permissions(FilePermissions perm) const {
    QUOR_TRY(cvt_r([&] { return ::fchmod(fd_.as_raw_fd(), mode_t(perm.mode())); }));
    return Ok();
}

io::Result<Unit> File::set_times(FileTimes times) const {
    struct timespec ts[2];
    Option<std::time::SystemTime> t[2] = {times.accessed(), times.modified()};
    for (int i = 0; i < 2; ++i) {
        if (t[i].is_some()) {
            ts[i].tv_sec = t[i]->as_inner().tv_sec;
            ts[i].tv_nsec = t[i]->as_inner().tv_nsec;
        } else {
            ts[i].tv_sec = 0;
            ts[i].tv_nsec = UTIME_OMIT;
        }
    }
    QUOR_TRY(cvt(::futimens(fd_.as_raw_fd(), ts)));
    return Ok();
}

usize File::size_hint() const {
    // Either call may fail (a pipe has no offset); the hint is then 0 for it.
    auto attr = file_attr();
    u64 size = attr.is_ok() ? attr.value().size() : 0;
    auto pos = cvt(::lseek(fd_.as_raw_fd(), 0, SEEK_CUR));
    u64 p = pos.is_ok() ? u64(pos.value()) : 0;
    return usize(size > p ? size - p : 0);
}

// ---- directory listings ------------------------------------------------------

// The directory stream and the path it was opened with, shared by the
// listing and every entry it produced; the last owner closes the stream.
//
// The stream is the directory's descriptor with a 32 KiB buffer filled by
// getdents64 (musl's getdents): musl's own DIR reads 2 KiB per call, which
// costs a listing of 100 000 names a fifth more time in system calls.
struct InnerReadDir {
    static constexpr usize BUF_SIZE = 32 * 1024;

    int fd;
    PathBuf root;
    u32 refs = 1;
    usize pos = 0, end = 0;
    alignas(struct dirent) u8 buf[BUF_SIZE];

    InnerReadDir(int fd, PathBuf root) : fd(fd), root(static_cast<PathBuf&&>(root)) {}

    void retain() { __atomic_fetch_add(&refs, 1, __ATOMIC_RELAXED); }
    static void release(InnerReadDir* d) {
        if (d == nullptr) return;
        if (__atomic_fetch_sub(&d->refs, 1, __ATOMIC_ACQ_REL) != 1) return;
        // A failure other than EINTR means the descriptor was not ours: a
        // broken invariant, not an error the caller could act on.
        auto closed = cvt(::close(d->fd));
        if (closed.is_err() && closed.error().kind() != io::ErrorKind::Interrupted)
            core::panicking::panic_fmt(
                core::fmt::format_args("unexpected error during closedir: {:?}"_f, closed.error()).get());
        delete d;
    }

    // The next raw entry; None at the end.
    io::Result<struct dirent*> next() {
        if (pos >= end) {
            int n = QUOR_TRY(cvt(::getdents(fd, reinterpret_cast<struct dirent*>(buf), BUF_SIZE)));
            if (n == 0) return Ok(static_cast<struct dirent*>(nullptr));
            pos = 0;
            end = usize(n);
        }
        struct dirent* e = reinterpret_cast<struct dirent*>(buf + pos);
        pos += e->d_reclen;
        return Ok(e);
    }
};

io::Result<ReadDir> readdir(Path path) {
    int fd = QUOR_TRY(run_path_with_cstr(path, [](core::ffi::CStr p) {
        return cvt_r([&] { return ::open(p.as_ptr(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    }));
    return Ok(ReadDir(new InnerReadDir(fd, PathBuf(path))));
}

ReadDir& ReadDir::operator=(ReadDir&& o) noexcept {
    if (this != &o) {
        InnerReadDir::release(inner_);
        inner_ = o.inner_;
        end_of_stream_ = o.end_of_stream_;
        o.inner_ = nullptr;
    }
    return *this;
}
ReadDir::~ReadDir() { InnerReadDir::release(inner_); }

Path ReadDir::root() const { return inner_ ? inner_->root.as_path() : Path(); }

Option<io::Result<DirEntry>> ReadDir::next() {
    if (end_of_stream_ || inner_ == nullptr) return {};
    for (;;) {
        auto r = inner_->next();
        if (r.is_err() || r.value() == nullptr) {
            end_of_stream_ = true;
            if (r.is_err()) return Option<io::Result<DirEntry>>(Err(static_cast<decltype(r)&&>(r).unwrap_err_unchecked()));
            return {};
        }
        struct dirent* e = r.value();
        if (is_dot_or_dotdot(e->d_name)) continue;
        inner_->retain();
        return Option<io::Result<DirEntry>>(
            Ok(DirEntry(inner_, u64(e->d_ino), e->d_type, e->d_name, __builtin_strlen(e->d_name))));
    }
}

EntryName::EntryName(const char* name, usize len) : len_(len) {
    if (len < INLINE) {
        __builtin_memcpy(inline_, name, len + 1);
    } else {
        heap_ = alloc::ffi::CString::from_vec_unchecked(Vec<u8>::from(Bytes(reinterpret_cast<const u8*>(name), len)))
                    .into_raw();
    }
}
EntryName::EntryName(EntryName&& o) noexcept : len_(o.len_) {
    if (len_ < INLINE) {
        // The whole fixed buffer: a few vector moves beat a counted copy.
        __builtin_memcpy(inline_, o.inline_, INLINE);
    } else {
        heap_ = o.heap_;
        o.len_ = 0;  // the other keeps an empty inline name
        o.inline_[0] = 0;
    }
}
EntryName& EntryName::operator=(EntryName&& o) noexcept {
    if (this != &o) {
        release();
        ::new (this) EntryName(static_cast<EntryName&&>(o));
    }
    return *this;
}
EntryName::~EntryName() { release(); }
void EntryName::release() {
    if (len_ >= INLINE) (void)alloc::ffi::CString::from_raw(heap_);
}

DirEntry::DirEntry(InnerReadDir* dir, u64 ino, u8 type, const char* name, usize len)
    : dir_(dir), ino_(ino), type_(type), name_(name, len) {}
DirEntry::DirEntry(DirEntry&& o) noexcept
    : dir_(o.dir_), ino_(o.ino_), type_(o.type_), name_(static_cast<EntryName&&>(o.name_)) {
    o.dir_ = nullptr;
}
DirEntry& DirEntry::operator=(DirEntry&& o) noexcept {
    if (this != &o) {
        InnerReadDir::release(dir_);
        dir_ = o.dir_;
        ino_ = o.ino_;
        type_ = o.type_;
        name_ = static_cast<EntryName&&>(o.name_);
        o.dir_ = nullptr;
    }
    return *this;
}
DirEntry::~DirEntry() { InnerReadDir::release(dir_); }

PathBuf DirEntry::path() const { return dir_->root.join(Path(file_name_ref())); }

io::Result<FileAttr> DirEntry::metadata() const {
    RawStat st{};
    QUOR_TRY(cvt(::fstatat(dir_->fd, name_.ptr(), raw(st), AT_SYMLINK_NOFOLLOW)));
    return Ok(FileAttr(st));
}

io::Result<FileType> DirEntry::file_type() const {
    u32 mode = mode_of_d_type(type_);
    if (mode != 0) return Ok(FileType(mode));
    FileAttr a = QUOR_TRY(metadata());
    return Ok(a.file_type());
}

// ---- names ---------------------------------------------------------------------

io::Result<Unit> DirBuilder::mkdir(Path p) const {
    return run_path_with_cstr(p, [&](core::ffi::CStr c) -> io::Result<Unit> {
        QUOR_TRY(cvt(::mkdir(c.as_ptr(), mode_t(mode))));
        return Ok();
    });
}

#define QUOR_PATH_CALL1(name, call)                                                     \
    io::Result<Unit> name(Path path) {                                                  \
        return run_path_with_cstr(path, [&](core::ffi::CStr p) -> io::Result<Unit> {     \
            QUOR_TRY(cvt(call));                                                        \
            return Ok();                                                                \
        });                                                                             \
    }
QUOR_PATH_CALL1(unlink, ::unlink(p.as_ptr()))
QUOR_PATH_CALL1(rmdir, ::rmdir(p.as_ptr()))
QUOR_PATH_CALL1(chroot, ::chroot(p.as_ptr()))
#undef QUOR_PATH_CALL1

// Two paths: both converted, the first outside.
template <class F>
static io::Result<Unit> with_two_paths(Path a, Path b, F&& call) {
    return run_path_with_cstr(a, [&](core::ffi::CStr pa) {
        return run_path_with_cstr(b, [&](core::ffi::CStr pb) -> io::Result<Unit> {
            QUOR_TRY(cvt(call(pa.as_ptr(), pb.as_ptr())));
            return Ok();
        });
    });
}

io::Result<Unit> rename(Path from, Path to) {
    return with_two_paths(from, to, [](const char* a, const char* b) { return ::rename(a, b); });
}
io::Result<Unit> symlink(Path original, Path link) {
    return with_two_paths(original, link, [](const char* a, const char* b) { return ::symlink(a, b); });
}
io::Result<Unit> link(Path original, Path link) {
    // Flags 0: a symbolic link named as the original is linked itself.
    return with_two_paths(original, link,
                          [](const char* a, const char* b) { return ::linkat(AT_FDCWD, a, AT_FDCWD, b, 0); });
}

io::Result<Unit> set_perm(Path path, FilePermissions perm) {
    return run_path_with_cstr(path, [&](core::ffi::CStr p) -> io::Result<Unit> {
        QUOR_TRY(cvt_r([&] { return ::chmod(p.as_ptr(), mode_t(perm.mode())); }));
        return Ok();
    });
}

io::Result<Unit> chown(Path path, u32 uid, u32 gid) {
    return run_path_with_cstr(path, [&](core::ffi::CStr p) -> io::Result<Unit> {
        QUOR_TRY(cvt(::chown(p.as_ptr(), uid_t(uid), gid_t(gid))));
        return Ok();
    });
}
io::Result<Unit> lchown(Path path, u32 uid, u32 gid) {
    return run_path_with_cstr(path, [&](core::ffi::CStr p) -> io::Result<Unit> {
        QUOR_TRY(cvt(::lchown(p.as_ptr(), uid_t(uid), gid_t(gid))));
        return Ok();
    });
}
io::Result<Unit> fchown(i32 fd, u32 uid, u32 gid) {
    QUOR_TRY(cvt(::fchown(fd, uid_t(uid), gid_t(gid))));
    return Ok();
}

io::Result<PathBuf> readlink(Path path) {
    return run_path_with_cstr(path, [](core::ffi::CStr p) -> io::Result<PathBuf> {
        Vec<u8> buf = Vec<u8>::with_capacity(256);
        for (;;) {
            ssize_t n = QUOR_TRY(cvt(::readlink(p.as_ptr(), reinterpret_cast<char*>(buf.as_mut_ptr()), buf.capacity())));
            buf.set_len(usize(n));
            // A full buffer may hold a cut target: grow and ask again.
            if (usize(n) == buf.capacity()) {
                buf.reserve(1);
                continue;
            }
            buf.shrink_to_fit();
            return Ok(PathBuf::from_vec(static_cast<Vec<u8>&&>(buf)));
        }
    });
}

io::Result<PathBuf> canonicalize(Path path) {
    return run_path_with_cstr(path, [](core::ffi::CStr p) -> io::Result<PathBuf> {
        char* r = ::realpath(p.as_ptr(), nullptr);
        if (r == nullptr) return Err(io::Error::last_os_error());
        PathBuf out = PathBuf::from_vec(Vec<u8>::from(Bytes(reinterpret_cast<const u8*>(r), __builtin_strlen(r))));
        ::free(r);
        return Ok(static_cast<PathBuf&&>(out));
    });
}

io::Result<u64> copy(Path from, Path to) {
    OpenOptions ro;
    ro.read = true;
    File reader = QUOR_TRY(File::open(from, ro));
    FileAttr src = QUOR_TRY(reader.file_attr());
    if (!src.is_file()) return Err(io::Error::from_static_message(COPY_SOURCE_NOT_FILE));
    // The destination is truncated only once it is known not to be the
    // source itself (the same path, a hard link or a symbolic link to it):
    // opening with O_TRUNC would empty the source before a byte is read.
    OpenOptions wo;
    wo.write = true;
    wo.create = true;
    wo.mode = src.mode();
    File writer = QUOR_TRY(File::open(to, wo));
    FileAttr dst = QUOR_TRY(writer.file_attr());
    if (dst.dev() == src.dev() && dst.ino() == src.ino())
        return Err(io::Error::from_static_message(COPY_ONTO_ITSELF));
    // An existing regular destination gets the source's permissions; a
    // FIFO or a device keeps its own (and cannot be truncated).
    if (dst.is_file()) {
        // NOTE: an empty destination (the usual new file) is not truncated:
        // ext4 marks a file truncated to 0 for a forced flush at close,
        // which here would start writing the whole copy back at once (and
        // doubled the time of a large copy).
        if (dst.len() != 0) QUOR_TRY(writer.truncate(0));
        QUOR_TRY(writer.set_permissions(src.perm()));
    }
    // The data: in the kernel where it can, then whatever is left (all of
    // it for a pseudo file that reports size 0) through the generic copy
    // loop (an 8 KiB stack buffer).
    auto kc = kernel_copy::copy_regular_files(reader.as_inner().as_raw_fd(), writer.as_inner().as_raw_fd(), u64(-1));
    if (kc.tag == kernel_copy::CopyResult::Tag::Ended) return Ok(kc.bytes);
    if (kc.tag == kernel_copy::CopyResult::Tag::Error) return Err(static_cast<io::Error&&>(*kc.error));
    std::fs::File r(static_cast<File&&>(reader)), w(static_cast<File&&>(writer));
    u64 rest = QUOR_TRY(io::stack_buffer_copy(r, w));
    return Ok(kc.bytes + rest);
}

// ---- removing trees ------------------------------------------------------------

namespace remove_dir_impl {

namespace {

constexpr int OPEN_DIR_FLAGS = O_CLOEXEC | O_RDONLY | O_NOFOLLOW | O_DIRECTORY;

io::Result<Unit> unlinkat_checked(int dir, const char* name, int flags) {
    QUOR_TRY(cvt(::unlinkat(dir, name, flags)));
    return Ok();
}

// Removes `name` (relative to `parent`, or to the current directory at the
// top) and everything below it. Each directory is opened relative to its
// parent with O_NOFOLLOW, so a symbolic link is unlinked and never entered.
io::Result<Unit> remove_recursive(int parent, bool top, const char* name) {
    auto opened = cvt_r([&] { return ::openat(parent, name, OPEN_DIR_FLAGS); });
    if (opened.is_err()) {
        Option<i32> code = opened.error().raw_os_error();
        if (!top && (code == Option<i32>(ENOTDIR) || code == Option<i32>(ELOOP)))
            return unlinkat_checked(parent, name, 0);
        return Err(static_cast<decltype(opened)&&>(opened).unwrap_err_unchecked());
    }
    int fd = opened.value();
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        io::Error e = io::Error::last_os_error();
        ::close(fd);
        return Err(static_cast<io::Error&&>(e));
    }
    struct Closer {
        DIR* d;
        ~Closer() { ::closedir(d); }
    } closer{dir};
    for (;;) {
        errno = 0;
        struct dirent* e = ::readdir(dir);
        if (e == nullptr) {
            if (errno != 0) return Err(io::Error::last_os_error());
            break;
        }
        if (is_dot_or_dotdot(e->d_name)) continue;
        if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) {
            QUOR_TRY(remove_recursive(fd, false, e->d_name));
        } else {
            QUOR_TRY(unlinkat_checked(fd, e->d_name, 0));
        }
    }
    return unlinkat_checked(parent, name, AT_REMOVEDIR);
}

}  // namespace

io::Result<Unit> remove_dir_all(Path path) {
    FileAttr attr = QUOR_TRY(lstat(path));
    if (attr.is_symlink()) return unlink(path);
    return run_path_with_cstr(path, [](core::ffi::CStr p) { return remove_recursive(AT_FDCWD, true, p.as_ptr()); });
}

}  // namespace remove_dir_impl

}  // namespace quor::std::sys::unix::fs

namespace quor::std::sys_common::fs {
io::Result<bool> try_exists(std::path::Path path) {
    auto r = sys::unix::fs::stat(path);
    if (r.is_ok()) return Ok(true);
    if (r.error().kind() == io::ErrorKind::NotFound) return Ok(false);
    return Err(static_cast<decltype(r)&&>(r).unwrap_err_unchecked());
}
}  // namespace quor::std::sys_common::fs

// ---- the debug form of an open file, which asks the system --------------------

namespace quor::core::fmt {
Result Debug<std::fs::File>::fmt(const std::fs::File& file, Formatter& f) {
    int fd = file.as_raw_fd();
    auto s = f.debug_struct("File");
    s.field("fd", fd);
    PathBuf link("/proc/self/fd");
    char num[16];
    int n = 0;
    for (unsigned v = unsigned(fd);; v /= 10) {
        num[n++] = char('0' + v % 10);
        if (v < 10) break;
    }
    for (int i = 0; i < n / 2; ++i) {
        char t = num[i];
        num[i] = num[n - 1 - i];
        num[n - 1 - i] = t;
    }
    link._push(Path::from_bytes(Bytes(reinterpret_cast<const u8*>(num), usize(n))));
    auto target = std::sys::unix::fs::readlink(link);
    if (target.is_ok()) s.field("path", target.value());
    int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) {
        switch (flags & O_ACCMODE) {
            case O_RDONLY: s.field("read", true).field("write", false); break;
            case O_WRONLY: s.field("read", false).field("write", true); break;
            case O_RDWR: s.field("read", true).field("write", true); break;
            default: break;
        }
    }
    return s.finish();
}
}  // namespace quor::core::fmt

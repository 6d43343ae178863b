// Files and directories.
//
//   auto text = fs::read_to_string("config.toml");          // io::Result<String>
//   QUOR_TRY(fs::write("out.bin", bytes));
//   fs::File f = QUOR_TRY(fs::OpenOptions().append(true).create(true).open("log"));
//   for (auto& entry : QUOR_TRY(fs::read_dir("."))) {
//       fs::DirEntry e = QUOR_TRY(static_cast<io::Result<fs::DirEntry>&&>(entry));
//       println("{}"_f, e.path().display());
//   }
//   QUOR_TRY(fs::create_dir_all("a/b/c"));
//   QUOR_TRY(fs::remove_dir_all("a"));                        // never follows links
//
// Every path argument converts to Path (a literal, Str, String, OsStr,
// Path or PathBuf); a path holding a zero byte fails with InvalidInput
// "file name contained an unexpected NUL byte" before any system call.
// Failures are the errno of the failing call. Every descriptor the
// library opens is close-on-exec.
#pragma once

#include <quor/std/sys/unix/fs.hpp>

namespace quor::std::fs {

using path::Path;
using path::PathBuf;
using Metadata = sys::unix::fs::FileAttr;
using FileType = sys::unix::fs::FileType;
using Permissions = sys::unix::fs::FilePermissions;
using FileTimes = sys::unix::fs::FileTimes;
using ReadDir = sys::unix::fs::ReadDir;
using DirEntry = sys::unix::fs::DirEntry;

class File;

/// How to open a file. Setters chain: OpenOptions().write(true).create(true).open(p).
class OpenOptions {
   public:
    OpenOptions() = default;
    static OpenOptions new_() { return OpenOptions(); }
    OpenOptions& read(bool v) { inner_.read = v; return *this; }
    OpenOptions& write(bool v) { inner_.write = v; return *this; }
    OpenOptions& append(bool v) { inner_.append = v; return *this; }
    OpenOptions& truncate(bool v) { inner_.truncate = v; return *this; }
    OpenOptions& create(bool v) { inner_.create = v; return *this; }
    OpenOptions& create_new(bool v) { inner_.create_new = v; return *this; }
    /// The creation mode (OpenOptionsExt), 0666 unless set.
    OpenOptions& mode(u32 m) { inner_.mode = m; return *this; }
    /// Extra open flags (OpenOptionsExt); they cannot change the access mode.
    OpenOptions& custom_flags(i32 f) { inner_.custom_flags = f; return *this; }
    /// Opens `path`. Combinations without read, write or append, or that
    /// create or truncate without write access, fail with EINVAL.
    QUOR_API io::Result<File> open(Path path) const;
    QUOR_API io::Result<File> _open(Path path) const;
    const sys::unix::fs::OpenOptions& as_inner() const { return inner_; }

   private:
    sys::unix::fs::OpenOptions inner_;
};

/// An open file. No buffering, no cached position. Closed when dropped.
///
/// A File is an io::Read, io::Write and io::Seek. Every operation also
/// exists on a const File: a File holds nothing but its descriptor, so one
/// file may be read and written through several references (they share
/// the kernel's file offset).
class QUOR_API File final : public io::Read, public io::Write, public io::Seek {
   public:
    /// Opens for reading.
    static io::Result<File> open(Path path);
    /// Opens for writing, creating or truncating.
    static io::Result<File> create(Path path);
    /// Creates a new file for reading and writing; EEXIST if it exists.
    static io::Result<File> create_new(Path path);
    static OpenOptions options() { return OpenOptions(); }

    explicit File(sys::unix::fs::File inner) : inner_(static_cast<sys::unix::fs::File&&>(inner)) {}
    File(File&&) = default;
    File& operator=(File&&) = default;
    static File from_raw_fd(os::fd::RawFd fd, const Location& loc = Location::caller()) {
        return File(sys::unix::fs::File(sys::unix::fd::FileDesc::from_raw_fd(fd, loc)));
    }
    static File from(os::fd::OwnedFd fd) {
        return File(sys::unix::fs::File(sys::unix::fd::FileDesc(static_cast<os::fd::OwnedFd&&>(fd))));
    }
    os::fd::RawFd as_raw_fd() const { return desc().as_raw_fd(); }
    os::fd::BorrowedFd as_fd() const { return desc().as_fd(); }
    os::fd::RawFd into_raw_fd() && {
        return static_cast<sys::unix::fs::File&&>(inner_).into_inner().into_raw_fd();
    }
    os::fd::OwnedFd into_owned_fd() && {
        return static_cast<sys::unix::fs::File&&>(inner_).into_inner().into_inner();
    }
    const sys::unix::fs::File& as_inner() const { return inner_; }

    // Read: one system call each; EINTR is returned, not retried.
    io::Result<usize> read(Slice<u8> buf) const { return desc().read(buf); }
    io::Result<usize> read(Slice<u8> buf) override { return desc().read(buf); }
    io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) const { return desc().read_vectored(bufs); }
    io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) override { return desc().read_vectored(bufs); }
    bool is_read_vectored() const override { return true; }
    io::Result<Unit> read_buf(io::BorrowedCursor cursor) const { return desc().read_buf(cursor); }
    io::Result<Unit> read_buf(io::BorrowedCursor cursor) override { return desc().read_buf(cursor); }
    /// Appends the rest of the file to `buf`, reserving the remaining size
    /// (size minus offset) first.
    io::Result<usize> read_to_end(Vec<u8>& buf) const;
    io::Result<usize> read_to_end(Vec<u8>& buf) override { return static_cast<const File&>(*this).read_to_end(buf); }
    /// The same as text; InvalidData "stream did not contain valid UTF-8"
    /// leaves `buf` as it was.
    io::Result<usize> read_to_string(String& buf) const;
    io::Result<usize> read_to_string(String& buf) override {
        return static_cast<const File&>(*this).read_to_string(buf);
    }
    /// Fills all of `buf`; UnexpectedEof "failed to fill whole buffer" when
    /// the file ends first (what was read stays in `buf`).
    io::Result<Unit> read_exact(Slice<u8> buf) const { return io::default_read_exact(mut(), buf); }
    io::Result<Unit> read_exact(Slice<u8> buf) override { return io::default_read_exact(*this, buf); }

    // Write.
    io::Result<usize> write(Bytes buf) const { return desc().write(buf); }
    io::Result<usize> write(Bytes buf) override { return desc().write(buf); }
    io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) const { return desc().write_vectored(bufs); }
    io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) override { return desc().write_vectored(bufs); }
    bool is_write_vectored() const override { return true; }
    /// Writes all of `buf`, retrying EINTR and short writes; a write of 0
    /// bytes fails with WriteZero "failed to write whole buffer".
    io::Result<Unit> write_all(Bytes buf) const { return io::default_write_all(mut(), buf); }
    io::Result<Unit> write_all(Bytes buf) override { return io::default_write_all(*this, buf); }
    /// Does nothing: a File has no buffer.
    io::Result<Unit> flush() const { return Ok(); }
    io::Result<Unit> flush() override { return Ok(); }

    // Seek.
    /// The new offset from the start.
    io::Result<u64> seek(io::SeekFrom pos) const { return inner_.seek(pos); }
    io::Result<u64> seek(io::SeekFrom pos) override { return inner_.seek(pos); }
    io::Result<Unit> rewind() const {
        QUOR_TRY(seek(io::SeekFrom::Start(0)));
        return Ok();
    }
    io::Result<Unit> rewind() override { return static_cast<const File&>(*this).rewind(); }
    io::Result<u64> stream_position() const { return seek(io::SeekFrom::Current(0)); }
    io::Result<u64> stream_position() override { return seek(io::SeekFrom::Current(0)); }

    /// Positional read and write (FileExt); the file offset is not touched.
    io::Result<usize> read_at(Slice<u8> buf, u64 offset) const { return inner_.read_at(buf, offset); }
    io::Result<usize> write_at(Bytes buf, u64 offset) const { return inner_.write_at(buf, offset); }

    /// Truncates or extends to `size` bytes; above i64's range InvalidInput.
    io::Result<Unit> set_len(u64 size) const { return inner_.truncate(size); }
    io::Result<Unit> sync_all() const { return inner_.fsync(); }
    io::Result<Unit> sync_data() const { return inner_.datasync(); }
    /// A second File on a close-on-exec duplicate descriptor (>= 3).
    io::Result<File> try_clone() const;
    io::Result<Metadata> metadata() const { return inner_.file_attr(); }
    io::Result<Unit> set_permissions(Permissions perm) const { return inner_.set_permissions(perm); }
    io::Result<Unit> set_times(FileTimes times) const { return inner_.set_times(times); }
    io::Result<Unit> set_modified(std::time::SystemTime t) const { return set_times(FileTimes().set_modified(t)); }

   private:
    const sys::unix::fd::FileDesc& desc() const { return inner_.as_inner(); }
    // The shared algorithms take a stream by exclusive reference; a File
    // has no state they could change but the kernel's, so a const File
    // lends itself to them.
    File& mut() const { return const_cast<File&>(*this); }
    sys::unix::fs::File inner_;
};

/// Creates directories; with recursive(true) the whole chain, succeeding
/// when another creator wins a race.
class DirBuilder {
   public:
    DirBuilder() = default;
    static DirBuilder new_() { return DirBuilder(); }
    DirBuilder& recursive(bool r) { recursive_ = r; return *this; }
    /// The mode of new directories (DirBuilderExt), 0777 before the umask.
    DirBuilder& mode(u32 m) { inner_.mode = m; return *this; }
    io::Result<Unit> create(Path path) const { return _create(path); }
    QUOR_API io::Result<Unit> _create(Path path) const;
    const sys::unix::fs::DirBuilder& as_inner() const { return inner_; }
    bool is_recursive() const { return recursive_; }

   private:
    QUOR_API io::Result<Unit> create_dir_all(Path path) const;
    sys::unix::fs::DirBuilder inner_;
    bool recursive_ = false;
};

/// The whole file; its capacity sized once from the metadata.
QUOR_API io::Result<Vec<u8>> read(Path path);
/// The whole file as text.
QUOR_API io::Result<String> read_to_string(Path path);
/// Creates or truncates `path` (mode 0666) and writes all of `contents`.
QUOR_API io::Result<Unit> write(Path path, Bytes contents);
inline io::Result<Unit> write(Path path, Str contents) { return write(path, contents.as_bytes()); }

inline io::Result<Metadata> metadata(Path path) { return sys::unix::fs::stat(path); }
inline io::Result<Metadata> symlink_metadata(Path path) { return sys::unix::fs::lstat(path); }
inline io::Result<bool> try_exists(Path path) { return sys_common::fs::try_exists(path); }
inline io::Result<ReadDir> read_dir(Path path) { return sys::unix::fs::readdir(path); }
inline io::Result<Unit> create_dir(Path path) { return DirBuilder().create(path); }
inline io::Result<Unit> create_dir_all(Path path) { return DirBuilder().recursive(true).create(path); }
inline io::Result<Unit> remove_dir(Path path) { return sys::unix::fs::rmdir(path); }
inline io::Result<Unit> remove_file(Path path) { return sys::unix::fs::unlink(path); }
inline io::Result<Unit> remove_dir_all(Path path) { return sys::unix::fs::remove_dir_impl::remove_dir_all(path); }
inline io::Result<Unit> rename(Path from, Path to) { return sys::unix::fs::rename(from, to); }
/// Copies the contents and the permission bits; the answer is the byte count.
inline io::Result<u64> copy(Path from, Path to) { return sys::unix::fs::copy(from, to); }
inline io::Result<Unit> hard_link(Path original, Path link) { return sys::unix::fs::link(original, link); }
inline io::Result<PathBuf> read_link(Path path) { return sys::unix::fs::readlink(path); }
/// The absolute path with every link, "." and ".." resolved (realpath).
inline io::Result<PathBuf> canonicalize(Path path) { return sys::unix::fs::canonicalize(path); }
inline io::Result<Unit> set_permissions(Path path, Permissions perm) { return sys::unix::fs::set_perm(path, perm); }

}  // namespace quor::std::fs

namespace quor::std::os::unix::fs {
/// A symbolic link at `link` whose target text is `original`.
inline io::Result<Unit> symlink(path::Path original, path::Path link) { return sys::unix::fs::symlink(original, link); }
inline io::Result<Unit> chown(path::Path p, u32 uid, u32 gid) { return sys::unix::fs::chown(p, uid, gid); }
inline io::Result<Unit> fchown(os::fd::BorrowedFd fd, u32 uid, u32 gid) {
    return sys::unix::fs::fchown(fd.as_raw_fd(), uid, gid);
}
inline io::Result<Unit> lchown(path::Path p, u32 uid, u32 gid) { return sys::unix::fs::lchown(p, uid, gid); }
inline io::Result<Unit> chroot(path::Path p) { return sys::unix::fs::chroot(p); }
}  // namespace quor::std::os::unix::fs

namespace quor::core::fmt {
/// "File { fd: 3, path: \"/tmp/x\", read: true, write: false }".
template <>
struct Debug<std::fs::File> {
    QUOR_API static Result fmt(const std::fs::File& f, Formatter& fm);
};
template <>
struct Debug<std::fs::OpenOptions> {
    QUOR_API static Result fmt(const std::fs::OpenOptions& o, Formatter& f);
};
/// "Metadata { file_type: .., is_dir: .., is_file: .., permissions: ..,
/// modified: .., accessed: .., created: .., .. }".
template <>
struct Debug<std::sys::unix::fs::FileAttr> {
    QUOR_API static Result fmt(const std::sys::unix::fs::FileAttr& m, Formatter& f);
};
/// "FileType(FileType { mode: 33188 })".
template <>
struct Debug<std::sys::unix::fs::FileType> {
    QUOR_API static Result fmt(const std::sys::unix::fs::FileType& t, Formatter& f);
};
/// "Permissions(FilePermissions { mode: 33188 })".
template <>
struct Debug<std::sys::unix::fs::FilePermissions> {
    QUOR_API static Result fmt(const std::sys::unix::fs::FilePermissions& p, Formatter& f);
};
/// "FileTimes(FileTimes { accessed: .., modified: .. })".
template <>
struct Debug<std::sys::unix::fs::FileTimes> {
    QUOR_API static Result fmt(const std::sys::unix::fs::FileTimes& t, Formatter& f);
};
/// "ReadDir(\"/root\")".
template <>
struct Debug<std::sys::unix::fs::ReadDir> {
    QUOR_API static Result fmt(const std::sys::unix::fs::ReadDir& r, Formatter& f);
};
/// "DirEntry(\"/root/name\")".
template <>
struct Debug<std::sys::unix::fs::DirEntry> {
    QUOR_API static Result fmt(const std::sys::unix::fs::DirEntry& e, Formatter& f);
};
/// "DirBuilder { inner: DirBuilder { mode: 511 }, recursive: false }".
template <>
struct Debug<std::fs::DirBuilder> {
    QUOR_API static Result fmt(const std::fs::DirBuilder& b, Formatter& f);
};
}  // namespace quor::core::fmt

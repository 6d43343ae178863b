// Files and directories in a temporary tree: open options, reading and
// writing, metadata and permissions (proved by a child that drops to
// "nobody" when run as root), links and loops, long and non-UTF-8 names,
// tree removal that never follows links, racing directory creation, and
// close-on-exec on every descriptor the library opens.
#include "harness.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <quor/alloc/fmt.hpp>
#include <quor/std/fs.hpp>
#include <quor/std/io/util.hpp>

using namespace quor;
using namespace quor::test;
namespace fs = quor::std::fs;
using quor::std::io::ErrorKind;

namespace {

// A fresh directory under /tmp, removed with everything in it at the end.
struct TempDir {
    PathBuf path;
    // mkdtemp replaces the six X characters in place and returns a pointer into the same buffer,
    // so the template has to be a writable array, not a string literal. The directory is created
    // with mode 0700, which matters to any test that lets another user in.
    TempDir() {
        char tmpl[] = "/tmp/quor-fs-test-XXXXXX";
        char* d = mkdtemp(tmpl);
        path = PathBuf(Str::from_utf8_unchecked(d, __builtin_strlen(d)));
    }
    // Tests declare their TempDir first, so it is destroyed last, after the files and listings
    // opened later in the same scope are closed. A failed cleanup is reported as a test failure
    // and does not stop the run.
    ~TempDir() {
        auto r = fs::remove_dir_all(path);
        if (r.is_err()) report_failure(__FILE__, __LINE__, core::fmt::format_args("cleanup of {:?}: {}"_f, path, r.error()).get());
    }
    PathBuf operator/(Path p) const { return path.join(p); }
};

// Success maps to Other, so comparing against a specific kind also fails when the call
// unexpectedly succeeds. A test that expected Other itself could not tell the two apart.
template <class T>
ErrorKind kind_of(const quor::std::io::Result<T>& r) {
    return r.is_err() ? r.error().kind() : ErrorKind::Other;
}
// Gives 0 for success and -1 for an error that carries no OS code, so an error built inside the
// library is never mistaken for success or for a real errno.
template <class T>
i32 errno_of(const quor::std::io::Result<T>& r) {
    return r.is_err() ? r.error().raw_os_error().unwrap_or(-1) : 0;
}

// Expects an open descriptor: the -1 that fcntl returns on failure has the FD_CLOEXEC bit set as
// well.
bool cloexec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Runs `body` in a child that has dropped to the user and group "nobody"
// (65534), so that permission bits apply; the child's exit status is the
// body's answer (0 for success).
template <class F>
int as_nobody(F&& body) {
    auto child = run_in_child([&] {
        // The group has to go first: once the user id is no longer root, the process may not
        // change its group. Status 99 marks a failed drop and stays clear of the small numbers
        // that bodies return.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        // _exit ends the child without unwinding, so no destructor of the enclosing test, ~TempDir
        // included, runs there and removes the tree the parent still uses. Only the low 8 bits of
        // the answer reach the parent.
        _exit(body());
    });
    return child.exit_code;
}

}  // namespace

TEST(fs, open_options_validation) {
    TempDir t;
    PathBuf f = t / "f";
    // The file must exist before the table runs: create_new can then fail with EEXIST, and the
    // plain opens, which do not ask for creation, can succeed.
    EXPECT_TRUE(fs::write(f, "hello").is_ok());
    struct Case {
        fs::OpenOptions o;
        i32 err;  // 0: opens
    };
    // Truncating or creating needs write access, and append combined with truncate is refused
    // unless create_new is set. The last entry really empties the file, which is harmless because
    // nothing later in this test looks at its contents.
    Case cases[] = {
        {fs::OpenOptions(), EINVAL},
        {fs::OpenOptions().write(true).create_new(true), EEXIST},
        {fs::OpenOptions().append(true).truncate(true), EINVAL},
        {fs::OpenOptions().read(true).truncate(true), EINVAL},
        {fs::OpenOptions().read(true).create(true), EINVAL},
        {fs::OpenOptions().read(true).create_new(true), EINVAL},
        {fs::OpenOptions().read(true), 0},
        {fs::OpenOptions().append(true), 0},
        {fs::OpenOptions().read(true).write(true), 0},
        {fs::OpenOptions().write(true).truncate(true), 0},
    };
    // A successful open yields 0 from errno_of, so one comparison covers both the accepted and the
    // refused combinations.
    for (Case& c : cases) EXPECT_EQ(errno_of(c.o.open(f)), c.err);
    // append + truncate + create_new is allowed: a new file, appending.
    auto a = fs::OpenOptions().append(true).truncate(true).create_new(true).open(t / "new");
    ASSERT_TRUE(a.is_ok());
    // Masking keeps only the access mode and the append bit, because F_GETFL may also report flags
    // the test does not care about. Append without read must come out as write-only.
    EXPECT_EQ(fcntl(a.value().as_raw_fd(), F_GETFL) & (O_ACCMODE | O_APPEND), O_WRONLY | O_APPEND);
    // Custom flags cannot change the access mode.
    auto ro = fs::OpenOptions().read(true).custom_flags(O_RDWR).open(f);
    ASSERT_TRUE(ro.is_ok());
    EXPECT_EQ(fcntl(ro.value().as_raw_fd(), F_GETFL) & O_ACCMODE, O_RDONLY);
    // The descriptor itself is read-only, so the write is refused with EBADF even though O_RDWR
    // was passed as a custom flag.
    EXPECT_EQ(errno_of(ro.value().write(Bytes(reinterpret_cast<const u8*>("x"), 1))), EBADF);
    // The creation mode applies (under the umask).
    mode_t old = umask(0);
    // With the umask at zero the requested mode reaches the file unchanged. The umask belongs to
    // the whole process, so it is put back straight after the open, before anything is checked.
    auto m = fs::OpenOptions().write(true).create(true).mode(0640).open(t / "mode");
    umask(old);
    EXPECT_EQ(fs::metadata(t / "mode").unwrap().permissions().mode() & 0777, 0640u);
    // The mode prints in decimal: 438 is octal 0666, the creation mode used when none is set.
    EXPECT_EQ(quor::format("{:?}"_f, fs::OpenOptions().read(true)),
              "OpenOptions(OpenOptions { read: true, write: false, append: false, truncate: false, create: false, "
              "create_new: false, custom_flags: 0, mode: 438 })"_s);
}

TEST(fs, file_read_write_seek_len_sync) {
    TempDir t;
    PathBuf p = t / "data";
    fs::File f = fs::File::create_new(p).unwrap();
    // The second create_new fails because the file now exists, even though it was this test that
    // made it.
    EXPECT_EQ(kind_of(fs::File::create_new(p)), ErrorKind::AlreadyExists);
    EXPECT_TRUE(f.write_all("hello world"_s.as_bytes()).is_ok());
    EXPECT_EQ(f.stream_position().unwrap(), 11u);
    // Offset 6 is the start of "world" in the 11-byte text, so the 16-byte buffer receives only
    // the 5 bytes that remain and the offset ends at 11.
    EXPECT_EQ(f.seek(quor::std::io::SeekFrom::Start(6)).unwrap(), 6u);
    u8 buf[16];
    EXPECT_EQ(f.read(Slice<u8>(buf)).unwrap(), 5u);
    EXPECT_EQ(Bytes(buf, 5), "world"_s.as_bytes());
    // End(-5) lands on 11 - 5 = 6, and Current(-6) then moves from 6 back to 0. The positional
    // calls below rely on that 0 to show that they leave the offset alone.
    EXPECT_EQ(f.seek(quor::std::io::SeekFrom::End(-5)).unwrap(), 6u);
    EXPECT_EQ(f.seek(quor::std::io::SeekFrom::Current(-6)).unwrap(), 0u);
    EXPECT_EQ(f.read_at(Slice<u8>(buf, 5), 6).unwrap(), 5u);
    EXPECT_EQ(f.stream_position().unwrap(), 0u);  // positional reads keep the offset
    EXPECT_EQ(f.write_at("W"_s.as_bytes(), 6).unwrap(), 1u);
    EXPECT_TRUE(f.sync_all().is_ok());
    EXPECT_TRUE(f.sync_data().is_ok());
    EXPECT_TRUE(f.flush().is_ok());
    // Shrinking to 5 bytes leaves "hello" and drops the part that write_at has just changed, so
    // the later content checks never see the "W".
    EXPECT_TRUE(f.set_len(5).is_ok());
    EXPECT_EQ(f.metadata().unwrap().len(), 5u);
    // 2^63 is one more than the largest signed 64-bit file offset. The length fails in the integer
    // conversion, hence the conversion message instead of an OS error, and the file keeps its 5
    // bytes.
    auto too_big = f.set_len(u64(1) << 63);
    EXPECT_EQ(kind_of(too_big), ErrorKind::InvalidInput);
    EXPECT_EQ(quor::format("{}"_f, too_big.error()), "out of range integral type conversion attempted"_s);
    // Growing from 5 to 8 fills the gap with three zero bytes. The expected value below needs its
    // explicit length because it contains NULs.
    EXPECT_TRUE(f.set_len(8).is_ok());
    Vec<u8> all = fs::read(p).unwrap();
    EXPECT_EQ(all.as_slice(), Bytes(reinterpret_cast<const u8*>("hello\0\0\0"), 8));
    // read_exact past the end keeps what it got and says UnexpectedEof.
    f.rewind().unwrap();
    u8 ten[10] = {};
    // Ten bytes are asked for and the file holds eight, so the call has to fail, yet the bytes
    // read before the end are already in the buffer.
    auto short_read = f.read_exact(Slice<u8>(ten));
    EXPECT_EQ(kind_of(short_read), ErrorKind::UnexpectedEof);
    EXPECT_EQ(Bytes(ten, 5), "hello"_s.as_bytes());
    // Reading from an offset past the end reserves nothing.
    f.seek(quor::std::io::SeekFrom::Start(100)).unwrap();
    Vec<u8> none;
    EXPECT_EQ(f.read_to_end(none).unwrap(), 0u);
    EXPECT_EQ(none.capacity(), 32u);  // only the first growth step, no size hint
    // A reserved-to-size read probes instead of doubling.
    f.rewind().unwrap();
    Vec<u8> exact;
    // The remaining size, 8, is reserved up front. Once the buffer is full, the end of the file
    // must be detected without growing the vector, so the capacity stays exactly 8.
    EXPECT_EQ(f.read_to_end(exact).unwrap(), 8u);
    EXPECT_EQ(exact.capacity(), 8u);
}

TEST(fs, whole_file_helpers) {
    TempDir t;
    PathBuf p = t / "text";
    EXPECT_TRUE(fs::write(p, "caf\xC3\xA9").is_ok());
    EXPECT_EQ(fs::read_to_string(p).unwrap(), "caf\xC3\xA9"_s);
    // The byte 0xFF never occurs in valid UTF-8, so this content can be read as bytes but not as
    // text.
    const u8 bad[] = {'a', 'b', 0xFF};
    EXPECT_TRUE(fs::write(p, Bytes(bad, 3)).is_ok());
    auto s = fs::read_to_string(p);
    EXPECT_EQ(kind_of(s), ErrorKind::InvalidData);
    EXPECT_EQ(quor::format("{}"_f, s.error()), "stream did not contain valid UTF-8"_s);
    // A failed read_to_string must leave the caller's string as it was: appending the raw bytes
    // first and validating afterwards would otherwise leave invalid UTF-8 inside a String.
    String keep = String::from("kept");
    fs::File f = fs::File::open(p).unwrap();
    EXPECT_EQ(kind_of(f.read_to_string(keep)), ErrorKind::InvalidData);
    EXPECT_EQ(keep, "kept"_s);
    EXPECT_EQ(kind_of(fs::read(t / "missing")), ErrorKind::NotFound);
    // fs::write creates the file but not its missing parent directories.
    EXPECT_EQ(kind_of(fs::write(t / "no/such/dir", "x")), ErrorKind::NotFound);
    // fs::write truncates.
    EXPECT_TRUE(fs::write(p, "z").is_ok());
    EXPECT_EQ(fs::read(p).unwrap().len(), 1u);
}

TEST(fs, nul_bytes_in_paths_fail_before_any_call) {
    // The two lengths lie on either side of the 384 bytes at which path conversion switches to
    // allocating, so both ways of making a C string are checked for an embedded NUL.
    const u8 short_name[] = {'a', 0, 'b'};
    Vec<u8> long_name = Vec<u8>::from_elem('x', 500);
    long_name[250] = 0;
    Path paths[] = {Path::from_bytes(Bytes(short_name, 3)), Path::from_bytes(long_name.as_slice())};
    for (Path p : paths) {
        auto r = fs::File::open(p);
        EXPECT_EQ(kind_of(r), ErrorKind::InvalidInput);
        EXPECT_EQ(quor::format("{}"_f, r.error()), "file name contained an unexpected NUL byte"_s);
        EXPECT_EQ(kind_of(fs::metadata(p)), ErrorKind::InvalidInput);
        EXPECT_EQ(kind_of(fs::create_dir_all(p)), ErrorKind::InvalidInput);
        // Passing the bytes on as a C string would cut the name at the NUL, so "a\0b" would act on
        // "a". For a recursive removal that would mean deleting a different path.
        EXPECT_EQ(kind_of(fs::remove_dir_all(p)), ErrorKind::InvalidInput);
    }
}

TEST(fs, metadata_permissions_and_times) {
    TempDir t;
    PathBuf p = t / "f";
    fs::write(p, "abc").unwrap();
    fs::Metadata m = fs::metadata(p).unwrap();
    EXPECT_TRUE(m.is_file());
    EXPECT_FALSE(m.is_dir());
    EXPECT_EQ(m.len(), 3u);
    // The expected value holds the file type bits and no permission bits, so equality must not
    // depend on the permissions of the file just written.
    EXPECT_TRUE(m.file_type() == fs::FileType(0100000));
    EXPECT_TRUE(fs::metadata(t.path).unwrap().is_dir());
    EXPECT_EQ(kind_of(m.created()), ErrorKind::Unsupported);
    EXPECT_EQ(quor::format("{}"_f, m.created().unwrap_err()), "creation time is not available on this platform currently"_s);
    String dbg = quor::format("{:?}"_f, m);
    EXPECT_TRUE(contains(dbg, "Metadata { file_type: FileType(FileType { mode: "_s));
    EXPECT_TRUE(contains(dbg, "is_dir: false, is_file: true, permissions: Permissions(FilePermissions { mode: "_s));
    EXPECT_TRUE(contains(dbg, "created: Err(Error { kind: Unsupported"_s));
    EXPECT_TRUE(contains(dbg, ", .. }"_s));

    fs::Permissions perm = fs::Permissions::from_mode(0444);
    EXPECT_TRUE(perm.readonly());
    // Clearing readonly adds the write bit for owner, group and others, 0444 | 0222 = 0666, and
    // setting it removes all three again. Neither step restores an earlier mode: a file that began
    // as 0644 would become 0666 after the round trip.
    perm.set_readonly(false);
    EXPECT_EQ(perm.mode(), 0666u);
    perm.set_readonly(true);
    EXPECT_EQ(perm.mode(), 0444u);
    EXPECT_TRUE(fs::set_permissions(p, fs::Permissions::from_mode(0400)).is_ok());
    EXPECT_EQ(fs::metadata(p).unwrap().permissions().mode() & 07777, 0400u);
    // Mode 0400 still lets the owner read. A read-only descriptor is enough for the permission and
    // time changes below, because those depend on owning the file, not on write access to it.
    fs::File f = fs::File::open(p).unwrap();
    EXPECT_TRUE(f.set_permissions(fs::Permissions::from_mode(0640)).is_ok());
    EXPECT_EQ(f.metadata().unwrap().mode() & 07777, 0640u);

    // Setting only the modification time leaves the access time alone.
    auto at = quor::std::time::SystemTime::UNIX_EPOCH + core::time::Duration::from_secs(1000);
    auto mt = quor::std::time::SystemTime::UNIX_EPOCH + core::time::Duration::new_(2000, 5);
    // Both times are first set to 1000 s, so the next call, which sets only the modification time,
    // has a known access time to preserve. Nothing reads the file in between, as a read could move
    // the access time.
    EXPECT_TRUE(f.set_times(fs::FileTimes().set_accessed(at).set_modified(at)).is_ok());
    EXPECT_TRUE(f.set_times(fs::FileTimes().set_modified(mt)).is_ok());
    fs::Metadata after = f.metadata().unwrap();
    EXPECT_EQ(after.accessed().unwrap(), at);
    EXPECT_EQ(after.modified().unwrap(), mt);
    EXPECT_EQ(after.mtime(), 2000);
    EXPECT_EQ(after.mtime_nsec(), 5);
    EXPECT_EQ(quor::format("{:?}"_f, fs::FileTimes()), "FileTimes(FileTimes { accessed: None, modified: None })"_s);
    EXPECT_EQ(fs::try_exists(p).unwrap(), true);
    // A missing file is an ordinary false here. Errors that leave the question open are passed on,
    // as the permission and symlink loop tests check.
    EXPECT_EQ(fs::try_exists(t / "nope").unwrap(), false);
    EXPECT_TRUE(p.is_file());
    EXPECT_TRUE(t.path.is_dir());
    EXPECT_FALSE(Path(t / "nope").exists());
}

TEST(fs, permission_rules_for_an_unprivileged_user) {
    TempDir t;
    // The temporary directory must be enterable by nobody for the checks.
    fs::set_permissions(t.path, fs::Permissions::from_mode(0755)).unwrap();
    PathBuf ro = t / "readonly";
    fs::write(ro, "x").unwrap();
    fs::set_permissions(ro, fs::Permissions::from_mode(0444)).unwrap();
    PathBuf locked = t / "locked";
    fs::create_dir(locked).unwrap();
    // The inner file is written before the directory is restricted to its owner, so the setup does
    // not depend on the final mode.
    fs::write(locked.join("inside"), "y").unwrap();
    fs::set_permissions(locked, fs::Permissions::from_mode(0700)).unwrap();
    PathBuf writable = t / "writable";
    fs::write(writable, "w").unwrap();
    fs::set_permissions(writable, fs::Permissions::from_mode(0666)).unwrap();
    // Root bypasses permission bits, so the full set of checks needs a child that has given root
    // up. An ordinary user can check the read-only rule directly and stops there.
    if (geteuid() != 0) {
        // Not root: the rules already apply to this process.
        EXPECT_EQ(kind_of(fs::File::create(ro)), ErrorKind::PermissionDenied);
        return;
    }
    // Each check returns its own number, so a failing run shows in the exit code which rule was
    // broken. The checks run in the child, where only that code comes back to the test.
    int code = as_nobody([&]() -> int {
        if (kind_of(fs::File::create(ro)) != ErrorKind::PermissionDenied) return 1;
        if (kind_of(fs::OpenOptions().append(true).open(ro)) != ErrorKind::PermissionDenied) return 2;
        if (fs::File::open(ro).is_err()) return 3;  // reading is allowed
        // No search permission: nothing inside can be reached or listed.
        PathBuf inside = locked.join("inside");
        if (kind_of(fs::metadata(inside)) != ErrorKind::PermissionDenied) return 4;
        // Without search permission the answer is unknown, so try_exists returns the error, while
        // exists() below turns the same failure into false.
        if (kind_of(fs::try_exists(inside)) != ErrorKind::PermissionDenied) return 5;
        if (kind_of(fs::read_dir(locked)) != ErrorKind::PermissionDenied) return 6;
        if (inside.exists()) return 7;
        // copy onto a read-only destination fails at opening it.
        if (kind_of(fs::copy(writable, ro)) != ErrorKind::PermissionDenied) return 8;
        return 0;
    });
    EXPECT_EQ(code, 0);
    // As root, copy onto a writable file gives it the source's permissions.
    fs::set_permissions(writable, fs::Permissions::from_mode(0600)).unwrap();
    // One byte, "x", is copied. The destination started at 0600 and ends at 0444, so the new mode
    // can only have come from the source.
    EXPECT_EQ(fs::copy(ro, writable).unwrap(), 1u);
    EXPECT_EQ(fs::metadata(writable).unwrap().mode() & 07777, 0444u);
    fs::set_permissions(locked, fs::Permissions::from_mode(0755)).unwrap();
}

TEST(fs, copy_rename_links) {
    TempDir t;
    PathBuf a = t / "a";
    Vec<u8> big = Vec<u8>::with_capacity(100000);
    // 7 is odd, so the pattern runs through all 256 byte values before it repeats. A chunk that is
    // lost or shifted by anything other than a multiple of 256 bytes shows up in the comparison.
    for (usize i = 0; i < 100000; ++i) big.push(u8(i * 7));
    fs::write(a, big.as_slice()).unwrap();
    fs::set_permissions(a, fs::Permissions::from_mode(0751)).unwrap();
    EXPECT_EQ(fs::copy(a, t / "b").unwrap(), 100000u);
    EXPECT_EQ(fs::read(t / "b").unwrap(), big);
    EXPECT_EQ(fs::metadata(t / "b").unwrap().mode() & 07777, 0751u);
    auto dir_src = fs::copy(t.path, t / "c");
    EXPECT_EQ(kind_of(dir_src), ErrorKind::InvalidInput);
    EXPECT_EQ(quor::format("{}"_f, dir_src.error()),
              "the source path is neither a regular file nor a symlink to a regular file"_s);

    // Copying a file onto itself, under any name, leaves it whole.
    EXPECT_TRUE(fs::hard_link(a, t / "a-link").is_ok());
    EXPECT_TRUE(quor::std::os::unix::fs::symlink("a", t / "a-sym").is_ok());
    // The three names reach the same file directly, through a second directory entry and through a
    // symbolic link. Truncating the destination before noticing this would destroy the source, so
    // the content is read again after each attempt.
    for (const char* same : {"a", "a-link", "a-sym"}) {
        auto self = fs::copy(a, t / same);
        EXPECT_EQ(kind_of(self), ErrorKind::InvalidInput);
        EXPECT_EQ(quor::format("{}"_f, self.error()), "the source and destination are the same file"_s);
        EXPECT_EQ(fs::read(a).unwrap(), big);
    }
    // The extra hard link has to go before the link count is checked below, where 2 stands for "a"
    // and "hard" alone.
    fs::remove_file(t / "a-link").unwrap();
    fs::remove_file(t / "a-sym").unwrap();
    // A longer existing destination is cut to the copied length.
    fs::write(t / "longer", Vec<u8>::from_elem('z', 200000).as_slice()).unwrap();
    EXPECT_EQ(fs::copy(a, t / "longer").unwrap(), 100000u);
    EXPECT_EQ(fs::read(t / "longer").unwrap(), big);

    EXPECT_TRUE(fs::rename(t / "b", t / "renamed").is_ok());
    EXPECT_FALSE(Path(t / "b").exists());
    EXPECT_TRUE(fs::hard_link(a, t / "hard").is_ok());
    EXPECT_EQ(fs::metadata(a).unwrap().nlink(), 2u);
    EXPECT_TRUE(quor::std::os::unix::fs::symlink("a", t / "sym").is_ok());
    // The link text comes back as it was stored, relative and unresolved, and not as a path to the
    // target.
    EXPECT_EQ(fs::read_link(t / "sym").unwrap(), Path("a"));
    EXPECT_TRUE(Path(t / "sym").is_symlink());
    EXPECT_TRUE(fs::symlink_metadata(t / "sym").unwrap().is_symlink());
    EXPECT_TRUE(fs::metadata(t / "sym").unwrap().is_file());
    // A hard link to a symbolic link links the link itself.
    EXPECT_TRUE(fs::hard_link(t / "sym", t / "sym2").is_ok());
    EXPECT_TRUE(fs::symlink_metadata(t / "sym2").unwrap().is_symlink());
    // canonicalize resolves links, "." and "..".
    PathBuf canon_dir = fs::canonicalize(t.path).unwrap();
    EXPECT_EQ(fs::canonicalize(t.path.join("./sym")).unwrap(), canon_dir.join("a"));
    // The directory must exist for "d/../a" to resolve, because each component is looked up before
    // ".." steps back out of it.
    fs::create_dir(t / "d").unwrap();
    EXPECT_EQ(fs::canonicalize(t.path.join("d/../a")).unwrap(), canon_dir.join("a"));
    // readlink grows its buffer for long targets: 255, 256 (a full first
    // buffer) and 600 bytes.
    for (usize n : {usize(255), usize(256), usize(600)}) {
        Vec<u8> target = Vec<u8>::from_elem('t', n);
        PathBuf link = t / "long-link";
        // symlink does not replace an existing name, so the link of the previous round is removed
        // first. In the first round there is nothing to remove, and the result is ignored on
        // purpose.
        fs::remove_file(link).is_ok();
        EXPECT_TRUE(quor::std::os::unix::fs::symlink(Path::from_bytes(target.as_slice()), link).is_ok());
        EXPECT_EQ(fs::read_link(link).unwrap().as_bytes(), target.as_slice());
    }
    EXPECT_EQ(kind_of(fs::read_link(a)), ErrorKind::InvalidInput);  // not a link: EINVAL
    EXPECT_TRUE(fs::remove_file(t / "hard").is_ok());
    EXPECT_EQ(kind_of(fs::remove_file(t / "hard")), ErrorKind::NotFound);
    EXPECT_EQ(kind_of(fs::remove_dir(t.path)), ErrorKind::DirectoryNotEmpty);
}

TEST(fs, symlink_loops) {
    TempDir t;
    // A link may be created before its target exists, so the two can be made in turn to point at
    // each other.
    quor::std::os::unix::fs::symlink("loop2", t / "loop1").unwrap();
    quor::std::os::unix::fs::symlink("loop1", t / "loop2").unwrap();
    EXPECT_EQ(kind_of(fs::File::open(t / "loop1")), ErrorKind::FilesystemLoop);
    EXPECT_EQ(kind_of(fs::metadata(t / "loop1")), ErrorKind::FilesystemLoop);
    EXPECT_EQ(kind_of(fs::canonicalize(t / "loop1")), ErrorKind::FilesystemLoop);
    EXPECT_EQ(kind_of(fs::try_exists(t / "loop1")), ErrorKind::FilesystemLoop);
    // symlink_metadata looks at the link itself and never follows it, so it works where the calls
    // above run into the loop.
    EXPECT_TRUE(fs::symlink_metadata(t / "loop1").unwrap().is_symlink());
    EXPECT_EQ(kind_of(fs::create_dir_all(t.path.join("loop1/sub"))), ErrorKind::FilesystemLoop);
    // A directory holding the loop is removed without following it.
    fs::create_dir(t / "d").unwrap();
    quor::std::os::unix::fs::symlink("self", t.path.join("d/self")).unwrap();
    // This link leads back to the temporary directory itself. A removal that followed it would
    // climb out of "d" and delete its siblings.
    quor::std::os::unix::fs::symlink("..", t.path.join("d/up")).unwrap();
    EXPECT_TRUE(fs::remove_dir_all(t / "d").is_ok());
    EXPECT_FALSE(Path(t / "d").exists());
}

TEST(fs, read_dir_entries_and_types) {
    TempDir t;
    fs::create_dir(t / "empty").unwrap();
    usize n = 0;
    for (auto& e : fs::read_dir(t / "empty").unwrap()) {
        (void)e;
        ++n;
    }
    EXPECT_EQ(n, 0u);  // never "." or ".."
    fs::write(t / "file", "").unwrap();
    fs::create_dir(t / "dir").unwrap();
    quor::std::os::unix::fs::symlink("dir", t / "link").unwrap();
    // Declared outside the inner block so that the entries are still in use after the listing has
    // been closed.
    Vec<fs::DirEntry> entries;
    {
        fs::ReadDir rd = fs::read_dir(t.path).unwrap();
        EXPECT_TRUE(contains(quor::format("{:?}"_f, rd), "ReadDir(\"/tmp/quor-fs-test-"_s));
        // The cast is a move: the entry is taken out of the loop's result and into the vector,
        // which keeps it.
        for (auto& e : rd) entries.push(static_cast<quor::std::io::Result<fs::DirEntry>&&>(e).unwrap());
        EXPECT_TRUE(rd.next().is_none());  // stays ended
    }
    // Entries outlive their listing.
    EXPECT_EQ(entries.len(), 4u);
    for (fs::DirEntry& e : entries) {
        fs::Metadata m = e.metadata().unwrap();
        fs::FileType ty = e.file_type().unwrap();
        EXPECT_TRUE(ty == m.file_type());  // d_type agrees with lstat
        EXPECT_EQ(e.path(), t.path.join(Path(e.file_name_ref())));
        EXPECT_EQ(m.ino(), e.ino());
        if (e.file_name() == OsStr("link")) {
            EXPECT_TRUE(m.is_symlink());  // the entry itself, not its target
            EXPECT_TRUE(quor::format("{:?}"_f, e) == quor::format("DirEntry({:?})"_f, t / "link"));
        }
    }
    // The type comes from the listing itself: it is still known once the
    // file is gone, when asking the file system would fail.
    for (fs::DirEntry& e : entries) {
        if (e.file_name() != OsStr("file")) continue;
        fs::remove_file(e.path()).unwrap();
        EXPECT_EQ(kind_of(e.metadata()), ErrorKind::NotFound);
        // A d_type of 0 means the file system did not supply the type in the listing. file_type
        // would then have to ask for it, which cannot work on a removed file, so the check is
        // skipped.
        if (e.d_type() != 0) EXPECT_TRUE(e.file_type().unwrap().is_file());
    }
    fs::write(t / "file", "").unwrap();
    EXPECT_EQ(kind_of(fs::read_dir(t / "file")), ErrorKind::NotADirectory);
    EXPECT_EQ(kind_of(fs::read_dir(t / "missing")), ErrorKind::NotFound);
}

TEST(fs, non_utf8_names_end_to_end) {
    TempDir t;
    // Linux accepts any byte in a name except '/' and NUL, so 0xFF is legal here although it makes
    // the name invalid UTF-8.
    const u8 raw[] = {'c', 'a', 'f', 0xFF, '.', 't', 'x', 't'};
    Path name = Path::from_bytes(Bytes(raw, sizeof raw));
    PathBuf p = t.path.join(name);
    EXPECT_TRUE(fs::write(p, "data").is_ok());
    // Replacing the extension must leave the 0xFF in the stem alone. The resulting directory sits
    // beside the file and differs from it only in the extension, so the loop below has to compare
    // whole names.
    EXPECT_TRUE(fs::create_dir_all(t.path.join(name).with_extension("d")).is_ok());
    usize seen = 0;
    for (auto& e : fs::read_dir(t.path).unwrap()) {
        fs::DirEntry d = static_cast<quor::std::io::Result<fs::DirEntry>&&>(e).unwrap();
        if (d.file_name() == OsStr::from_bytes(Bytes(raw, sizeof raw))) {
            ++seen;
            // Display replaces the bad byte with U+FFFD and loses it, while Debug escapes it as
            // \xFF. Opening the file still needs the original bytes, which the path keeps.
            EXPECT_EQ(quor::format("{}"_f, d.path().file_name()->to_string_lossy()), "caf\uFFFD.txt"_s);
            EXPECT_EQ(quor::format("{}"_f, Path(d.path()).file_name().unwrap()), "caf\uFFFD.txt"_s);
            EXPECT_EQ(quor::format("{:?}"_f, d.file_name()), "\"caf\\xFF.txt\""_s);
            EXPECT_EQ(fs::read_to_string(d.path()).unwrap(), "data"_s);
        }
    }
    EXPECT_EQ(seen, 1u);
    EXPECT_TRUE(fs::remove_file(p).is_ok());
    EXPECT_TRUE(fs::remove_dir(t.path.join(name).with_extension("d")).is_ok());
    EXPECT_FALSE(p.exists());
}

TEST(fs, long_paths) {
    TempDir t;
    // A chain deeper than PATH_MAX (4096) built relative to each level.
    Vec<u8> seg = Vec<u8>::from_elem('d', 200);
    Path name = Path::from_bytes(seg.as_slice());
    PathBuf full = t.path.clone();
    // The format string ends in an explicit NUL because open needs a C string. The temporary
    // string lives until the end of this full expression, long enough for the call.
    int fd = open(quor::format("{}\0"_f, t.path.display()).as_str().as_ptr(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Each level adds 201 bytes, a 200-byte name and a slash, so 25 levels add 5025, more than
    // PATH_MAX. A single name stays under the 255-byte limit, so only the total length is too
    // long.
    for (int i = 0; i < 25; ++i) {
        char c[201];
        __builtin_memcpy(c, seg.as_ptr(), 200);
        c[200] = 0;
        ASSERT_EQ(mkdirat(fd, c, 0755), 0);
        int next = openat(fd, c, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The parent can be closed once the child is open, so only one descriptor of the chain is
        // held after each step.
        close(fd);
        fd = next;
        full.push(name);
    }
    close(fd);
    EXPECT_TRUE(full.as_bytes().len() > 4096);
    // Whole paths that long are refused by the kernel, as an error.
    EXPECT_EQ(kind_of(fs::metadata(full)), ErrorKind::InvalidFilename);
    EXPECT_EQ(kind_of(fs::create_dir_all(full.join("x"))), ErrorKind::InvalidFilename);
    // Names of 384 bytes and more take the allocating conversion.
    PathBuf medium = t.path.clone();
    // Three levels add 603 bytes, which is past the 384-byte switch to allocation but far below
    // the kernel's limit, so this path must work.
    for (int i = 0; i < 3; ++i) medium.push(name);
    EXPECT_TRUE(medium.as_bytes().len() > 600);
    EXPECT_TRUE(fs::metadata(medium).unwrap().is_dir());
    // Removal walks the tree relative to each directory, so depth does not matter.
    EXPECT_TRUE(fs::remove_dir_all(t.path.join(name)).is_ok());
    EXPECT_FALSE(Path(t.path.join(name)).exists());
}

TEST(fs, remove_dir_all_never_follows_links) {
    TempDir t;
    fs::create_dir_all(t.path.join("outside/keep")).unwrap();
    fs::write(t.path.join("outside/keep/precious"), "x").unwrap();
    fs::create_dir_all(t.path.join("tree/a/b")).unwrap();
    fs::write(t.path.join("tree/a/b/f"), "y").unwrap();
    fs::write(t.path.join("tree/top"), "z").unwrap();
    // One link leads to a directory and the other to a file, and they sit at different depths, so
    // descending through either kind would damage "outside", which is checked afterwards.
    quor::std::os::unix::fs::symlink(t.path.join("outside"), t.path.join("tree/a/to_outside")).unwrap();
    quor::std::os::unix::fs::symlink(t.path.join("outside/keep/precious"), t.path.join("tree/file_link")).unwrap();
    EXPECT_TRUE(fs::remove_dir_all(t / "tree").is_ok());
    EXPECT_FALSE(Path(t / "tree").exists());
    EXPECT_EQ(fs::read_to_string(t.path.join("outside/keep/precious")).unwrap(), "x"_s);
    // A link given as the root is removed itself; the target stays.
    quor::std::os::unix::fs::symlink(t.path.join("outside"), t / "root_link").unwrap();
    EXPECT_TRUE(fs::remove_dir_all(t / "root_link").is_ok());
    // is_symlink examines the name itself, so this shows that the link is gone whatever its target
    // looks like.
    EXPECT_FALSE(Path(t / "root_link").is_symlink());
    EXPECT_TRUE(Path(t.path.join("outside/keep/precious")).is_file());
    // A regular file is not a directory.
    EXPECT_EQ(kind_of(fs::remove_dir_all(t.path.join("outside/keep/precious"))), ErrorKind::NotADirectory);
    EXPECT_EQ(kind_of(fs::remove_dir_all(t / "missing")), ErrorKind::NotFound);
}

namespace {
// One per thread. The path and the barrier are borrowed from the test and shared, while ok is
// written by its own thread alone and read after the join, so it needs no lock.
struct Race {
    const PathBuf* path;
    pthread_barrier_t* start;
    bool ok;
};
void* race_body(void* p) {
    Race* r = static_cast<Race*>(p);
    // Every thread waits here until the last one arrives, so that the creations start as close
    // together as possible.
    pthread_barrier_wait(r->start);
    r->ok = fs::create_dir_all(*r->path).is_ok();
    return nullptr;
}
}  // namespace

TEST(fs, create_dir_all_races_and_existing_paths) {
    TempDir t;
    // Each round uses a new top-level name, so all seven levels are missing again and can be raced
    // for. Repeating it gives rare interleavings more chances to occur.
    for (int round = 0; round < 20; ++round) {
        PathBuf target = t.path.join(quor::format("r{}/a/b/c/d/e/f"_f, round));
        constexpr int N = 8;
        pthread_barrier_t start;
        // The count must equal the number of threads that wait: with fewer arrivals, all of them
        // would block for ever.
        pthread_barrier_init(&start, nullptr, N);
        pthread_t th[N];
        Race races[N];
        for (int i = 0; i < N; ++i) {
            races[i] = Race{&target, &start, false};
            pthread_create(&th[i], nullptr, race_body, &races[i]);
        }
        // Joining comes before both the reads of ok and the destruction of the barrier. It makes
        // each thread's write visible here and ensures that no thread is still using the barrier.
        for (int i = 0; i < N; ++i) pthread_join(th[i], nullptr);
        pthread_barrier_destroy(&start);
        // Every thread has to succeed, including those that find a level already made by another.
        // An existing directory is fine, as the check on t.path below also shows, but an existing
        // regular file is an error.
        for (int i = 0; i < N; ++i) EXPECT_TRUE(races[i].ok);
        EXPECT_TRUE(target.is_dir());
    }
    EXPECT_TRUE(fs::create_dir_all(t.path).is_ok());
    EXPECT_TRUE(fs::create_dir_all("").is_ok());
    fs::write(t / "file", "").unwrap();
    EXPECT_EQ(kind_of(fs::create_dir_all(t / "file")), ErrorKind::AlreadyExists);
    EXPECT_EQ(kind_of(fs::create_dir(t / "file")), ErrorKind::AlreadyExists);
    // Here the regular file stands in the middle of the path, so the error is NotADirectory. As
    // the final component, above, it gave AlreadyExists.
    EXPECT_EQ(kind_of(fs::create_dir_all(t.path.join("file/sub"))), ErrorKind::NotADirectory);
    EXPECT_EQ(kind_of(fs::create_dir(t.path.join("x/y"))), ErrorKind::NotFound);
    mode_t old = umask(0);
    EXPECT_TRUE(fs::DirBuilder().mode(0710).recursive(true).create(t.path.join("m/n")).is_ok());
    umask(old);
    EXPECT_EQ(fs::metadata(t.path.join("m/n")).unwrap().mode() & 07777, 0710u);
    // The mode prints in decimal: 511 is octal 0777.
    EXPECT_EQ(quor::format("{:?}"_f, fs::DirBuilder()), "DirBuilder { inner: DirBuilder { mode: 511 }, recursive: false }"_s);
}

namespace {
// The descriptors open now, as a bit set over the first 1024 numbers.
struct FdSet {
    // 16 words of 64 bits give the 1024 positions.
    u64 bits[16] = {};
    static FdSet open_now() {
        FdSet s;
        DIR* self = opendir("/proc/self/fd");
        while (struct dirent* e = readdir(self)) {
            int fd = atoi(e->d_name);
            // Opening the listing creates a descriptor that appears in it, so that one is left
            // out. "." and ".." must be skipped because atoi turns them into 0, the number of a
            // real descriptor. As an example of the layout, descriptor 70 is bit 6 of word 1.
            if (e->d_name[0] != '.' && fd < 1024 && fd != dirfd(self)) s.bits[fd / 64] |= u64(1) << (fd % 64);
        }
        closedir(self);
        return s;
    }
    // The bound is tested before the array is indexed, and numbers of 1024 or more read as not
    // present.
    bool has(int fd) const { return fd < 1024 && (bits[fd / 64] >> (fd % 64) & 1); }
};
}  // namespace

TEST(fs, every_descriptor_is_close_on_exec) {
    // Descriptors inherited by the test program are not the library's.
    FdSet before = FdSet::open_now();
    TempDir t;
    fs::write(t / "f", "abc").unwrap();
    fs::File a = fs::File::open(t / "f").unwrap();
    fs::File b = fs::OpenOptions().write(true).create(true).open(t / "g").unwrap();
    // Duplicates are expected at 3 or above, so they never take the number of a standard stream
    // even when one of those is closed.
    fs::File c = a.try_clone().unwrap();
    EXPECT_TRUE(c.as_raw_fd() >= 3);
    // Descriptor 0 is only borrowed, so it stays open. The duplicate is owned by d and closed with
    // it.
    quor::std::os::fd::OwnedFd d = quor::std::os::fd::BorrowedFd::borrow_raw(0).try_clone_to_owned().unwrap();
    EXPECT_TRUE(d.as_raw_fd() >= 3);
    // The listing is kept in a variable so that its descriptor is still open during the scan.
    fs::ReadDir rd = fs::read_dir(t.path).unwrap();
    for (int fd : {a.as_raw_fd(), b.as_raw_fd(), c.as_raw_fd(), d.as_raw_fd()}) EXPECT_TRUE(cloexec(fd));
    // Every descriptor opened since, the directory stream's included, must
    // be close-on-exec.
    DIR* self = opendir("/proc/self/fd");
    int self_fd = dirfd(self);
    usize checked = 0;
    while (struct dirent* e = readdir(self)) {
        int fd = atoi(e->d_name);
        if (e->d_name[0] == '.' || fd == self_fd || before.has(fd)) continue;
        if (!cloexec(fd)) report_failure(__FILE__, __LINE__, core::fmt::format_args("descriptor {} is inherited"_f, fd).get());
        ++checked;
    }
    closedir(self);
    // The five are a, b, c, d and the directory stream. The lower bound guards against a scan that
    // skipped everything and so passed without checking anything.
    EXPECT_TRUE(checked >= 5);
    String dbg = quor::format("{:?}"_f, a);
    EXPECT_TRUE(contains(dbg, quor::format("File {{ fd: {}, path: "_f, a.as_raw_fd())));
    EXPECT_TRUE(contains(dbg, "read: true, write: false }"_s));
    EXPECT_EQ(quor::format("{:?}"_f, d), quor::format("OwnedFd {{ fd: {} }}"_f, d.as_raw_fd()));
    EXPECT_EQ(quor::format("{:?}"_f, d.as_fd()), quor::format("BorrowedFd {{ fd: {} }}"_f, d.as_raw_fd()));
}

TEST(fs, owned_descriptors_close_exactly_once) {
    int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
    {
        quor::std::os::fd::OwnedFd a = quor::std::os::fd::OwnedFd::from_raw_fd(raw);
        // The cast moves ownership to b. Both objects end with this block, so if the moved-from
        // one still closed its number, the descriptor would be closed twice.
        quor::std::os::fd::OwnedFd b = static_cast<quor::std::os::fd::OwnedFd&&>(a);  // a owns nothing now
        EXPECT_EQ(b.as_raw_fd(), raw);
    }
    // fcntl fails with -1 on a number that is not open. Nothing opens a descriptor between the end
    // of the block and this call, so the number cannot have been reused.
    EXPECT_EQ(fcntl(raw, F_GETFD), -1);  // closed once, by b
    // A descriptor given up with into_raw_fd stays open.
    int raw2 = open("/dev/null", O_RDONLY | O_CLOEXEC);
    { EXPECT_EQ(fs::File::from_raw_fd(raw2).into_raw_fd(), raw2); }
    EXPECT_TRUE(fcntl(raw2, F_GETFD) != -1);
    // into_raw_fd hands responsibility back to the caller, so the test has to close this one
    // itself.
    close(raw2);
    EXPECT_PANIC(quor::std::os::fd::OwnedFd::from_raw_fd(-1), "assertion failed: fd != u32::MAX as RawFd");
    EXPECT_PANIC(quor::std::os::fd::BorrowedFd::borrow_raw(-1), "assertion failed: fd != u32::MAX as RawFd");
}

TEST(fs, raw_descriptor_flags) {
    int raw = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    // Ownership passes to d, while raw is kept to read the flags straight from the kernel,
    // independently of the methods being tested.
    quor::std::sys::unix::fd::FileDesc d = quor::std::sys::unix::fd::FileDesc::from_raw_fd(raw);
    EXPECT_EQ(d.get_cloexec().unwrap(), false);
    EXPECT_TRUE(d.set_cloexec().is_ok());
    EXPECT_EQ(d.get_cloexec().unwrap(), true);
    EXPECT_TRUE(d.set_nonblocking(true).is_ok());
    EXPECT_TRUE((fcntl(raw, F_GETFL) & O_NONBLOCK) != 0);
    EXPECT_TRUE(d.set_nonblocking(false).is_ok());
    EXPECT_TRUE((fcntl(raw, F_GETFL) & O_NONBLOCK) == 0);
    quor::std::sys::unix::fd::FileDesc copy = d.duplicate().unwrap();
    EXPECT_TRUE(copy.as_raw_fd() >= 3 && copy.get_cloexec().unwrap());
    EXPECT_EQ(quor::format("{:?}"_f, d), quor::format("FileDesc(OwnedFd {{ fd: {} }})"_f, raw));
    // Errors are the errno of the call, not retried.
    int pipefd[2];
    // O_NONBLOCK makes the read of the empty pipe return at once with an error. On a blocking pipe
    // it would wait for ever, since the write comes later in this same thread.
    ASSERT_TRUE(pipe2(pipefd, O_CLOEXEC | O_NONBLOCK) == 0);
    quor::std::sys::unix::fd::FileDesc rd = quor::std::sys::unix::fd::FileDesc::from_raw_fd(pipefd[0]);
    quor::std::sys::unix::fd::FileDesc wr = quor::std::sys::unix::fd::FileDesc::from_raw_fd(pipefd[1]);
    u8 b[4];
    EXPECT_EQ(kind_of(rd.read(Slice<u8>(b))), ErrorKind::WouldBlock);
    EXPECT_EQ(wr.write("ab"_s.as_bytes()).unwrap(), 2u);
    // A read returns what is there, 2 bytes, and does not wait to fill the 4-byte buffer.
    EXPECT_EQ(rd.read(Slice<u8>(b)).unwrap(), 2u);
    // A pipe has no offsets, so a positional read is refused whether or not it holds data.
    EXPECT_EQ(kind_of(rd.read_at(Slice<u8>(b), 0)), ErrorKind::NotSeekable);
}

TEST(fs, files_are_streams) {
    namespace io = quor::std::io;
    TempDir t;
    fs::File out = fs::File::create(t / "s").unwrap();
    // This writes the 5 bytes "42-x\n". The two slices below add "ab" and "c", which makes the 8
    // bytes expected when the file is read back.
    EXPECT_TRUE(io::write(out, "{}-{}\n"_f, 42, "x"_s).is_ok());
    const u8 a[] = {'a', 'b'}, b[] = {'c'};
    io::IoSlice parts[] = {io::IoSlice(Bytes(a, 2)), io::IoSlice(Bytes(b, 1))};
    EXPECT_EQ(out.write_vectored(Slice<const io::IoSlice>(parts, 2)).unwrap(), 3u);
    EXPECT_TRUE(out.is_write_vectored());
    // A second open has its own offset, so reading starts at 0 while out stands at the end.
    fs::File in = fs::File::open(t / "s").unwrap();
    // Reading through the base class reference checks that File works where only a stream is
    // expected. The same holds for the Seek reference below.
    io::Read& r = in;
    Vec<u8> all;
    EXPECT_EQ(r.read_to_end(all).unwrap(), 8u);
    EXPECT_EQ(all.as_slice(), "42-x\nabc"_s.as_bytes());
    io::Seek& sk = in;
    EXPECT_EQ(sk.seek(io::SeekFrom::Start(3)).unwrap(), 3u);
    u8 x[2], y[3];
    io::IoSliceMut bufs[] = {io::IoSliceMut(Slice<u8>(x)), io::IoSliceMut(Slice<u8>(y))};
    // From offset 3 the remaining bytes are "x\nabc". The first buffer takes "x\n" and the second
    // "abc", so one call returns 2 + 3 = 5.
    EXPECT_EQ(in.read_vectored(Slice<io::IoSliceMut>(bufs, 2)).unwrap(), 5u);
    EXPECT_EQ(Bytes(y, 3), "abc"_s.as_bytes());
    // io::copy between two files, and a whole copy into memory.
    in.rewind().unwrap();
    fs::File dst = fs::File::create(t / "d").unwrap();
    // The copy starts at the current offset, which the read above left at the end, so without the
    // rewind it would copy nothing.
    EXPECT_EQ(io::copy(in, dst).unwrap(), 8u);
    EXPECT_EQ(fs::read_to_string(t / "d").unwrap(), "42-x\nabc"_s);
    // A const File reads and seeks too.
    const fs::File& shared = in;
    // shared is the same object as in, whose offset the copy has moved to the end, so it has to go
    // back to the start before the text can be read again.
    shared.rewind().unwrap();
    String text;
    EXPECT_EQ(shared.read_to_string(text).unwrap(), 8u);
    EXPECT_EQ(text, "42-x\nabc"_s);
}

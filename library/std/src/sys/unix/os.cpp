// errno and strerror_r; the environment under ENV_LOCK; the current
// directory and the well-known locations; ':'-separated path lists.
#include <quor/std/sys/unix/os.hpp>

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <quor/core/slice/memchr.hpp>
#include <quor/core/str/lossy.hpp>
#include <quor/std/sys/unix/fs.hpp>
#include <quor/std/sys/unix/locks/futex_rwlock.hpp>
#include <quor/std/sys/unix/mod.hpp>

namespace quor::std::sys::unix::os {

i32 errno_() { return errno; }

String error_string(i32 code) {
    char buf[TMPBUF_SZ] = {};
    // musl's strerror_r is the XSI one: it returns an error number.
    if (strerror_r(code, buf, sizeof buf) < 0) core::panicking::panic("strerror_r failure");
    const usize len = __builtin_strlen(buf);
    String out = String::with_capacity(len);
    for (core::str::lossy::Utf8Chunk chunk : core::str::lossy::Utf8Chunks::new_(Bytes(reinterpret_cast<const u8*>(buf), len))) {
        out.push_str(chunk.valid());
        if (!chunk.invalid().is_empty()) out.push(U'\uFFFD');
    }
    return out;
}

// ---- the environment ---------------------------------------------------

namespace {
constinit locks::futex_rwlock::RwLock ENV_LOCK;

// This thread's hold on ENV_LOCK: how many of its guards are alive, and
// whether the first of them took the lock alone. Plain thread-local words,
// so a child made by fork inherits the hold its parent's thread had.
constinit thread_local u32 ENV_GUARDS = 0;
constinit thread_local bool ENV_WRITING = false;

bool read_locked_here() { return ENV_GUARDS != 0 && !ENV_WRITING; }

OsString copy_c_bytes(const char* s, usize len) {
    return OsString::from(OsStr::from_bytes(Bytes(reinterpret_cast<const u8*>(s), len)));
}
}  // namespace

EnvLockGuard env_read_lock() {
    if (ENV_GUARDS == 0) {
        ENV_LOCK.read();
        ENV_WRITING = false;
    }
    ++ENV_GUARDS;
    return EnvLockGuard();
}

EnvLockGuard env_write_lock() {
    if (ENV_GUARDS == 0) {
        ENV_LOCK.write();
        ENV_WRITING = true;
    }
    ++ENV_GUARDS;
    return EnvLockGuard();
}

void EnvLockGuard::release() {
    if (--ENV_GUARDS != 0) return;
    if (ENV_WRITING)
        ENV_LOCK.write_unlock();
    else
        ENV_LOCK.read_unlock();
}

Option<OsString> getenv(OsStr name) {
    auto r = run_with_cstr(name.as_bytes(), [](core::ffi::CStr k) -> io::Result<Option<OsString>> {
        auto guard = env_read_lock();
        const char* v = ::getenv(k.as_ptr());
        if (v == nullptr) return Ok(Option<OsString>(None));
        // Copied before the lock goes: a writer may free the value.
        return Ok(Some(copy_c_bytes(v, __builtin_strlen(v))));
    });
    if (r.is_err()) return None;
    return static_cast<decltype(r)&&>(r).unwrap_unchecked();
}

io::Result<Unit> setenv(OsStr name, OsStr value) {
    return run_with_cstr(name.as_bytes(), [&](core::ffi::CStr k) {
        return run_with_cstr(value.as_bytes(), [&](core::ffi::CStr v) -> io::Result<Unit> {
            if (read_locked_here()) return Err(io::Error::from_raw_os_error(EDEADLK));
            auto guard = env_write_lock();
            QUOR_TRY(cvt(::setenv(k.as_ptr(), v.as_ptr(), 1)));
            return Ok();
        });
    });
}

io::Result<Unit> unsetenv(OsStr name) {
    return run_with_cstr(name.as_bytes(), [](core::ffi::CStr k) -> io::Result<Unit> {
        if (read_locked_here()) return Err(io::Error::from_raw_os_error(EDEADLK));
        auto guard = env_write_lock();
        QUOR_TRY(cvt(::unsetenv(k.as_ptr())));
        return Ok();
    });
}

Env env() {
    auto guard = env_read_lock();
    Vec<Env::Item> items;
    if (environ != nullptr) {
        for (char* const* e = environ; *e != nullptr; ++e) {
            const char* entry = *e;
            const usize n = __builtin_strlen(entry);
            if (n == 0) continue;
            // The search starts at the second byte, so a leading '='
            // belongs to the name.
            Option<usize> eq = core::slice::memchr::memchr('=', Bytes(reinterpret_cast<const u8*>(entry) + 1, n - 1));
            if (eq.is_none()) continue;
            const usize name_len = *eq + 1;
            items.push(Env::Item(copy_c_bytes(entry, name_len), copy_c_bytes(entry + name_len + 1, n - name_len - 1)));
        }
    }
    return Env(static_cast<Vec<Env::Item>&&>(items));
}

// ---- directories and locations ----------------------------------------

io::Result<Unit> chdir(Path path) {
    return run_path_with_cstr(path, [](core::ffi::CStr p) -> io::Result<Unit> {
        QUOR_TRY(cvt(::chdir(p.as_ptr())));
        return Ok();
    });
}

Option<PathBuf> home_dir() {
    if (Option<OsString> home = getenv("HOME"); home.is_some())
        return Some(PathBuf::from(static_cast<OsString&&>(*home)));
    // The password database, once: a buffer the size the C library
    // suggests, and no retry if the entry does not fit.
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    const usize size = suggested < 0 ? 512 : usize(suggested);
    Vec<u8> buf = Vec<u8>::with_capacity(size);
    struct passwd record;
    struct passwd* result = nullptr;
    const int rc = getpwuid_r(getuid(), &record, reinterpret_cast<char*>(buf.as_mut_ptr()), buf.capacity(), &result);
    if (rc != 0 || result == nullptr) return None;
    return Some(PathBuf(OsString(copy_c_bytes(record.pw_dir, __builtin_strlen(record.pw_dir)))));
}

PathBuf temp_dir() {
    if (Option<OsString> dir = getenv("TMPDIR"); dir.is_some()) return PathBuf::from(static_cast<OsString&&>(*dir));
    return PathBuf("/tmp");
}

namespace {
constexpr io::SimpleMessage NO_PROC_SELF_EXE =
    io::SimpleMessage::new_(io::ErrorKind::Uncategorized, "no /proc/self/exe available. Is /proc mounted?");
}  // namespace

io::Result<PathBuf> current_exe() {
    auto r = fs::readlink("/proc/self/exe");
    if (r.is_err() && r.error().kind() == io::ErrorKind::NotFound)
        return Err(io::Error::from_static_message(NO_PROC_SELF_EXE));
    return r;
}

// ---- lists of paths ----------------------------------------------------

Option<PathBuf> SplitPaths::next() {
    if (finished_) return None;
    if (Option<usize> colon = core::slice::memchr::memchr(':', rest_); colon.is_some()) {
        const u8* p = rest_.as_ptr();
        const usize i = *colon;
        PathBuf piece = PathBuf(OsStr::from_bytes(Bytes(p, i)));
        rest_ = Bytes(p + i + 1, rest_.len() - i - 1);
        return Some(static_cast<PathBuf&&>(piece));
    }
    finished_ = true;
    return Some(PathBuf(OsStr::from_bytes(rest_)));
}

bool join_path_piece(OsString& out, OsStr piece, bool first) {
    if (core::slice::memchr::memchr(':', piece.as_bytes()).is_some()) return false;
    if (!first) out.push(":");
    out.push(piece);
    return true;
}

}  // namespace quor::std::sys::unix::os

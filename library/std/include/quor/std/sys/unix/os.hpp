// The process-wide state the C library keeps for us: errno and its texts,
// the environment (under one reader-writer lock), the current directory,
// and a few well-known locations.
#pragma once

#include <utility>

#include <quor/alloc/string.hpp>
#include <quor/core/char/methods.hpp>
#include <quor/core/detail/next_cursor.hpp>
#include <quor/std/ffi/os_str.hpp>
#include <quor/std/path.hpp>
#include <quor/std/sync/rwlock.hpp>

namespace quor::std::sys::unix::os {

using std::path::Path;
using std::path::PathBuf;

/// The calling thread's errno (named so because <errno.h> makes `errno` a macro).
QUOR_API i32 errno_();
/// The C library's message for `code` (strerror_r into a 128-byte buffer,
/// then lossy UTF-8). Allocates; panics "strerror_r failure" if the C
/// library reports a negative result.
QUOR_API String error_string(i32 code);

inline constexpr usize TMPBUF_SZ = 128;

// ---- the environment ---------------------------------------------------
//
// `environ` is shared with the C library, so every read and change the
// library makes goes through ENV_LOCK: lookups, snapshots and process
// spawning share it; setting and removing a variable take it alone. The
// lock has no poison flag. Code that calls getenv/setenv directly bypasses
// the lock; nothing can protect against that.
//
// A thread takes ENV_LOCK once, with its first guard, and gives it back
// with its last: a thread that holds it already, such as one that panics
// inside a read-locked section and reads its backtrace setting, must not
// queue behind a writer that waits for that very thread. What it holds
// keeps writers out (or is the write lock itself), so its further reads
// are sound.

/// One of this thread's holds on ENV_LOCK; the lock is released when the
/// thread's last guard goes. Move-only.
/// NOTE: a guard must be dropped by the thread that made it.
class [[nodiscard]] EnvLockGuard {
   public:
    EnvLockGuard(EnvLockGuard&& o) noexcept : live_(o.live_) { o.live_ = false; }
    EnvLockGuard(const EnvLockGuard&) = delete;
    EnvLockGuard& operator=(const EnvLockGuard&) = delete;
    EnvLockGuard& operator=(EnvLockGuard&&) = delete;
    ~EnvLockGuard() {
        if (live_) release();
    }

   private:
    friend EnvLockGuard env_read_lock();
    friend EnvLockGuard env_write_lock();
    EnvLockGuard() = default;
    QUOR_API static void release();
    bool live_ = true;
};

/// Shares ENV_LOCK until the guard is dropped (held, for instance, across
/// the creation of a child process so that `environ` stays still). Takes
/// nothing more, and never waits, when this thread holds the lock already.
QUOR_API EnvLockGuard env_read_lock();
/// Holds ENV_LOCK alone until the guard is dropped; takes nothing more when
/// this thread holds it alone already. A thread that holds it shared must
/// not call this: it would wait for itself forever (setenv and unsetenv
/// fail with EDEADLK instead).
QUOR_API EnvLockGuard env_write_lock();

/// A variable's value, copied under the read lock; None when it is unset
/// or when the name holds a zero byte (it cannot name a variable then).
QUOR_API Option<OsString> getenv(OsStr name);
/// setenv(name, value, 1) under the write lock. Fails with NUL_ERR for a
/// zero byte in either string, with EINVAL for an empty name or one that
/// holds '=', and with EDEADLK when this thread holds the read lock (the
/// change would wait for the thread itself).
QUOR_API io::Result<Unit> setenv(OsStr name, OsStr value);
/// unsetenv(name) under the write lock; the same errors as setenv.
QUOR_API io::Result<Unit> unsetenv(OsStr name);

/// A snapshot of the environment: (name, value) pairs copied under the
/// read lock, so later changes do not show in it.
class Env {
   public:
    using Item = ::std::pair<OsString, OsString>;
    explicit Env(Vec<Item> items) : items_(static_cast<Vec<Item>&&>(items)) {}
    Env(Env&&) noexcept = default;
    Env& operator=(Env&&) noexcept = default;

    Option<Item> next() {
        if (pos_ == items_.len()) return None;
        return Some(static_cast<Item&&>(items_.as_mut_ptr()[pos_++]));
    }
    usize len() const { return items_.len() - pos_; }
    core::char_::SizeHint size_hint() const { return {len(), Some(len())}; }
    /// The pairs not yet yielded.
    Slice<const Item> as_slice() const { return items_.as_slice().slice(pos_, items_.len()); }

   private:
    Vec<Item> items_;
    usize pos_ = 0;
};

/// Takes the snapshot. An entry without '=' after its first byte is
/// skipped; a leading '=' belongs to the name ("=C:=x" is "=C:" and "x").
QUOR_API Env env();

// ---- directories and locations ----------------------------------------

// The current directory itself is read by sys::unix::path::getcwd.
/// Changes the current directory; NUL_ERR for a path with a zero byte.
QUOR_API io::Result<Unit> chdir(Path path);
/// HOME if set (even empty), else the password database's entry for the
/// real user id (one getpwuid_r call, no retry); None when neither answers.
QUOR_API Option<PathBuf> home_dir();
/// TMPDIR if set (any bytes, even empty), else "/tmp".
QUOR_API PathBuf temp_dir();
/// The target of "/proc/self/exe"; without /proc, an Uncategorized error
/// "no /proc/self/exe available. Is /proc mounted?".
QUOR_API io::Result<PathBuf> current_exe();

// ---- lists of paths ----------------------------------------------------

/// The pieces of a ':'-separated list, each as an owned PathBuf. "" is
/// one empty path; "a::b:" is "a", "", "b", "". Borrows the bytes.
class SplitPaths {
   public:
    explicit SplitPaths(Bytes unparsed) : rest_(unparsed) {}

    QUOR_API Option<PathBuf> next();
    core::char_::SizeHint size_hint() const {
        if (finished_) return {0, Some(usize(0))};
        return {1, Some(rest_.len() + 1)};
    }
    core::detail::NextCursor<SplitPaths> begin() const { return core::detail::NextCursor<SplitPaths>(*this); }
    core::detail::NextEnd end() const { return {}; }

   private:
    Bytes rest_;
    bool finished_ = false;
};

inline SplitPaths split_paths(OsStr unparsed) { return SplitPaths(unparsed.as_bytes()); }

/// A piece to join held the separator ':'.
struct JoinPathsError {
    static constexpr Str description() { return "failed to join paths"; }
};

/// Appends `piece` to the list in `out`, after a ':' unless it is the
/// first; false (and `out` untouched) when the piece holds ':'.
QUOR_API bool join_path_piece(OsString& out, OsStr piece, bool first);

}  // namespace quor::std::sys::unix::os

namespace quor::core::fmt {
template <>
struct Debug<std::sys::unix::os::JoinPathsError> {
    static Result fmt(const std::sys::unix::os::JoinPathsError&, Formatter& f) { return f.write_str("JoinPathsError"); }
};
/// "path segment contains separator `:`".
template <>
struct Display<std::sys::unix::os::JoinPathsError> {
    static Result fmt(const std::sys::unix::os::JoinPathsError&, Formatter& f) {
        return f.write_str("path segment contains separator `:`");
    }
};
}  // namespace quor::core::fmt

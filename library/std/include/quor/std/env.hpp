// The process's environment, arguments, current directory and a few
// well-known locations.
//
//   Option<OsString> home = env::var_os("HOME");
//   auto lang = env::var("LANG");               // Result<String, VarError>
//   env::set_var("TZ", "UTC");
//   for (auto& [name, value] : env::vars()) ...
//   for (String& arg : env::args()) ...
//   PathBuf here = env::current_dir().unwrap();
//   for (PathBuf dir : env::split_paths(path_list)) ...
//
// The environment is shared with the C library. Every lookup, snapshot and
// change made through this module goes through one process-wide
// reader-writer lock; code that calls getenv/setenv/unsetenv directly
// bypasses it, and the library cannot protect against that.
#pragma once

#include <initializer_list>
#include <utility>

#include <quor/std/sys/unix/args.hpp>
#include <quor/std/sys/unix/os.hpp>

namespace quor::std::env {

using std::path::Path;
using std::path::PathBuf;

namespace detail {
/// Range-for over an owning iterator: steps the iterator itself (it holds
/// owned copies, so it is not copied).
template <class I>
class OwningCursor {
   public:
    using Item = typename decltype(::std::declval<I&>().next())::value_type;
    explicit OwningCursor(I* it) : it_(it), cur_(it->next()) {}
    Item& operator*() { return *cur_; }
    Item* operator->() { return &*cur_; }
    OwningCursor& operator++() {
        cur_ = it_->next();
        return *this;
    }
    bool operator==(core::detail::NextEnd) const { return cur_.is_none(); }

   private:
    I* it_;
    Option<Item> cur_;
};
}  // namespace detail

// ---- variables ---------------------------------------------------------

/// Why `var` gave no text: the variable is unset, or its value (handed
/// back) is not UTF-8.
class VarError {
   public:
    static VarError NotPresent() { return VarError(None); }
    static VarError NotUnicode(OsString value) { return VarError(Some(static_cast<OsString&&>(value))); }
    VarError(VarError&&) noexcept = default;
    VarError& operator=(VarError&&) noexcept = default;
    VarError clone() const { return is_not_present() ? NotPresent() : NotUnicode(value_->clone()); }

    bool is_not_present() const { return value_.is_none(); }
    /// The value that is not UTF-8, if that was the failure.
    const OsString* not_unicode() const { return value_.is_some() ? &*value_ : nullptr; }
    Str description() const {
        if (is_not_present()) return "environment variable not found";
        return "environment variable was not valid unicode";
    }
    friend bool operator==(const VarError& a, const VarError& b) {
        if (a.is_not_present() || b.is_not_present()) return a.is_not_present() == b.is_not_present();
        return *a.value_ == *b.value_;
    }

   private:
    explicit VarError(Option<OsString> v) : value_(static_cast<Option<OsString>&&>(v)) {}
    Option<OsString> value_;
};

/// The value of `key`, copied; None when it is unset or `key` holds a zero
/// byte (no variable can have such a name).
QUOR_API Option<OsString> _var_os(OsStr key);
inline Option<OsString> var_os(OsStr key) { return _var_os(key); }
/// The value of `key` as text: NotPresent when unset, NotUnicode (with the
/// bytes) when it is not UTF-8.
QUOR_API Result<String, VarError> _var(OsStr key);
inline Result<String, VarError> var(OsStr key) { return _var(key); }

/// Sets `key` to `value` for this process and the children it spawns
/// afterwards. Panics "failed to set environment variable `{key:?}` to
/// `{value:?}`: {error}" when either holds a zero byte or the C library
/// refuses (an empty name, a name holding '=').
QUOR_API void _set_var(OsStr key, OsStr value, const Location& loc = Location::caller());
inline void set_var(OsStr key, OsStr value, const Location& loc = Location::caller()) { _set_var(key, value, loc); }
/// Removes `key`. Panics "failed to remove environment variable
/// `{key:?}`: {error}" on the same failures.
QUOR_API void _remove_var(OsStr key, const Location& loc = Location::caller());
inline void remove_var(OsStr key, const Location& loc = Location::caller()) { _remove_var(key, loc); }

/// The (name, value) pairs of the environment as it was when the iterator
/// was made.
class VarsOs {
   public:
    using Item = ::std::pair<OsString, OsString>;
    explicit VarsOs(sys::unix::os::Env inner) : inner(static_cast<sys::unix::os::Env&&>(inner)) {}
    Option<Item> next() { return inner.next(); }
    usize len() const { return inner.len(); }
    core::char_::SizeHint size_hint() const { return inner.size_hint(); }
    detail::OwningCursor<VarsOs> begin() { return detail::OwningCursor<VarsOs>(this); }
    core::detail::NextEnd end() { return {}; }

    sys::unix::os::Env inner;
};

/// The same pairs as text. next() panics "called `Result::unwrap()` on an
/// `Err` value: {bytes:?}" on the first name or value that is not UTF-8.
class Vars {
   public:
    using Item = ::std::pair<String, String>;
    explicit Vars(VarsOs inner) : inner(static_cast<VarsOs&&>(inner)) {}
    QUOR_API Option<Item> next(const Location& loc = Location::caller());
    core::char_::SizeHint size_hint() const { return inner.size_hint(); }
    detail::OwningCursor<Vars> begin() { return detail::OwningCursor<Vars>(this); }
    core::detail::NextEnd end() { return {}; }

    VarsOs inner;
};

/// A snapshot of the environment (copied under the read lock).
inline VarsOs vars_os() { return VarsOs(sys::unix::os::env()); }
inline Vars vars() { return Vars(vars_os()); }

// ---- arguments ---------------------------------------------------------

/// The program's arguments as byte strings, the program name first.
class ArgsOs {
   public:
    explicit ArgsOs(sys::unix::args::Args inner) : inner(static_cast<sys::unix::args::Args&&>(inner)) {}
    Option<OsString> next() { return inner.next(); }
    Option<OsString> next_back() { return inner.next_back(); }
    usize len() const { return inner.len(); }
    bool is_empty() const { return inner.is_empty(); }
    core::char_::SizeHint size_hint() const { return inner.size_hint(); }
    detail::OwningCursor<ArgsOs> begin() { return detail::OwningCursor<ArgsOs>(this); }
    core::detail::NextEnd end() { return {}; }

    sys::unix::args::Args inner;
};

/// The arguments as text. next() and next_back() panic "called
/// `Result::unwrap()` on an `Err` value: {bytes:?}" when the argument they
/// reach is not UTF-8; the others stay readable from the other end.
class Args {
   public:
    explicit Args(ArgsOs inner) : inner(static_cast<ArgsOs&&>(inner)) {}
    QUOR_API Option<String> next(const Location& loc = Location::caller());
    QUOR_API Option<String> next_back(const Location& loc = Location::caller());
    usize len() const { return inner.len(); }
    bool is_empty() const { return inner.is_empty(); }
    core::char_::SizeHint size_hint() const { return inner.size_hint(); }
    detail::OwningCursor<Args> begin() { return detail::OwningCursor<Args>(this); }
    core::detail::NextEnd end() { return {}; }

    ArgsOs inner;
};

/// A copy of the arguments start-up saved (none if the program did not
/// start through the library's start-up). Allocates.
inline ArgsOs args_os() { return ArgsOs(sys::unix::args::args()); }
inline Args args() { return Args(args_os()); }

// ---- directories and locations ----------------------------------------

/// The current working directory.
QUOR_API io::Result<PathBuf> current_dir();
/// Changes the current working directory of the whole process.
QUOR_API io::Result<Unit> set_current_dir(Path path);
/// HOME if set (even to ""), else the password database's home for the
/// real user; None when neither answers.
inline Option<PathBuf> home_dir() { return sys::unix::os::home_dir(); }
/// TMPDIR if set (any bytes, even ""), else "/tmp". The directory is not
/// checked.
inline PathBuf temp_dir() { return sys::unix::os::temp_dir(); }
/// The path of the running program, from "/proc/self/exe".
inline io::Result<PathBuf> current_exe() { return sys::unix::os::current_exe(); }

// ---- lists of paths ----------------------------------------------------

/// The directories of a ':'-separated list such as PATH, each an owned
/// PathBuf; empty pieces are kept as empty paths. Borrows `unparsed`.
class SplitPaths {
   public:
    explicit SplitPaths(sys::unix::os::SplitPaths inner) : inner(inner) {}
    Option<PathBuf> next() { return inner.next(); }
    core::char_::SizeHint size_hint() const { return inner.size_hint(); }
    core::detail::NextCursor<SplitPaths> begin() const { return core::detail::NextCursor<SplitPaths>(*this); }
    core::detail::NextEnd end() const { return {}; }

    sys::unix::os::SplitPaths inner;
};
inline SplitPaths split_paths(OsStr unparsed) { return SplitPaths(sys::unix::os::split_paths(unparsed)); }

/// A piece given to join_paths held ':'.
struct JoinPathsError {
    sys::unix::os::JoinPathsError inner;
    Str description() const { return inner.description(); }
};

/// The pieces joined with ':' (PATH's form). Takes anything iterable whose
/// items convert to a Path; fails when a piece holds ':'.
template <class R>
Result<OsString, JoinPathsError> join_paths(R&& paths) {
    OsString out;
    bool first = true;
    for (auto&& piece : paths) {
        if (!sys::unix::os::join_path_piece(out, Path(piece).as_os_str(), first)) return Err(JoinPathsError{});
        first = false;
    }
    return Ok(static_cast<OsString&&>(out));
}
inline Result<OsString, JoinPathsError> join_paths(::std::initializer_list<Path> paths) {
    return join_paths<::std::initializer_list<Path>&>(paths);
}

}  // namespace quor::std::env

namespace quor::core::fmt {
/// "environment variable not found", or "environment variable was not
/// valid unicode: " and the bytes in debug form.
template <>
struct Display<std::env::VarError> {
    QUOR_API static Result fmt(const std::env::VarError& e, Formatter& f);
};
/// "NotPresent" or "NotUnicode(\"...\")".
template <>
struct Debug<std::env::VarError> {
    QUOR_API static Result fmt(const std::env::VarError& e, Formatter& f);
};
template <>
struct Display<std::env::JoinPathsError> {
    static Result fmt(const std::env::JoinPathsError& e, Formatter& f) {
        return Display<std::sys::unix::os::JoinPathsError>::fmt(e.inner, f);
    }
};
/// "JoinPathsError { inner: JoinPathsError }".
template <>
struct Debug<std::env::JoinPathsError> {
    static Result fmt(const std::env::JoinPathsError& e, Formatter& f) {
        return f.debug_struct_field1_finish("JoinPathsError", "inner", ArgumentV1::debug(e.inner));
    }
};
/// "Args { inner: [\"prog\", \"-v\"] }": the arguments not yet yielded.
template <>
struct Debug<std::env::ArgsOs> {
    QUOR_API static Result fmt(const std::env::ArgsOs& a, Formatter& f);
};
template <>
struct Debug<std::env::Args> {
    QUOR_API static Result fmt(const std::env::Args& a, Formatter& f);
};
/// "VarsOs { inner: [(\"A\", \"b\"), ...] }": the pairs not yet yielded.
template <>
struct Debug<std::env::VarsOs> {
    QUOR_API static Result fmt(const std::env::VarsOs& v, Formatter& f);
};
template <>
struct Debug<std::env::Vars> {
    QUOR_API static Result fmt(const std::env::Vars& v, Formatter& f);
};
}  // namespace quor::core::fmt

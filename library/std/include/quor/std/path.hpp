// Path and PathBuf: file names as byte strings, parsed into components on
// demand with the Unix rules.
//
//   PathBuf p = "/usr/lib";
//   p.push("quor/libquor.so");                      // "/usr/lib/quor/libquor.so"
//   Path name = p.file_name().unwrap();            // "libquor.so"
//   for (Component c : p.components()) ...         // RootDir, Normal("usr"), ...
//   for (OsStr part : p) ...                        // "/", "usr", "lib", ...
//   println("{}"_f, p.display());                   // lossy UTF-8
//
// A path is any bytes; the only separator is '/'. Repeated separators and
// interior "." components are ignored by the parser, a leading "." is kept
// as CurDir, ".." is never resolved. Equality, ordering and hashing are by
// components, so "a//b/" == "a/b". Parsing never allocates or fails.
// Functions of this library that take a path accept a string literal, a
// Str, a String, an OsStr, a Path or a PathBuf (all convert to Path).
// NOTE: a Path borrows, like Str: one made from a temporary PathBuf or
// String is valid only until the end of that full expression (passing
// `dir.join("x")` to a function is fine; keeping it in a Path is not).
#pragma once

#include <quor/core/detail/next_cursor.hpp>
#include <quor/std/ffi/os_str.hpp>
#include <quor/std/io/error.hpp>

namespace quor::std::path {

class Path;
class PathBuf;

/// The prefix kinds of other platforms; never produced here.
struct Prefix {
    enum class Kind : u8 { Verbatim, VerbatimUNC, VerbatimDisk, DeviceNS, UNC, Disk };
    Kind kind;
    OsStr a, b;  // the names a prefix kind carries
    u8 disk = 0;
    /// Bytes the prefix spans.
    QUOR_API usize len() const;
    bool is_verbatim() const { return kind <= Kind::VerbatimDisk; }
    bool has_implicit_root() const { return kind != Kind::Disk; }
    friend bool operator==(const Prefix&, const Prefix&) = default;
};
struct PrefixComponent {
    OsStr raw;
    Prefix parsed;
    friend bool operator==(const PrefixComponent& a, const PrefixComponent& b) { return a.parsed == b.parsed; }
};

/// One component of a path. Ordered by kind (Prefix < RootDir < CurDir <
/// ParentDir < Normal), then Normal names byte-wise.
class Component {
   public:
    enum class Kind : u8 { Prefix, RootDir, CurDir, ParentDir, Normal };

    static Component RootDir() { return Component(Kind::RootDir, OsStr("/")); }
    static Component CurDir() { return Component(Kind::CurDir, OsStr(".")); }
    static Component ParentDir() { return Component(Kind::ParentDir, OsStr("..")); }
    static constexpr Component Normal(OsStr name) { return Component(Kind::Normal, name); }
    /// Never produced on this platform; only the prefix's bytes are kept.
    static constexpr Component Prefix(PrefixComponent p) { return Component(Kind::Prefix, p.raw); }

    constexpr Kind kind() const { return kind_; }
    constexpr bool is_normal() const { return kind_ == Kind::Normal; }
    /// "/", ".", "..", the name, or the prefix's bytes.
    constexpr OsStr as_os_str() const { return text_; }
    Path as_path() const;
    /// The name of a Normal component.
    Option<OsStr> normal() const {
        if (kind_ == Kind::Normal) return text_;
        return {};
    }

    friend bool operator==(const Component& a, const Component& b) { return a.kind_ == b.kind_ && a.text_ == b.text_; }
    friend ::std::strong_ordering operator<=>(const Component& a, const Component& b) {
        if (a.kind_ != b.kind_) return a.kind_ <=> b.kind_;
        return a.text_ <=> b.text_;
    }

   private:
    constexpr Component(Kind k, OsStr t) : kind_(k), text_(t) {}
    Kind kind_;
    OsStr text_;
};

/// Where a Components iterator stands at one end.
enum class State : u8 { Prefix = 0, StartDir = 1, Body = 2, Done = 3 };

/// The components of a path, from either end; each is produced once even
/// when both ends are used. A small copyable value.
class Components {
   public:
    constexpr explicit Components(Bytes path)
        : ptr_(path.as_ptr()), len_(path.len()), has_physical_root_(!path.is_empty() && path.as_ptr()[0] == '/') {}

    QUOR_API Option<Component> next();
    QUOR_API Option<Component> next_back();
    /// What remains, as a path, with empty components trimmed at the ends
    /// that are in the middle of the body.
    QUOR_API Path as_path() const;
    constexpr bool has_root() const { return has_physical_root_; }
    constexpr Bytes remaining() const { return Bytes(ptr_, len_); }
    constexpr State front() const { return front_; }
    constexpr State back() const { return back_; }
    /// The same components from the back.
    core::detail::Rev<Components> rev() const { return core::detail::Rev<Components>(*this); }

    core::detail::NextCursor<Components> begin() const { return core::detail::NextCursor<Components>(*this); }
    core::detail::NextEnd end() const { return {}; }

    friend QUOR_API bool operator==(const Components& a, const Components& b);
    friend QUOR_API ::std::strong_ordering operator<=>(const Components& a, const Components& b);

   private:
    friend QUOR_API ::std::strong_ordering compare_components(Components left, Components right);
    bool finished() const { return front_ == State::Done || back_ == State::Done || front_ > back_; }
    bool include_cur_dir() const;
    usize len_before_body() const;
    struct Parsed {
        usize size;
        Option<Component> comp;
    };
    Parsed parse_next_component() const;
    Parsed parse_next_component_back() const;
    void trim_left();
    void trim_right();

    const u8* ptr_;
    usize len_;
    bool has_physical_root_;
    State front_ = State::Prefix;
    State back_ = State::Body;
};

/// Orders two component sequences (the ordering of paths): a byte scan
/// over the shared head, then component by component.
QUOR_API ::std::strong_ordering compare_components(Components left, Components right);

/// The component strings of a path.
class Iter {
   public:
    constexpr explicit Iter(Components c) : inner_(c) {}
    Option<OsStr> next() { return inner_.next().map([](Component c) { return c.as_os_str(); }); }
    Option<OsStr> next_back() { return inner_.next_back().map([](Component c) { return c.as_os_str(); }); }
    Path as_path() const;
    const Components& components() const { return inner_; }
    core::detail::NextCursor<Iter> begin() const { return core::detail::NextCursor<Iter>(*this); }
    core::detail::NextEnd end() const { return {}; }

   private:
    Components inner_;
};

/// A path, then its parent, its parent's parent, ... up to the last one.
class Ancestors;

/// The text form of a path for people (lossy UTF-8).
class Display;

/// The error of strip_prefix: the base is not a prefix of the path.
struct StripPrefixError {
    static constexpr Str description() { return "prefix not found"; }
    friend constexpr bool operator==(StripPrefixError, StripPrefixError) { return true; }
};

/// True when `c` is the separator '/'.
constexpr bool is_separator(Char c) { return c == U'/'; }
inline constexpr Char MAIN_SEPARATOR = U'/';
inline constexpr Str MAIN_SEPARATOR_STR = "/";

/// A borrowed path: a view of bytes, valid while they are (a Path taken
/// from a PathBuf until the buffer is edited).
class Path {
   public:
    constexpr Path() = default;
    /// A C string's bytes: a literal, argv[i], a name in a buffer.
    Path(const char* c_string) : inner_(c_string) {}
    Path(Str s) : inner_(s) {}
    Path(const String& s) : inner_(s) {}
    constexpr Path(OsStr s) : inner_(s) {}
    Path(const OsString& s) : inner_(s.as_os_str()) {}
    Path(const PathBuf& p);
    static constexpr Path new_(OsStr s) { return Path(s); }
    /// Any bytes (the Unix extension OsStrExt).
    static constexpr Path from_bytes(Bytes b) { return Path(OsStr::from_bytes(b)); }

    constexpr OsStr as_os_str() const { return inner_; }
    constexpr Bytes as_bytes() const { return inner_.as_bytes(); }
    constexpr bool is_empty() const { return inner_.is_empty(); }
    Option<Str> to_str() const { return inner_.to_str(); }
    Cow<Str> to_string_lossy() const { return inner_.to_string_lossy(); }
    PathBuf to_path_buf() const;

    /// True when the path starts with '/' (the empty path is relative).
    constexpr bool is_absolute() const { return !is_empty() && as_bytes().as_ptr()[0] == '/'; }
    constexpr bool is_relative() const { return !is_absolute(); }
    constexpr bool has_root() const { return is_absolute(); }

    constexpr Components components() const { return Components(as_bytes()); }
    constexpr Iter iter() const { return Iter(components()); }
    core::detail::NextCursor<Iter> begin() const { return iter().begin(); }
    core::detail::NextEnd end() const { return {}; }
    Ancestors ancestors() const;
    Display display() const;

    /// The path without its last component; None for "/" and "".
    QUOR_API Option<Path> parent() const;
    /// The last component when it is a Normal name.
    QUOR_API Option<OsStr> file_name() const;
    /// The file name without its extension (the last-dot rule).
    QUOR_API Option<OsStr> file_stem() const;
    /// The file name up to its first dot (a leading dot does not count).
    QUOR_API Option<OsStr> file_prefix() const;
    /// What follows the last dot of the file name, if it is not the first byte.
    QUOR_API Option<OsStr> extension() const;

    bool starts_with(Path base) const { return _starts_with(base); }
    bool ends_with(Path child) const { return _ends_with(child); }
    Result<Path, StripPrefixError> strip_prefix(Path base) const { return _strip_prefix(base); }
    PathBuf join(Path p) const;
    PathBuf with_file_name(OsStr name) const;
    PathBuf with_extension(OsStr ext) const;

    QUOR_API bool _starts_with(Path base) const;
    QUOR_API bool _ends_with(Path child) const;
    QUOR_API Result<Path, StripPrefixError> _strip_prefix(Path base) const;

    /// Metadata queries (following links, except is_symlink); an error
    /// answers false.
    QUOR_API bool is_file() const;
    QUOR_API bool is_dir() const;
    QUOR_API bool is_symlink() const;
    QUOR_API bool exists() const;
    /// true, false for NotFound, or the error.
    QUOR_API io::Result<bool> try_exists() const;

    /// Component equality, compared from the back.
    friend QUOR_API bool operator==(const Path& a, const Path& b);
    friend ::std::strong_ordering operator<=>(const Path& a, const Path& b) {
        return compare_components(a.components(), b.components());
    }
    /// Feeds the components to `h` (anything with write(Bytes)), so that
    /// equal paths hash alike: each component's length, then its bytes.
    template <class H>
    void hash(H& h) const {
        for (Component c : components()) {
            Bytes b = c.as_os_str().as_bytes();
            u64 n = b.len();
            u8 len[8];
            __builtin_memcpy(len, &n, 8);
            h.write(Bytes(len, 8));
            h.write(b);
        }
    }

   private:
    OsStr inner_;
};

/// An owned, growable path.
class PathBuf {
   public:
    PathBuf() = default;
    static PathBuf new_() { return PathBuf(); }
    static PathBuf with_capacity(usize n) { return PathBuf(OsString::with_capacity(n)); }
    PathBuf(const char* c_string) : inner_(OsStr(c_string)) {}
    PathBuf(Str s) : inner_(OsStr(s)) {}
    PathBuf(Path p) : inner_(p.as_os_str()) {}
    PathBuf(OsStr s) : inner_(s) {}
    explicit PathBuf(OsString s) : inner_(static_cast<OsString&&>(s)) {}
    static PathBuf from(OsString s) { return PathBuf(static_cast<OsString&&>(s)); }
    static PathBuf from(String s) { return PathBuf(OsString::from(static_cast<String&&>(s))); }
    static PathBuf from_vec(Vec<u8> v) { return PathBuf(OsString::from_vec(static_cast<Vec<u8>&&>(v))); }

    PathBuf(const PathBuf&) = delete;
    PathBuf& operator=(const PathBuf&) = delete;
    PathBuf(PathBuf&&) noexcept = default;
    PathBuf& operator=(PathBuf&&) noexcept = default;
    PathBuf clone() const { return PathBuf(as_path()); }

    Path as_path() const { return Path(inner_.as_os_str()); }
    OsStr as_os_str() const { return inner_.as_os_str(); }
    Bytes as_bytes() const { return inner_.as_bytes(); }
    OsString into_os_string() && { return static_cast<OsString&&>(inner_); }
    const OsString& as_mut_os_string() const { return inner_; }

    // Every query of Path, on the buffer's current contents.
    bool is_empty() const { return inner_.is_empty(); }
    Option<Str> to_str() const { return as_path().to_str(); }
    Cow<Str> to_string_lossy() const { return as_path().to_string_lossy(); }
    bool is_absolute() const { return as_path().is_absolute(); }
    bool is_relative() const { return as_path().is_relative(); }
    bool has_root() const { return as_path().has_root(); }
    Components components() const { return as_path().components(); }
    Iter iter() const { return as_path().iter(); }
    core::detail::NextCursor<Iter> begin() const { return iter().begin(); }
    core::detail::NextEnd end() const { return {}; }
    Ancestors ancestors() const;
    Display display() const;
    Option<Path> parent() const { return as_path().parent(); }
    Option<OsStr> file_name() const { return as_path().file_name(); }
    Option<OsStr> file_stem() const { return as_path().file_stem(); }
    Option<OsStr> file_prefix() const { return as_path().file_prefix(); }
    Option<OsStr> extension() const { return as_path().extension(); }
    bool starts_with(Path base) const { return as_path().starts_with(base); }
    bool ends_with(Path child) const { return as_path().ends_with(child); }
    Result<Path, StripPrefixError> strip_prefix(Path base) const { return as_path().strip_prefix(base); }
    PathBuf join(Path p) const { return as_path().join(p); }
    PathBuf with_file_name(OsStr n) const { return as_path().with_file_name(n); }
    PathBuf with_extension(OsStr e) const { return as_path().with_extension(e); }
    bool is_file() const { return as_path().is_file(); }
    bool is_dir() const { return as_path().is_dir(); }
    bool is_symlink() const { return as_path().is_symlink(); }
    bool exists() const { return as_path().exists(); }
    io::Result<bool> try_exists() const { return as_path().try_exists(); }

    /// Appends `p` after a '/' (added unless the buffer is empty or ends
    /// with one); an absolute `p` replaces the whole path.
    void push(Path p) { _push(p); }
    /// Truncates to parent(); false (and nothing changes) without one.
    QUOR_API bool pop();
    /// Replaces the file name (pops it first if there is one), then pushes `n`.
    void set_file_name(OsStr n) { _set_file_name(n); }
    /// Replaces the extension (an empty one removes it); false when there
    /// is no file stem.
    bool set_extension(OsStr e) { return _set_extension(e); }
    QUOR_API void _push(Path p);
    QUOR_API void _set_file_name(OsStr n);
    QUOR_API bool _set_extension(OsStr e);

    usize capacity() const { return inner_.capacity(); }
    void reserve(usize n) { inner_.reserve(n); }
    void reserve_exact(usize n) { inner_.reserve_exact(n); }
    void shrink_to_fit() { inner_.shrink_to_fit(); }
    void clear() { inner_.clear(); }

    friend bool operator==(const PathBuf& a, const PathBuf& b) { return a.as_path() == b.as_path(); }
    friend bool operator==(const PathBuf& a, const Path& b) { return a.as_path() == b; }
    friend ::std::strong_ordering operator<=>(const PathBuf& a, const PathBuf& b) { return a.as_path() <=> b.as_path(); }
    friend ::std::strong_ordering operator<=>(const PathBuf& a, const Path& b) { return a.as_path() <=> b; }
    template <class H>
    void hash(H& h) const {
        as_path().hash(h);
    }

   private:
    OsString inner_;
};

inline Path::Path(const PathBuf& p) : inner_(p.as_os_str()) {}
inline PathBuf Path::to_path_buf() const { return PathBuf(*this); }
inline PathBuf Path::join(Path p) const {
    PathBuf b(*this);
    b._push(p);
    return b;
}
inline PathBuf Path::with_file_name(OsStr name) const {
    PathBuf b(*this);
    b._set_file_name(name);
    return b;
}
inline PathBuf Path::with_extension(OsStr ext) const {
    PathBuf b(*this);
    b._set_extension(ext);
    return b;
}
inline Path Component::as_path() const { return Path(text_); }
inline Path Iter::as_path() const { return inner_.as_path(); }

class Ancestors {
   public:
    constexpr explicit Ancestors(Path p) : next_(p) {}
    Option<Path> next() {
        Option<Path> cur = next_;
        if (cur.is_some()) next_ = cur->parent();
        return cur;
    }
    const Option<Path>& peek() const { return next_; }
    core::detail::NextCursor<Ancestors> begin() const { return core::detail::NextCursor<Ancestors>(*this); }
    core::detail::NextEnd end() const { return {}; }

   private:
    Option<Path> next_;
};
inline Ancestors Path::ancestors() const { return Ancestors(*this); }
inline Ancestors PathBuf::ancestors() const { return as_path().ancestors(); }

class Display {
   public:
    constexpr explicit Display(Path p) : path_(p) {}
    constexpr Path path() const { return path_; }

   private:
    Path path_;
};
inline Display Path::display() const { return Display(*this); }
inline Display PathBuf::display() const { return as_path().display(); }

/// The path made absolute against the current directory, without touching
/// the file system otherwise: a leading "." is dropped, ".." is kept, a
/// leading "//" (but not "///") is kept. An empty path is refused with
/// InvalidInput "cannot make an empty path absolute".
QUOR_API io::Result<PathBuf> absolute(Path path);

}  // namespace quor::std::path

namespace quor {
using std::path::Path;
using std::path::PathBuf;
}  // namespace quor

namespace quor::core::fmt {
template <>
struct Display<std::path::Display> {
    static Result fmt(const std::path::Display& d, Formatter& f) {
        return std::ffi::display_lossy(d.path().as_bytes(), f);
    }
};
template <>
struct Debug<std::path::Path> {
    static Result fmt(const std::path::Path& p, Formatter& f) { return Debug<std::ffi::OsStr>::fmt(p.as_os_str(), f); }
};
template <>
struct Debug<std::path::PathBuf> {
    static Result fmt(const std::path::PathBuf& p, Formatter& f) {
        return Debug<std::ffi::OsStr>::fmt(p.as_os_str(), f);
    }
};
template <>
struct Debug<std::path::Display> {
    static Result fmt(const std::path::Display& d, Formatter& f) { return Debug<std::path::Path>::fmt(d.path(), f); }
};
template <>
struct Debug<std::path::Prefix> {
    QUOR_API static Result fmt(const std::path::Prefix& p, Formatter& f);
};
template <>
struct Debug<std::path::PrefixComponent> {
    QUOR_API static Result fmt(const std::path::PrefixComponent& p, Formatter& f);
};
/// "RootDir", "CurDir", "ParentDir", "Normal(\"name\")", "Prefix(..)".
template <>
struct Debug<std::path::Component> {
    QUOR_API static Result fmt(const std::path::Component& c, Formatter& f);
};
template <>
struct Debug<std::path::State> {
    QUOR_API static Result fmt(const std::path::State& s, Formatter& f);
};
/// "Components([RootDir, Normal(\"a\")])": the components not yet taken.
template <>
struct Debug<std::path::Components> {
    QUOR_API static Result fmt(const std::path::Components& c, Formatter& f);
};
template <>
struct Debug<std::path::Iter> {
    QUOR_API static Result fmt(const std::path::Iter& i, Formatter& f);
};
template <>
struct Debug<std::path::Ancestors> {
    QUOR_API static Result fmt(const std::path::Ancestors& a, Formatter& f);
};
template <>
struct Debug<std::path::StripPrefixError> {
    static Result fmt(const std::path::StripPrefixError&, Formatter& f) { return f.write_str("StripPrefixError(())"); }
};
template <>
struct Display<std::path::StripPrefixError> {
    static Result fmt(const std::path::StripPrefixError&, Formatter& f) { return f.pad("prefix not found"); }
};
}  // namespace quor::core::fmt

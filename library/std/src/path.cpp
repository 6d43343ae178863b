// The component parser of paths and everything built on it: queries,
// editing, comparison and the debug forms.
#include <quor/std/path.hpp>

#include <quor/std/fs.hpp>
#include <quor/std/sys/unix/path.hpp>

namespace quor::std::path {

namespace {

// Splits a path into components without copying, by narrowing a pointer and a length from either
// end. Each end has its own state, so forward and backward steps can be mixed on one Components
// value, and as_path() turns what is left back into a path. The queries, the prefix and suffix
// tests, equality and ordering step through components rather than raw bytes, so "a//b/" equals
// "a/b". The PathBuf edits ask those queries where to cut, then change the byte vector in place.
// Debug forms for these types close the code.
constexpr u8 SEP = '/';

// The n == 0 test comes first so that memcmp is never handed the pointer of an empty range, which
// may be null.
bool bytes_eq(const u8* a, const u8* b, usize n) { return n == 0 || __builtin_memcmp(a, b, n) == 0; }

// One component's byte range: "." and "" are nothing, ".." is ParentDir.
Option<Component> classify(const u8* p, usize n) {
    // An empty range comes from a doubled or trailing separator. Callers still consume its bytes,
    // but yield nothing for it.
    if (n == 0) return {};
    if (n == 1 && p[0] == '.') return {};
    // ".." stays a component of its own and is not folded into the name before it: "a/.." parses
    // as "a" and then ParentDir.
    if (n == 2 && p[0] == '.' && p[1] == '.') return Component::ParentDir();
    return Component::Normal(OsStr::from_bytes(Bytes(p, n)));
}

// Last separator in [0, n), or n when there is none. Walks backwards a word
// at a time would help only very long names; components are short.
usize rfind_sep(const u8* p, usize n) {
    // i is one past the byte under test, so the unsigned index never drops below zero. A hit
    // returns at most n - 1, which keeps n free to mean "none", even when n is 0.
    for (usize i = n; i > 0; --i)
        if (p[i - 1] == SEP) return i - 1;
    return n;
}
usize find_sep(const u8* p, usize n) {
    for (usize i = 0; i < n; ++i)
        if (p[i] == SEP) return i;
    return n;
}

}  // namespace

// Number of bytes the prefix takes up in the path text: a fixed part per kind plus its names. For
// the two UNC kinds the second name costs one more byte for its separator, and nothing when it is
// empty. UNC with names of 6 and 5 bytes gives 2 + 6 + 1 + 5 = 14.
usize Prefix::len() const {
    switch (kind) {
        case Kind::Verbatim: return 4 + a.len();
        case Kind::VerbatimUNC: return 8 + a.len() + (b.is_empty() ? 0 : 1 + b.len());
        case Kind::VerbatimDisk: return 6;
        case Kind::UNC: return 2 + a.len() + (b.is_empty() ? 0 : 1 + b.len());
        case Kind::DeviceNS: return 4 + a.len();
        case Kind::Disk: return 2;
    }
    return 0;
}

// ---- Components ------------------------------------------------------------

// The leading-dot test: no root, and the bytes still to parse at the front
// are "." or begin with "./". The only source of CurDir.
bool Components::include_cur_dir() const {
    // A rooted path has no leading dot component: in "/./a" the dot is in the body, where classify
    // drops it.
    if (has_physical_root_) return false;
    if (len_ == 1) return ptr_[0] == '.';
    // The separator test keeps names such as ".git" and ".." from being read as a leading dot.
    return len_ >= 2 && ptr_[0] == '.' && ptr_[1] == SEP;
}

// Bytes at the front that belong to the root or the leading dot rather
// than to the body, while the front has not passed them.
usize Components::len_before_body() const {
    // Relies on the State enumerators being ordered from Prefix to Done. Once the front is in
    // Body, the root or dot byte has left the range and must not be counted again.
    if (front_ > State::StartDir) return 0;
    return usize(has_physical_root_) + usize(include_cur_dir());
}

// Looks at the first component without consuming it. The size includes the separator that follows,
// if there is one, so the caller can advance by it even when the component is none. "a//b" gives
// size 2 with "a", then size 1 with nothing, then size 1 with "b".
Components::Parsed Components::parse_next_component() const {
    usize i = find_sep(ptr_, len_);
    usize extra = i < len_ ? 1 : 0;
    return Parsed{i + extra, classify(ptr_, i)};
}

// The mirror image from the back: the size includes the separator before the component. For "/a/b"
// the body is "a/b", the last separator is at index 1, and the result is size 2 with "b", leaving
// "/a". Needs len_ to be at least len_before_body(), or n would wrap.
Components::Parsed Components::parse_next_component_back() const {
    usize start = len_before_body();
    const u8* body = ptr_ + start;
    usize n = len_ - start;
    usize i = rfind_sep(body, n);
    if (i == n) return Parsed{n, classify(body, n)};
    return Parsed{n - i, classify(body + i + 1, n - i - 1)};
}

// Drops empty and "." pieces from the front and stops before the first real component, which stays
// in the range. Meant for a front in Body, since it would take a root separator for an empty
// piece.
void Components::trim_left() {
    while (len_ > 0) {
        Parsed p = parse_next_component();
        if (p.comp.is_some()) return;
        ptr_ += p.size;
        len_ -= p.size;
    }
}

// The same from the back. The bound keeps the root or the leading dot, so "/a/" becomes "/a" and
// "//" becomes "/".
void Components::trim_right() {
    while (len_ > len_before_body()) {
        Parsed p = parse_next_component_back();
        if (p.comp.is_some()) return;
        len_ -= p.size;
    }
}

// Moves the front through its states and returns the next component, or none at the end. A state
// change or a dropped piece yields nothing by itself, hence the loop. "./a//b" gives CurDir, "a",
// "b".
Option<Component> Components::next() {
    while (!finished()) {
        switch (front_) {
            // No Prefix component is produced here; the state is only passed through.
            case State::Prefix: front_ = State::StartDir; break;
            case State::StartDir:
                // The state moves on before the root or dot is returned, so that neither can be
                // yielded twice.
                front_ = State::Body;
                if (has_physical_root_) {
                    ++ptr_;
                    --len_;
                    return Component::RootDir();
                }
                if (include_cur_dir()) {
                    // Only the dot is consumed. The separator after it is left to the body, which
                    // drops it as an empty piece.
                    ++ptr_;
                    --len_;
                    return Component::CurDir();
                }
                break;
            case State::Body:
                if (len_ > 0) {
                    Parsed p = parse_next_component();
                    ptr_ += p.size;
                    len_ -= p.size;
                    if (p.comp.is_some()) return p.comp;
                } else {
                    front_ = State::Done;
                }
                break;
            // Reached only if finished() is false while this end is already Done.
            case State::Done: core::panicking::unreachable_display(nullptr);
        }
    }
    return {};
}

// Takes components from the back, going through the states in the opposite order: body, then root
// or leading dot, then prefix. Only len_ shrinks and ptr_ stays put, which the PathBuf edits
// depend on.
Option<Component> Components::next_back() {
    while (!finished()) {
        switch (back_) {
            case State::Body:
                // Compares with the bytes before the body, not with zero. In "/a" the length falls
                // from 2 to 1 once "a" is taken, and the remaining byte is left for StartDir to
                // report as RootDir.
                if (len_ > len_before_body()) {
                    Parsed p = parse_next_component_back();
                    len_ -= p.size;
                    if (p.comp.is_some()) return p.comp;
                } else {
                    back_ = State::StartDir;
                }
                break;
            case State::StartDir:
                back_ = State::Prefix;
                if (has_physical_root_) {
                    --len_;
                    return Component::RootDir();
                }
                if (include_cur_dir()) {
                    --len_;
                    return Component::CurDir();
                }
                break;
            case State::Prefix: back_ = State::Done; return {};
            case State::Done: core::panicking::unreachable_display(nullptr);
        }
    }
    return {};
}

// Works on a copy, so asking for the rest does not advance the iterator. An end is trimmed only
// while it is in Body; in other states the bytes there may still be the root or the leading dot.
Path Components::as_path() const {
    Components c = *this;
    if (c.front_ == State::Body) c.trim_left();
    if (c.back_ == State::Body) c.trim_right();
    return Path::from_bytes(Bytes(c.ptr_, c.len_));
}

// Tries a plain byte comparison first and falls back to components, because different bytes can
// still be equal paths, as with "a/b" and "a//b".
bool operator==(const Components& a, const Components& b) {
    // The same bytes in the same state parse alike.
    if (a.len_ == b.len_ && a.front_ == b.front_ && a.back_ == State::Body && b.back_ == State::Body &&
        a.has_physical_root_ == b.has_physical_root_ && bytes_eq(a.ptr_, b.ptr_, a.len_))
        return true;
    // Compares copies from the back, where paths under a common directory tend to differ, so
    // unequal ones are usually told apart early.
    Components x = a, y = b;
    for (;;) {
        Option<Component> p = x.next_back(), q = y.next_back();
        if (p.is_none() || q.is_none()) return p.is_none() && q.is_none();
        if (!(*p == *q)) return false;
    }
}

::std::strong_ordering operator<=>(const Components& a, const Components& b) { return compare_components(a, b); }

::std::strong_ordering compare_components(Components left, Components right) {
    // Fast path: skip the shared head up to its last separator; the
    // components before it are equal on both sides.
    if (left.front_ == right.front_) {
        usize n = left.len_ < right.len_ ? left.len_ : right.len_;
        usize first_diff = 0;
        while (first_diff < n && left.ptr_[first_diff] == right.ptr_[first_diff]) ++first_diff;
        // The same bytes from the same front state hold the same components, so no parsing is
        // needed.
        if (first_diff == n && left.len_ == right.len_) return ::std::strong_ordering::equal;
        // Backs up from the first difference to just after the last shared separator, so that no
        // component is cut in two. For "a/bc" and "a/bd" the difference is at 3 and i ends at 2,
        // leaving "bc" and "bd". With no shared separator i is 0 and nothing is skipped.
        usize i = first_diff;
        while (i > 0 && left.ptr_[i - 1] != SEP) --i;
        if (i > 0) {
            left.ptr_ += i;
            left.len_ -= i;
            right.ptr_ += i;
            right.len_ -= i;
            // The skipped head included any root or leading dot. If the state stayed at StartDir,
            // next() would strip one more byte for the root: "/a" against "/b" would lose its
            // names.
            left.front_ = right.front_ = State::Body;
        }
    }
    for (;;) {
        Option<Component> a = left.next(), b = right.next();
        // The side that runs out first is less, so "a" sorts before "a/b".
        if (a.is_none()) return b.is_none() ? ::std::strong_ordering::equal : ::std::strong_ordering::less;
        if (b.is_none()) return ::std::strong_ordering::greater;
        auto c = *a <=> *b;
        if (c != 0) return c;
    }
}

// ---- Path queries ----------------------------------------------------------

bool operator==(const Path& a, const Path& b) { return a.components() == b.components(); }

// Takes off the last component and returns what remains, trimmed: "a/b/" gives "a", "/a" gives
// "/", and "a" gives an empty path rather than none. The empty path and a bare root have no
// parent.
Option<Path> Path::parent() const {
    Components c = components();
    Option<Component> last = c.next_back();
    if (last.is_none()) return {};
    // Only a name, ".", or ".." has a parent part before it.
    switch (last->kind()) {
        case Component::Kind::Normal:
        case Component::Kind::CurDir:
        case Component::Kind::ParentDir: return c.as_path();
        default: return {};
    }
}

// None when the path ends in a root, "." or "..". Trailing separators are skipped on the way, so
// "a/b/" gives "b".
Option<OsStr> Path::file_name() const {
    Option<Component> last = components().next_back();
    if (last.is_some() && last->is_normal()) return last->as_os_str();
    return {};
}

namespace {
// The two parts around the last dot. Which side is filled tells the cases apart: only after means
// there was no dot, only before means the name cannot be split.
struct Split {
    Option<OsStr> before;
    Option<OsStr> after;
};
// The last-dot split of a file name.
Split rsplit_file_at_dot(OsStr name) {
    Bytes b = name.as_bytes();
    // ".." would otherwise split at its second dot into "." and an empty extension.
    if (b.len() == 2 && b.get_unchecked(0) == '.' && b.get_unchecked(1) == '.') return {name, {}};
    usize i = b.len();
    while (i > 0 && b.get_unchecked(i - 1) != '.') --i;
    if (i == 0) return {{}, name};  // no dot
    if (i == 1) return {name, {}};  // the only dot is the first byte
    // i is one past the dot, which belongs to neither part: "a.tar.gz" has i = 6 and gives "a.tar"
    // and "gz". "a." gives "a" and an empty, but present, second part.
    return {OsStr::from_bytes(b.slice_to(i - 1)), OsStr::from_bytes(b.slice_from(i))};
}
}  // namespace

Option<OsStr> Path::file_stem() const {
    Option<OsStr> name = file_name();
    if (name.is_none()) return {};
    Split s = rsplit_file_at_dot(*name);
    // A name without a dot sits in the after part, so the fallback returns the whole name as its
    // stem.
    return s.before.is_some() ? s.before : s.after;
}

Option<OsStr> Path::extension() const {
    Option<OsStr> name = file_name();
    if (name.is_none()) return {};
    Split s = rsplit_file_at_dot(*name);
    // An absent before part means there was no dot, and after then holds the whole name, which
    // must not be reported as an extension.
    if (s.before.is_some()) return s.after;
    return {};
}

Option<OsStr> Path::file_prefix() const {
    Option<OsStr> name = file_name();
    if (name.is_none()) return {};
    Bytes b = name->as_bytes();
    if (b.len() == 2 && b.get_unchecked(0) == '.' && b.get_unchecked(1) == '.') return name;
    // Starts at 1 so that a leading dot stays part of the name: ".config.toml" gives ".config",
    // and "a.tar.gz" gives "a".
    for (usize i = 1; i < b.len(); ++i)
        if (b.get_unchecked(i) == '.') return OsStr::from_bytes(b.slice_to(i));
    return name;
}

namespace {
// Matches `it` against `prefix` component by component; on success `it`
// stands before the first component beyond the prefix.
template <class I>
bool iter_after(I& it, I prefix) {
    for (;;) {
        // Both sides step before the prefix is known to be used up, so the position is saved and
        // put back on a match. An empty prefix therefore matches at once and consumes nothing.
        I before = it;
        Option<Component> x = it.next();
        Option<Component> y = prefix.next();
        if (y.is_none()) {
            it = before;
            return true;
        }
        if (x.is_none() || !(*x == *y)) return false;
    }
}
}  // namespace

// Matches whole components, so "/ab" does not start with "/a".
bool Path::_starts_with(Path base) const {
    Components it = components();
    return iter_after(it, base.components());
}

// Runs the same match over reversed iterators, so the last components are compared first.
bool Path::_ends_with(Path child) const {
    auto it = components().rev();
    return iter_after(it, child.components().rev());
}

// On success the iterator stands after the base, and its rest is the answer: "/a/b" without "/a"
// is "b". Equal paths give an empty path.
Result<Path, StripPrefixError> Path::_strip_prefix(Path base) const {
    Components it = components();
    if (!iter_after(it, base.components())) return Err(StripPrefixError{});
    return Ok(it.as_path());
}

// A failed lookup also answers false, so false does not prove that something of another kind is
// there. is_dir and is_symlink behave the same way.
bool Path::is_file() const {
    auto m = fs::metadata(*this);
    return m.is_ok() && m.value().is_file();
}
bool Path::is_dir() const {
    auto m = fs::metadata(*this);
    return m.is_ok() && m.value().is_dir();
}
bool Path::is_symlink() const {
    auto m = fs::symlink_metadata(*this);
    return m.is_ok() && m.value().is_symlink();
}
// Folds every lookup error into false; try_exists returns an io::Result, so its caller can see a
// failure.
bool Path::exists() const { return fs::metadata(*this).is_ok(); }
io::Result<bool> Path::try_exists() const { return fs::try_exists(*this); }

// ---- PathBuf editing -------------------------------------------------------

void PathBuf::_push(Path p) {
    Vec<u8>& v = inner_.as_inner_mut().inner;
    // Decided before the buffer changes. An empty buffer gets no separator, as that would turn a
    // relative path into an absolute one.
    bool need_sep = !v.is_empty() && *v.last() != SEP;
    Bytes add = p.as_bytes();
    if (!add.is_empty() && add.get_unchecked(0) == SEP) {
        v.clear();  // an absolute path replaces
    } else if (need_sep) {
        v.push(SEP);
    }
    // Pushing an empty path onto "a" still leaves "a/", because the separator has already been
    // added.
    v.extend_from_slice(add);
}

bool PathBuf::pop() {
    Option<Path> parent = as_path().parent();
    if (parent.is_none()) return false;
    // The parent's length serves as the cut position, which holds because the parent starts at the
    // buffer's first byte. Trailing separators go too: "a/b/" becomes "a".
    inner_.as_inner_mut().inner.truncate(parent->as_bytes().len());
    return true;
}

// Replaces the last name, or appends when there is none: "a/b" becomes "a/c", while "a/.." becomes
// "a/../c".
void PathBuf::_set_file_name(OsStr n) {
    if (as_path().file_name().is_some()) pop();
    _push(Path(n));
}

bool PathBuf::_set_extension(OsStr e) {
    Option<OsStr> stem = as_path().file_stem();
    if (stem.is_none()) return false;
    Vec<u8>& v = inner_.as_inner_mut().inner;
    // The stem points into this same vector, so its end is turned into an offset before truncation
    // or growth can invalidate the pointer. For "a/b.txt" the stem "b" ends at offset 3.
    usize end = usize(stem->as_bytes().as_ptr() + stem->len() - v.as_ptr());
    v.truncate(end);
    // An empty extension adds no dot, so it just removes the old one.
    if (!e.is_empty()) {
        v.reserve_exact(e.len() + 1);
        v.push('.');
        v.extend_from_slice(e.as_bytes());
    }
    return true;
}

// ---- absolute ----------------------------------------------------------------

static constexpr io::SimpleMessage EMPTY_ABSOLUTE =
    io::SimpleMessage::new_(io::ErrorKind::InvalidInput, "cannot make an empty path absolute");

io::Result<PathBuf> absolute(Path path) {
    // The empty path is refused here, before the platform code is asked.
    if (path.is_empty()) return Err(io::Error::from_static_message(EMPTY_ABSOLUTE));
    return sys::unix::path::absolute(path);
}

}  // namespace quor::std::path


// ---- text forms ----------------------------------------------------------------

namespace quor::core::fmt {
using namespace ::quor::std::path;

Result Debug<Prefix>::fmt(const Prefix& p, Formatter& f) {
    switch (p.kind) {
        case Prefix::Kind::Verbatim: return f.debug_tuple_field1_finish("Verbatim", p.a);
        case Prefix::Kind::VerbatimUNC: return f.debug_tuple_field2_finish("VerbatimUNC", p.a, p.b);
        case Prefix::Kind::VerbatimDisk: return f.debug_tuple_field1_finish("VerbatimDisk", p.disk);
        case Prefix::Kind::DeviceNS: return f.debug_tuple_field1_finish("DeviceNS", p.a);
        case Prefix::Kind::UNC: return f.debug_tuple_field2_finish("UNC", p.a, p.b);
        case Prefix::Kind::Disk: return f.debug_tuple_field1_finish("Disk", p.disk);
    }
    return Ok();
}

Result Debug<PrefixComponent>::fmt(const PrefixComponent& p, Formatter& f) {
    return f.debug_struct_field2_finish("PrefixComponent", "raw", p.raw, "parsed", p.parsed);
}

Result Debug<Component>::fmt(const Component& c, Formatter& f) {
    switch (c.kind()) {
        case Component::Kind::Prefix: return f.debug_tuple_field1_finish("Prefix", c.as_os_str());
        case Component::Kind::RootDir: return f.write_str("RootDir");
        case Component::Kind::CurDir: return f.write_str("CurDir");
        case Component::Kind::ParentDir: return f.write_str("ParentDir");
        case Component::Kind::Normal: return f.debug_tuple_field1_finish("Normal", c.as_os_str());
    }
    return Ok();
}

Result Debug<State>::fmt(const State& s, Formatter& f) {
    switch (s) {
        case State::Prefix: return f.write_str("Prefix");
        case State::StartDir: return f.write_str("StartDir");
        case State::Body: return f.write_str("Body");
        case State::Done: return f.write_str("Done");
    }
    return Ok();
}

namespace {
// The remaining components (or their strings) as a debug list.
struct ComponentList {
    Components c;
    bool strings;
};
}  // namespace
template <>
struct Debug<ComponentList> {
    static Result fmt(const ComponentList& l, Formatter& f) {
        auto list = f.debug_list();
        // Iterates over a copy: stepping consumes components, and the list is const.
        Components c = l.c;
        for (Component comp : c) {
            if (l.strings)
                list.entry(comp.as_os_str());
            else
                list.entry(comp);
        }
        return list.finish();
    }
};

// Lists what is still to be yielded, not the original path, and shows each component with its
// kind. The Iter form below passes true and shows plain strings.
Result Debug<Components>::fmt(const Components& c, Formatter& f) {
    return f.debug_tuple_field1_finish("Components", ComponentList{c, false});
}
Result Debug<Iter>::fmt(const Iter& i, Formatter& f) {
    return f.debug_tuple_field1_finish("Iter", ComponentList{i.components(), true});
}
Result Debug<Ancestors>::fmt(const Ancestors& a, Formatter& f) {
    return f.debug_struct_field1_finish("Ancestors", "next", a.peek());
}

}  // namespace quor::core::fmt

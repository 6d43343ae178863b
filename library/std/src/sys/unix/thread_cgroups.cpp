// The control-group CPU quota: which group the process is in (from
// /proc/self/cgroup), where that group's files are (the version-2 tree at
// /sys/fs/cgroup, or a version-1 "cpu" controller mount), and the smallest
// limit/period found from the group up through its ancestors.
//
// Paths are handled as the kernel names them ("/sys/fs/cgroup/..."); only
// opening a file puts the root in front, so tests can serve a fixture tree.
// Any file that is missing or unreadable leaves the quota as found so far.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <quor/alloc/vec.hpp>
#include <quor/core/str.hpp>
#include <quor/std/sys/unix/mod.hpp>
#include <quor/std/sys/unix/thread.hpp>

namespace quor::std::sys::unix::thread::cgroups {

namespace {

using ByteVec = ::quor::alloc::vec::Vec<u8>;

Bytes bytes_of(Str s) { return s.as_bytes(); }

bool is_space(u8 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
Bytes trim(Bytes b) {
    usize s = 0, e = b.len();
    while (s < e && is_space(b[s])) ++s;
    while (e > s && is_space(b[e - 1])) --e;
    return Bytes(b.as_ptr() + s, e - s);
}
/// The text up to the first `sep` (all of it when there is none), and the
/// rest after the separator in *rest (None when there was no separator).
Bytes split_first(Bytes b, u8 sep, Option<Bytes>* rest) {
    for (usize i = 0; i < b.len(); ++i) {
        if (b[i] == sep) {
            *rest = Option<Bytes>(Bytes(b.as_ptr() + i + 1, b.len() - i - 1));
            return Bytes(b.as_ptr(), i);
        }
    }
    *rest = None;
    return b;
}
/// True when one of the comma-separated items of `list` is exactly `item`.
bool has_item(Bytes list, Str item) {
    Option<Bytes> rest = Option<Bytes>(list);
    while (rest.is_some()) {
        Bytes piece = split_first(*rest, ',', &rest);
        if (piece == bytes_of(item)) return true;
    }
    return false;
}
/// An unsigned decimal machine word, as text.
Option<usize> parse_usize(Bytes b) {
    auto s = Str::from_utf8(b);
    if (s.is_err()) return None;
    return s.value().parse<usize>().ok();
}

/// A path as the kernel spells it, with the component operations of paths.
class CgPath {
   public:
    explicit CgPath(usize capacity) : buf_(ByteVec::with_capacity(capacity)) {}
    Bytes as_bytes() const { return buf_.as_slice(); }

    /// Appends a component after a separator; an absolute one replaces all.
    void push(Bytes part) {
        if (!part.is_empty() && part[0] == '/') buf_.truncate(0);
        else if (!buf_.is_empty() && buf_[buf_.len() - 1] != '/') buf_.push('/');
        buf_.extend_from_slice(part);
    }
    void push(Str part) { push(part.as_bytes()); }
    /// Removes the last component; false at the root or when empty.
    bool pop() {
        usize end = buf_.len();
        while (end > 0 && buf_[end - 1] == '/') --end;  // trailing separators
        if (end == 0) return false;                      // "" or the root
        usize start = end;
        while (start > 0 && buf_[start - 1] != '/') --start;  // the last component
        usize parent = start;
        while (parent > 1 && buf_[parent - 1] == '/') --parent;  // its separators, keeping a root "/"
        buf_.truncate(parent);
        return true;
    }
    bool starts_with(Bytes base) const { return path_starts_with(as_bytes(), base); }

    /// True when `base`'s components are the first components of `path`.
    static bool path_starts_with(Bytes path, Bytes base) {
        usize i = 0, j = 0;
        const bool pabs = !path.is_empty() && path[0] == '/';
        const bool babs = !base.is_empty() && base[0] == '/';
        if (pabs != babs) return false;
        for (;;) {
            while (i < path.len() && path[i] == '/') ++i;
            while (j < base.len() && base[j] == '/') ++j;
            if (j == base.len()) return true;
            if (i == path.len()) return false;
            usize ie = i, je = j;
            while (ie < path.len() && path[ie] != '/') ++ie;
            while (je < base.len() && base[je] != '/') ++je;
            if (Bytes(path.as_ptr() + i, ie - i) != Bytes(base.as_ptr() + j, je - j)) return false;
            i = ie;
            j = je;
        }
    }
    /// What is left of `path` after the components of `base`.
    static Bytes strip_components(Bytes path, Bytes base) {
        usize i = 0, j = 0;
        for (;;) {
            while (i < path.len() && path[i] == '/') ++i;
            while (j < base.len() && base[j] == '/') ++j;
            if (j == base.len()) return Bytes(path.as_ptr() + i, path.len() - i);
            while (i < path.len() && path[i] != '/') ++i;
            while (j < base.len() && base[j] != '/') ++j;
        }
    }

   private:
    ByteVec buf_;
};

/// Reads the files of the system, or of a fixture tree below `root`.
class Fs {
   public:
    explicit Fs(Bytes root) : root_(root) {}

    /// The whole file at `path` into `out` (emptied first); false when it
    /// cannot be opened or read.
    bool read(Bytes path, ByteVec& out) const {
        out.truncate(0);
        return with_real_path(path, [&](const char* p) {
            int fd = -1;
            do fd = ::open(p, O_RDONLY | O_CLOEXEC);
            while (fd == -1 && errno == EINTR);
            if (fd < 0) return false;
            bool ok = true;
            for (;;) {
                out.reserve(256);
                ssize_t n = ::read(fd, out.as_mut_ptr() + out.len(), out.capacity() - out.len());
                if (n == -1 && errno == EINTR) continue;
                if (n < 0) ok = false;
                if (n <= 0) break;
                out.set_len(out.len() + usize(n));
            }
            ::close(fd);
            return ok;
        });
    }
    /// The file as text (valid UTF-8).
    bool read_text(Bytes path, ByteVec& out) const {
        return read(path, out) && Str::from_utf8(out.as_slice()).is_ok();
    }
    /// True when the path exists; false when it does not or cannot be checked.
    bool exists(Bytes path) const {
        return with_real_path(path, [](const char* p) {
            struct stat st;
            return ::stat(p, &st) == 0;
        });
    }

   private:
    template <class F>
    bool with_real_path(Bytes path, F&& f) const {
        ByteVec real = ByteVec::with_capacity(root_.len() + path.len() + 1);
        real.extend_from_slice(root_);
        real.extend_from_slice(path);
        for (u8 c : real)
            if (c == 0) return false;
        real.push(0);
        return f(reinterpret_cast<const char*>(real.as_ptr()));
    }
    Bytes root_;
};

constexpr Str V2_ROOT = "/sys/fs/cgroup";

/// Walks a version-2 group and its ancestors, reading "cpu.max".
usize quota_v2(const Fs& fs, Bytes group) {
    usize quota = usize(-1);
    CgPath path(128);
    ByteVec read_buf = ByteVec::with_capacity(20);

    path.push(V2_ROOT);
    path.push(group);
    path.push(Str("cgroup.controllers"));
    // Without this file the tree is not version 2.
    if (!fs.exists(path.as_bytes())) return quota;
    path.pop();

    while (path.starts_with(bytes_of(V2_ROOT))) {
        path.push(Str("cpu.max"));
        if (fs.read_text(path.as_bytes(), read_buf)) {
            // The first line: "limit period", the limit possibly "max".
            Option<Bytes> rest;
            Bytes line = split_first(read_buf.as_slice(), '\n', &rest);
            if (line.is_empty() && rest.is_none()) break;  // no line at all
            if (!line.is_empty() && line[line.len() - 1] == '\r') line = Bytes(line.as_ptr(), line.len() - 1);
            Option<Bytes> period_rest;
            Bytes limit = split_first(line, ' ', &period_rest);
            if (period_rest.is_none()) break;
            Option<Bytes> after;
            Bytes period = split_first(*period_rest, ' ', &after);
            auto l = parse_usize(limit);
            auto p = parse_usize(period);
            if (l.is_some() && p.is_some() && *p > 0) {
                const usize q = *l / *p;
                if (q < quota) quota = q;
            }
        }
        path.pop();
        path.pop();
    }
    return quota;
}

/// A number from one cgroup file in the directory `path`.
Option<usize> read_v1_value(const Fs& fs, CgPath& path, ByteVec& buf, Str name) {
    path.push(name);
    Option<usize> v;
    if (fs.read_text(path.as_bytes(), buf)) v = parse_usize(trim(buf.as_slice()));
    path.pop();
    return v;
}

struct Mount {
    ByteVec mount;
    ByteVec group;
};

/// Finds the version-1 mount of the "cpu" controller that holds `group`.
Option<Mount> find_mountpoint(const Fs& fs, Bytes group) {
    ByteVec table = ByteVec::with_capacity(8192);
    if (!fs.read(bytes_of("/proc/self/mountinfo"), table)) return None;
    Option<Bytes> rest = Option<Bytes>(table.as_slice());
    while (rest.is_some()) {
        Bytes line = trim(split_first(*rest, '\n', &rest));
        if (line.is_empty() && rest.is_none()) return None;  // end of input
        // Fields: id parent dev root mount-point options [optional...] - type source super-options
        Bytes fields[64];
        usize n = 0;
        Option<Bytes> f = Option<Bytes>(line);
        while (f.is_some() && n < 64) fields[n++] = split_first(*f, ' ', &f);
        if (f.is_some()) continue;  // absurdly long line: not a cgroup mount
        if (n < 5 + 3) return None;  // too short for the fields read below
        Bytes sub_path = fields[3];
        Bytes mount_point = fields[4];
        Bytes super_opts = fields[n - 1];
        Bytes fs_type = fields[n - 3];
        if (fs_type != bytes_of("cgroup") || !has_item(super_opts, "cpu")) continue;
        if (sub_path.is_empty() || sub_path[0] != '/') return None;
        sub_path = Bytes(sub_path.as_ptr() + 1, sub_path.len() - 1);
        // A bind mount of another subtree does not hold our group.
        if (!CgPath::path_starts_with(group, sub_path)) continue;
        Mount m{ByteVec::from(mount_point), ByteVec::from(CgPath::strip_components(group, sub_path))};
        return Option<Mount>(static_cast<Mount&&>(m));
    }
    return None;
}

/// Walks a version-1 group and its ancestors below the "cpu" mount,
/// reading "cpu.cfs_quota_us" / "cpu.cfs_period_us".
usize quota_v1(const Fs& fs, Bytes group) {
    usize quota = usize(-1);
    CgPath path(128);
    ByteVec read_buf = ByteVec::with_capacity(20);

    for (int candidate = 0; candidate < 3; ++candidate) {
        Option<Mount> found;
        if (candidate == 0) found = Option<Mount>(Mount{ByteVec::from(bytes_of("/sys/fs/cgroup/cpu")), ByteVec::from(group)});
        else if (candidate == 1) found = Option<Mount>(Mount{ByteVec::from(bytes_of("/sys/fs/cgroup/cpu,cpuacct")), ByteVec::from(group)});
        else found = find_mountpoint(fs, group);
        if (found.is_none()) continue;
        const Mount& m = *found;

        path = CgPath(128);
        path.push(m.mount.as_slice());
        path.push(m.group.as_slice());
        if (!fs.exists(path.as_bytes())) continue;

        while (path.starts_with(m.mount.as_slice())) {
            auto limit = read_v1_value(fs, path, read_buf, "cpu.cfs_quota_us");
            auto period = read_v1_value(fs, path, read_buf, "cpu.cfs_period_us");
            // A limit of -1 (none) does not parse and counts for nothing.
            if (limit.is_some() && period.is_some() && *period > 0) {
                const usize q = *limit / *period;
                if (q < quota) quota = q;
            }
            if (!path.pop()) break;
        }
        break;
    }
    return quota;
}

}  // namespace

usize quota() { return quota_in(Bytes()); }

usize quota_in(Bytes root) {
    const Fs fs(root);
    ByteVec text = ByteVec::with_capacity(128);
    if (!fs.read(bytes_of("/proc/self/cgroup"), text)) return usize(-1);

    // Lines "id:controllers:path". A version-1 line with the "cpu"
    // controller names it explicitly and wins; the version-2 line (empty
    // controllers) counts only when no entry was found before it.
    enum class Version { V1, V2 };
    Option<Bytes> found_path;
    Version found_version = Version::V2;
    Option<Bytes> rest = Option<Bytes>(text.as_slice());
    while (rest.is_some()) {
        Bytes line = split_first(*rest, '\n', &rest);
        Option<Bytes> after_id;
        (void)split_first(line, ':', &after_id);
        if (after_id.is_none()) continue;
        Option<Bytes> after_controllers;
        Bytes controllers = split_first(*after_id, ':', &after_controllers);
        Version version;
        if (controllers.is_empty()) version = Version::V2;
        else if (Str::from_utf8(controllers).is_ok() && has_item(controllers, "cpu")) version = Version::V1;
        else continue;
        if (found_path.is_some() && version == Version::V2) continue;
        // The kernel writes an absolute path; a line without one is ignored.
        if (after_controllers.is_none() || after_controllers->is_empty()) continue;
        Bytes p = *after_controllers;
        found_path = Option<Bytes>(Bytes(p.as_ptr() + 1, p.len() - 1));
        found_version = version;
    }
    if (found_path.is_none()) return usize(-1);
    return found_version == Version::V1 ? quota_v1(fs, *found_path) : quota_v2(fs, *found_path);
}

}  // namespace quor::std::sys::unix::thread::cgroups

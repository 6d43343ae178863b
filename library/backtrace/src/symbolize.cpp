// Address to symbols: the cache of loaded objects and mapped files, the
// search for separate debug files, and the names handed to callers.
#include <quor/backtrace/symbolize.hpp>
#include <quor/backtrace/symbolize/demangle.hpp>
#include <quor/core/str/validations.hpp>
#include <quor/std/fs.hpp>
#include <quor/std/sys/unix/locks/futex_mutex.hpp>

namespace quor::std::backtrace_qr {
namespace symbolize {
namespace {

// ---- search paths -------------------------------------------------------
constinit u8 DEBUG_PATH_EXISTS = 0;  // 0 unknown, 1 exists, 2 absent

bool is_regular_file(path::Path p) {
    auto m = fs::metadata(p);
    return m.is_ok() && m->is_file();
}

path::PathBuf path_of(Bytes b) { return path::PathBuf(path::Path::from_bytes(b)); }

}  // namespace

// The answer is found once and then kept, so a directory created later goes unnoticed. Two threads
// may both read 0 and both ask the file system; each then stores 1 or 2. Relaxed order is enough
// because the flag guards no other data.
bool debug_path_exists() {
    u8 state = __atomic_load_n(&DEBUG_PATH_EXISTS, __ATOMIC_RELAXED);
    if (state == 0) {
        auto m = fs::metadata(path::Path(DEBUG_PATH));
        state = m.is_ok() && m->is_dir() ? 1 : 2;
        __atomic_store_n(&DEBUG_PATH_EXISTS, state, __ATOMIC_RELAXED);
    }
    return state == 1;
}

// The first byte names a directory and the rest name the file, hence the minimum of two bytes: ab
// cd ef becomes ab/cdef between BUILD_ID_PATH and BUILD_ID_SUFFIX. The file is not looked for
// here; a caller learns that it is absent when mapping it fails.
Option<path::PathBuf> locate_build_id(Bytes id) {
    if (id.len() < 2 || !debug_path_exists()) return None;
    Vec<u8> p = Vec<u8>::with_capacity(id.len() * 2 + 32);
    p.extend_from_slice(BUILD_ID_PATH.as_bytes());
    p.push(hex(id.as_ptr()[0] >> 4));
    p.push(hex(id.as_ptr()[0] & 0xf));
    p.push('/');
    for (usize i = 1; i < id.len(); ++i) {
        p.push(hex(id.as_ptr()[i] >> 4));
        p.push(hex(id.as_ptr()[i] & 0xf));
    }
    p.extend_from_slice(BUILD_ID_SUFFIX.as_bytes());
    return path::PathBuf(ffi::OsString::from_vec(static_cast<Vec<u8>&&>(p)));
}

// Tries three places in order: beside the object, in .debug beside it, and under DEBUG_PATH with
// the object's directory repeated. The path is made canonical first, so an object reached through
// a symbolic link is searched for where the real file lies.
Option<path::PathBuf> locate_debuglink(path::Path path, Bytes file_name) {
    auto real = fs::canonicalize(path);
    if (real.is_err()) return None;
    auto parent = real->parent();
    if (parent.is_none()) return None;
    path::Path name = path::Path::from_bytes(file_name);
    path::PathBuf next_to = parent->join(name);
    // A link may carry the object's own file name; without the comparison the object would be
    // taken for its own debug file.
    if (!(next_to.as_bytes() == real->as_bytes()) && is_regular_file(next_to)) return next_to;
    path::PathBuf in_dot_debug = parent->join(".debug").join(name);
    if (is_regular_file(in_dot_debug)) return in_dot_debug;
    if (debug_path_exists()) {
        Bytes rel = parent->as_bytes();
        // The leading slash is dropped so that the directory joins as a relative part: /usr/bin is
        // looked for as usr/bin under DEBUG_PATH.
        if (rel.len() && rel.as_ptr()[0] == '/') rel = rel.slice_from(1);
        path::PathBuf global = path::Path(DEBUG_PATH).join(path::Path::from_bytes(rel)).join(name);
        if (is_regular_file(global)) return global;
    }
    return None;
}

Option<path::PathBuf> locate_debugaltlink(path::Path path, Bytes file_name, Bytes build_id) {
    path::Path name = path::Path::from_bytes(file_name);
    if (name.is_absolute()) {
        if (is_regular_file(name)) return path_of(file_name);
    } else if (auto real = fs::canonicalize(path); real.is_ok()) {
        if (auto parent = real->parent(); parent.is_some()) {
            path::PathBuf beside = parent->join(name);
            if (is_regular_file(beside)) return beside;
        }
    }
    return locate_build_id(build_id);
}

// ---- mappings -----------------------------------------------------------
namespace {

dwarf::Sections load_sections(const elf::Object& obj, stash::Stash& stash) {
    // A section the object lacks becomes an empty range instead of an error.
    auto get = [&](Str name) { return obj.section(stash, name).unwrap_or(Bytes()); };
    dwarf::Sections s;
    s.debug_info = get(".debug_info");
    s.debug_abbrev = get(".debug_abbrev");
    s.debug_line = get(".debug_line");
    s.debug_str = get(".debug_str");
    s.debug_line_str = get(".debug_line_str");
    s.debug_str_offsets = get(".debug_str_offsets");
    s.debug_addr = get(".debug_addr");
    s.debug_ranges = get(".debug_ranges");
    s.debug_rnglists = get(".debug_rnglists");
    return s;
}

}  // namespace

Option<Mapping> Mapping::mk(mmap::Mmap map, Option<mmap::Mmap> aux, path::Path, bool) {
    Mapping m;
    // The map is moved into the Mapping before parsing, so that the bytes the object is parsed
    // from belong to the result.
    m.map_ = Option<mmap::Mmap>(static_cast<mmap::Mmap&&>(map));
    auto obj = elf::Object::parse(m.map_->bytes());
    if (obj.is_none()) return None;
    m.object_ = static_cast<Option<elf::Object>&&>(obj);
    if (aux.is_some()) {
        // The supplementary file stays mapped with the stash whether or not
        // it turns out to be the one the link names.
        Bytes bytes = m.stash_.set_mmap_aux(static_cast<mmap::Mmap&&>(*aux));
        auto link = m.object_->gnu_debugaltlink();
        auto sup = elf::Object::parse(bytes);
        if (sup.is_some() && link.is_some()) {
            auto id = sup->build_id();
            // The supplementary file is used only when its build id equals the one in the link.
            // Otherwise the main object is read alone, because references into a different file
            // would give wrong names.
            if (id.is_some() && *id == link->build_id) {
                m.sup_object_ = static_cast<Option<elf::Object>&&>(sup);
                m.has_sup_ = true;
            }
        }
    }
    dwarf::Sections main = load_sections(*m.object_, m.stash_);
    dwarf::Sections sup;
    if (m.has_sup_) sup = load_sections(*m.sup_object_, m.stash_);
    auto cx = dwarf::Context::new_(main, m.has_sup_ ? &sup : nullptr);
    if (cx.is_none()) return None;
    m.cx_ = static_cast<Option<dwarf::Context>&&>(cx);
    return Option<Mapping>(static_cast<Mapping&&>(m));
}

// The first path is the original object, from whose directory a relative alternate link is
// searched; the second is the file that gets mapped. The object is parsed here just to read that
// link, and mk parses the bytes again once it owns the map.
Option<Mapping> Mapping::new_debug(path::Path path, path::Path debug_path) {
    auto map = mmap::mmap(debug_path);
    if (map.is_none()) return None;
    auto obj = elf::Object::parse(map->bytes());
    if (obj.is_none()) return None;
    Option<mmap::Mmap> aux;
    if (auto link = obj->gnu_debugaltlink(); link.is_some()) {
        if (auto alt = locate_debugaltlink(path, link->name, link->build_id); alt.is_some()) aux = mmap::mmap(*alt);
    }
    return mk(static_cast<mmap::Mmap&&>(*map), static_cast<Option<mmap::Mmap>&&>(aux), debug_path, true);
}

// Prefers a debug file found by build id, then one found by debug link, then the object itself. A
// candidate that cannot be mapped or parsed falls through to the next.
Option<Mapping> Mapping::new_(path::Path path) {
    auto map = mmap::mmap(path);
    if (map.is_none()) return None;
    auto obj = elf::Object::parse(map->bytes());
    if (obj.is_none()) return None;
    if (auto id = obj->build_id(); id.is_some()) {
        if (auto debug = locate_build_id(*id); debug.is_some()) {
            if (auto m = new_debug(path, *debug); m.is_some()) return m;
        }
    }
    if (auto link = obj->gnu_debuglink(); link.is_some()) {
        // The CRC is not checked: a debug file found by name is trusted.
        if (auto debug = locate_debuglink(path, link->name); debug.is_some()) {
            if (auto m = new_debug(path, *debug); m.is_some()) return m;
        }
    }
    return mk(static_cast<mmap::Mmap&&>(*map), None, path, false);
}

void Mapping::resolve(u64 svma, void* addr, SymbolCallback cb, void* context) {
    struct Ctx {
        Mapping* m;
        u64 svma;
        void* addr;
        SymbolCallback cb;
        void* context;
    } c{this, svma, addr, cb, context};
    usize n = cx_->find_frames(svma, [&c](const dwarf::Frame& f) {
        Option<Bytes> name = f.name;
        // A frame without a DWARF name borrows the symbol table's name for the same address.
        if (name.is_none()) name = c.m->object_->search_symtab(c.svma);
        c.cb(c.context, Symbol::frame(c.addr, name, f));
    });
    if (n) return;
    if (object_->search_object_map(svma).is_some()) return;
    if (auto name = object_->search_symtab(svma); name.is_some()) cb(context, Symbol::symtab(addr, *name));
}

// ---- the cache ----------------------------------------------------------
namespace {

struct CachedMapping {
    // An index into Cache::libraries, so it must be rewritten whenever that list is replaced.
    usize library;
    Mapping mapping;
};

struct Cache {
    Vec<Library> libraries;
    Vec<CachedMapping> mappings;  // most recently used first
    u64 generation;
};

// Created on first use and guarded by LOCK, which the resolve functions take before they reach it.
Cache* MAPPINGS_CACHE = nullptr;
constinit sys::unix::locks::futex_mutex::Mutex LOCK;

// Held across a resolution; released also when a callback panics and
// unwinds through it.
struct LockGuard {
    LockGuard() { LOCK.lock(); }
    ~LockGuard() { LOCK.unlock(); }
    LockGuard(const LockGuard&) = delete;
};

// The bias is compared as well as the name: the same file loaded again at another address is a
// different entry.
bool same_library(const Library& a, const Library& b) {
    return a.bias == b.bias && a.name.as_os_str().as_bytes() == b.name.as_os_str().as_bytes();
}

Cache& cache() {
    if (!MAPPINGS_CACHE) {
        MAPPINGS_CACHE = new Cache{native_libraries(), Vec<CachedMapping>::with_capacity(MAPPINGS_CACHE_SIZE),
                                   loader_generation()};
        return *MAPPINGS_CACHE;
    }
    // Objects loaded (or unloaded) since the list was taken: take it again,
    // keeping the mappings of the objects still there.
    Cache& c = *MAPPINGS_CACHE;
    // Read before the list is taken. An object loaded in between leaves the older number in the
    // cache, and the next call refreshes again.
    u64 gen = loader_generation();
    if (gen != c.generation) {
        Vec<Library> fresh = native_libraries();
        Vec<CachedMapping> kept = Vec<CachedMapping>::with_capacity(MAPPINGS_CACHE_SIZE);
        for (CachedMapping& m : c.mappings) {
            for (usize i = 0; i < fresh.len(); ++i)
                if (same_library(c.libraries[m.library], fresh[i])) {
                    // The index is renewed for the fresh list while the old list is still in place
                    // for the comparison. Walking in order keeps the most recently used mapping
                    // first.
                    kept.push(CachedMapping{i, static_cast<Mapping&&>(m.mapping)});
                    break;
                }
        }
        c.libraries = static_cast<Vec<Library>&&>(fresh);
        c.mappings = static_cast<Vec<CachedMapping>&&>(kept);
        c.generation = gen;
    }
    return c;
}

Option<usize> avma_to_svma(const Cache& c, usize addr, usize& svma) {
    for (usize i = 0; i < c.libraries.len(); ++i) {
        const Library& lib = c.libraries[i];
        for (const LibrarySegment& s : lib.segments) {
            usize start = s.stated_virtual_memory_address + lib.bias;
            // Subtracting after the first test avoids computing the end of the segment, which
            // could overflow. With bias 0x7000, stated address 0x1000 and length 0x500, address
            // 0x8234 lies 0x234 into the segment and gives svma 0x1234.
            if (start <= addr && addr - start < s.len) {
                svma = addr - lib.bias;
                return i;
            }
        }
    }
    return None;
}

// Moves a hit to the front, or builds the mapping and puts it there. The pointer returned refers
// into the vector and holds only until the cache changes again.
Mapping* mapping_for_lib(Cache& c, usize lib) {
    for (usize i = 0; i < c.mappings.len(); ++i) {
        if (c.mappings[i].library != lib) continue;
        if (i != 0) {
            CachedMapping m = c.mappings.remove(i);
            c.mappings.insert(0, static_cast<CachedMapping&&>(m));
        }
        return &c.mappings[0].mapping;
    }
    auto m = Mapping::new_(path::Path(c.libraries[lib].name));
    if (m.is_none()) return nullptr;
    // The last entry is the least recently used one. It is dropped only after the new mapping has
    // been built, so a failure evicts nothing.
    if (c.mappings.len() == MAPPINGS_CACHE_SIZE) c.mappings.pop();
    c.mappings.insert(0, CachedMapping{lib, static_cast<Mapping&&>(*m)});
    return &c.mappings[0].mapping;
}

}  // namespace

Vec<ffi::OsString> cached_mapping_names() {
    LockGuard guard;
    Vec<ffi::OsString> names;
    if (MAPPINGS_CACHE)
        for (const CachedMapping& m : MAPPINGS_CACHE->mappings)
            names.push(ffi::OsString(MAPPINGS_CACHE->libraries[m.library].name.as_os_str()));
    return names;
}


}  // namespace symbolize

// The caller must keep other threads away from the cache. When no library covers the address or
// its file cannot be mapped, the callback is simply not called.
void resolve_unsynchronized(void* addr, SymbolCallback cb, void* context) {
    usize a = reinterpret_cast<usize>(addr);
    // A return address points after the call; the call itself is one less.
    if (a != 0) a -= 1;
    symbolize::Cache& c = symbolize::cache();
    usize svma;
    auto lib = symbolize::avma_to_svma(c, a, svma);
    if (lib.is_none()) return;
    symbolize::Mapping* m = symbolize::mapping_for_lib(c, *lib);
    if (!m) return;
    // The symbol receives the lowered address: a return address of 0x401005 is looked up and
    // reported as 0x401004. Zero is left alone above because lowering it would wrap around.
    m->resolve(svma, reinterpret_cast<void*>(a), cb, context);
}

void resolve_frame_unsynchronized(const Frame& frame, SymbolCallback cb, void* context) {
    resolve_unsynchronized(frame.ip(), cb, context);
}

// The callback runs with LOCK held, so one that calls resolve or clear_symbol_cache would try to
// take LOCK a second time.
void resolve(void* addr, SymbolCallback cb, void* context) {
    symbolize::LockGuard guard;
    resolve_unsynchronized(addr, cb, context);
}

void resolve_frame(const Frame& frame, SymbolCallback cb, void* context) {
    symbolize::LockGuard guard;
    resolve_frame_unsynchronized(frame, cb, context);
}

void clear_symbol_cache() {
    symbolize::LockGuard guard;
    // Only the mappings go; the library list and its generation stay valid.
    if (symbolize::MAPPINGS_CACHE) symbolize::MAPPINGS_CACHE->mappings.clear();
}

// ---- names --------------------------------------------------------------
SymbolName SymbolName::new_(Bytes bytes) {
    SymbolName n(bytes);
    // The demangler takes text, so bytes that are not UTF-8 keep only their raw form. The same
    // holds for names it rejects.
    auto text = core::str::from_utf8(bytes);
    if (text.is_ok()) n.demangled_ = symbolize::demangle::demangle(*text);
    return n;
}

// Prefers the demangled form, then the raw bytes if they are UTF-8; None means that the bytes can
// only be shown lossily or as bytes.
Option<Str> SymbolName::as_str() const {
    if (demangled_.is_some()) return demangled_->as_str();
    auto text = core::str::from_utf8(bytes_);
    if (text.is_ok()) return *text;
    return None;
}

}  // namespace quor::std::backtrace_qr

namespace quor::core::fmt {

Result Display<std::backtrace_qr::SymbolName>::fmt(const std::backtrace_qr::SymbolName& n, Formatter& f) {
    // Itanium names carry no hash suffix: the alternate form is the same.
    if (n.demangled_.is_some()) return f.write_str(n.demangled_->as_str());
    return std::ffi::display_lossy(n.bytes_, f);
}

Result Debug<std::backtrace_qr::SymbolName>::fmt(const std::backtrace_qr::SymbolName& n, Formatter& f) {
    if (n.demangled_.is_some()) return Debug<Str>::fmt(n.demangled_->as_str(), f);
    auto text = core::str::from_utf8(n.bytes_);
    if (text.is_ok()) return Debug<Str>::fmt(*text, f);
    return Debug<Bytes>::fmt(n.bytes_, f);
}

}  // namespace quor::core::fmt

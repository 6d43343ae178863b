// Symbolization: an instruction address of the running process becomes
// function names, source files, lines and columns.
//
//   backtrace_qr::resolve(addr, [](const backtrace_qr::Symbol& s) {
//       println("{} at {}:{}"_f, s.name().unwrap_or_default(), ...);
//   });
//
// The callback runs once per symbol, innermost inlined call first, and not
// at all when nothing is known. The views a Symbol hands out (name bytes,
// file name) live only during the callback. Lookup finds the loaded object
// containing the address (refreshed when the dynamic loader adds objects),
// maps it (or its separate debug file, found by build id or debug link
// under /usr/lib/debug) and reads its DWARF; without debugging information
// the ELF symbol table (.symtab, else .dynsym) gives the name. The four
// most recently used objects stay mapped.
#pragma once

#include <quor/alloc/string.hpp>
#include <quor/alloc/vec.hpp>
#include <quor/backtrace/frame.hpp>
#include <quor/backtrace/symbolize/dwarf.hpp>
#include <quor/backtrace/symbolize/elf.hpp>
#include <quor/std/ffi/os_str.hpp>
#include <quor/std/path.hpp>

namespace quor::std::backtrace_qr {

/// A function name: the raw bytes and, when they are UTF-8 and a mangled
/// C++ name, the demangled form.
class SymbolName {
   public:
    QUOR_API static SymbolName new_(Bytes bytes);
    /// The demangled text, else the bytes when they are UTF-8.
    QUOR_API Option<Str> as_str() const;
    Bytes as_bytes() const { return bytes_; }
    bool is_demangled() const { return demangled_.is_some(); }

   private:
    friend struct core::fmt::Display<SymbolName>;
    friend struct core::fmt::Debug<SymbolName>;
    SymbolName(Bytes b) : bytes_(b) {}
    Bytes bytes_;
    Option<String> demangled_;
};

/// What the callback of `resolve` receives.
class Symbol {
   public:
    enum class Kind : u8 { Frame, Symtab };

    Kind kind() const { return kind_; }
    /// The function name, demangled when it can be.
    Option<SymbolName> name() const { return name_.map([](Bytes b) { return SymbolName::new_(b); }); }
    Option<Bytes> name_bytes() const { return name_; }
    /// The address that was looked up (a return address less one).
    void* addr() const { return addr_; }
    Option<Bytes> filename_raw() const { return file_; }
    Option<path::Path> filename() const { return file_.map([](Bytes b) { return path::Path::from_bytes(b); }); }
    Option<u32> lineno() const { return line_; }
    Option<u32> colno() const { return column_; }

    static Symbol frame(void* addr, Option<Bytes> name, const symbolize::dwarf::Frame& f) {
        return Symbol(Kind::Frame, addr, name, f.file, f.line, f.column);
    }
    static Symbol symtab(void* addr, Bytes name) { return Symbol(Kind::Symtab, addr, name, None, None, None); }

   private:
    Symbol(Kind k, void* a, Option<Bytes> n, Option<Bytes> f, Option<u32> l, Option<u32> c)
        : kind_(k), addr_(a), name_(n), file_(f), line_(l), column_(c) {}
    Kind kind_;
    void* addr_;
    Option<Bytes> name_;
    Option<Bytes> file_;
    Option<u32> line_;
    Option<u32> column_;
};

using SymbolCallback = void (*)(void* context, const Symbol& symbol);

/// Resolves `addr` (a return address: one is subtracted, unless it is 0).
/// The caller serializes all resolution (the backtrace printer's lock);
/// `resolve` below takes the symbolizer's own lock instead.
QUOR_API void resolve_unsynchronized(void* addr, SymbolCallback cb, void* context);
/// Resolves the frame's instruction pointer.
QUOR_API void resolve_frame_unsynchronized(const Frame& frame, SymbolCallback cb, void* context);
QUOR_API void resolve(void* addr, SymbolCallback cb, void* context);
QUOR_API void resolve_frame(const Frame& frame, SymbolCallback cb, void* context);

namespace detail {
template <class F>
void call_symbol(void* c, const Symbol& s) {
    (*static_cast<::std::remove_reference_t<F>*>(c))(s);
}
}  // namespace detail

template <class F>
void resolve_unsynchronized(void* addr, F&& f) { resolve_unsynchronized(addr, &detail::call_symbol<F>, &f); }
template <class F>
void resolve_frame_unsynchronized(const Frame& frame, F&& f) {
    resolve_frame_unsynchronized(frame, &detail::call_symbol<F>, &f);
}
template <class F>
void resolve(void* addr, F&& f) { resolve(addr, &detail::call_symbol<F>, &f); }
template <class F>
void resolve_frame(const Frame& frame, F&& f) { resolve_frame(frame, &detail::call_symbol<F>, &f); }

/// Drops every cached mapping (taking the symbolizer's lock).
QUOR_API void clear_symbol_cache();

}  // namespace quor::std::backtrace_qr

namespace quor::std::backtrace_qr::symbolize {

constexpr Str DEBUG_PATH = "/usr/lib/debug";
constexpr Str BUILD_ID_PATH = "/usr/lib/debug/.build-id/";
constexpr Str BUILD_ID_SUFFIX = ".debug";
constexpr usize MAPPINGS_CACHE_SIZE = 4;

struct LibrarySegment {
    usize stated_virtual_memory_address;
    usize len;
};

/// One loaded ELF object.
struct Library {
    ffi::OsString name;
    Vec<LibrarySegment> segments;
    usize bias;
};

/// The loaded objects, in the dynamic loader's order.
QUOR_API Vec<Library> native_libraries();
/// A number that changes whenever the loader adds or removes an object.
QUOR_API u64 loader_generation();

/// A parsed file with its DWARF resolver, and the memory they read.
class Mapping {
   public:
    /// Maps and parses the object at `path`, preferring its separate debug
    /// file when one is found.
    QUOR_API static Option<Mapping> new_(path::Path path);
    /// Maps and parses `debug_path` as the debug file of the object at
    /// `path` (with its supplementary file, if it names one).
    QUOR_API static Option<Mapping> new_debug(path::Path path, path::Path debug_path);

    /// Calls back for each symbol at the file-relative address `svma`.
    QUOR_API void resolve(u64 svma, void* addr, SymbolCallback cb, void* context);
    template <class F>
    void resolve(u64 svma, F&& f) { resolve(svma, nullptr, &detail::call_symbol<F>, &f); }

    const elf::Object& object() const { return *object_; }
    /// True when a supplementary (.gnu_debugaltlink) file is in use.
    bool has_supplementary() const { return has_sup_; }

    Mapping(Mapping&&) = default;
    Mapping& operator=(Mapping&&) = default;

   private:
    Mapping() = default;
    static Option<Mapping> mk(mmap::Mmap map, Option<mmap::Mmap> aux, path::Path path, bool debug_file);
    // Declaration order is drop order reversed: the resolver and the parsed
    // objects go before the memory they point into.
    Option<mmap::Mmap> map_;
    stash::Stash stash_;
    Option<elf::Object> sup_object_;
    Option<elf::Object> object_;
    Option<dwarf::Context> cx_;
    bool has_sup_ = false;
};

/// The path of the debug file named by build id `id`.
QUOR_API Option<path::PathBuf> locate_build_id(Bytes id);
QUOR_API Option<path::PathBuf> locate_debuglink(path::Path path, Bytes file_name);
QUOR_API Option<path::PathBuf> locate_debugaltlink(path::Path path, Bytes file_name, Bytes build_id);
QUOR_API bool debug_path_exists();
/// The lower-case hex digit of `nibble` (0..15).
constexpr u8 hex(u8 nibble) { return nibble < 10 ? u8('0' + nibble) : u8('a' + nibble - 10); }

/// The mappings in the cache, most recently used first (library names):
/// for inspecting the cache.
QUOR_API Vec<ffi::OsString> cached_mapping_names();

}  // namespace quor::std::backtrace_qr::symbolize

namespace quor::core::fmt {
/// The demangled name, else the bytes (invalid UTF-8 shown as U+FFFD).
template <>
struct Display<std::backtrace_qr::SymbolName> {
    QUOR_API static Result fmt(const std::backtrace_qr::SymbolName& n, Formatter& f);
};
template <>
struct Debug<std::backtrace_qr::SymbolName> {
    QUOR_API static Result fmt(const std::backtrace_qr::SymbolName& n, Formatter& f);
};
}  // namespace quor::core::fmt

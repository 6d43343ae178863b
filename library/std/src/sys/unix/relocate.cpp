// Completes the loading of libquor.so, before any other code of the library
// runs: applies the relative relocations that the build took out of the
// dynamic loader's table (to the program's copies of exported objects too),
// binds the data relocations that name symbols, and prepares the binding of
// imported functions at their first call (tools/defer_relocations.py
// describes the tables).
//
// Names are looked up here as the loader looks them up: through the objects
// of the global scope in its order (the program first, so that a definition
// of its own wins), with the same rules for which definitions count. The
// lookup reads only the objects' symbol tables, never takes a lock and never
// allocates, so a first call may come from a signal handler or from a child
// between fork and exec. Nothing here may call an imported function before
// it can be bound: the system calls are made directly and names are
// compared by hand; the objects are listed from the C library's debugger
// interface, the one name the loader binds for the library.
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <link.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <quor/core/primitives.hpp>

extern "C" {
// The packed table: a count of words, then address words (even) and bitmap
// words (odd) whose bit k marks the word k + 1 after the last one covered.
[[gnu::visibility("hidden")]] extern const quor::u64 __quor_relr[];
// The exported objects holding packed locations: a count, then for each its
// name (an offset into the dynamic string table), address and size.
[[gnu::visibility("hidden")]] extern const quor::u64 __quor_copied[];
// The number of entries of the linkage relocation table, when the library
// binds those left in it itself; 0 when the loader binds them all.
[[gnu::visibility("hidden")]] extern const quor::u64 __quor_lazy_count;
// For each entry of the linkage relocation table, its name's key: the hash
// of the GNU hash table (low half) and the length (high half).
[[gnu::visibility("hidden")]] extern const quor::u64 __quor_lazy_names[];
// The relocations that name a symbol and are bound when the library is
// loaded (global offset table entries, and the functions every start calls):
// a count, then the relocations, each in the loader's format followed by its
// name's key.
[[gnu::visibility("hidden")]] extern const quor::u64 __quor_symbolic[];
// The library's own ELF header, placed by the linker at its load address,
// and its dynamic section. Everything here is hidden, so that the code
// reaches it relative to itself: the global offset table is not relocated
// yet when the first constructor starts.
[[gnu::visibility("hidden")]] extern const ElfW(Ehdr) __ehdr_start;
[[gnu::visibility("hidden")]] extern const ElfW(Dyn) _DYNAMIC[];
// The C library's debugger interface: r_map lists the loaded objects in
// the loader's order, the program first.
extern r_debug* _dl_debug_addr;
// Where a first call lands (lazy_bind.S), and what it calls.
[[gnu::visibility("hidden")]] void __quor_lazy_resolve();
[[gnu::visibility("hidden")]] void* __quor_lazy_bind(quor::usize index) noexcept;
}

namespace quor::std::sys::unix {

namespace {

constexpr usize PAGE = 4096;  // the granularity of mprotect on x86-64

struct Linkage {
    const ElfW(Rela)* relocations;
    const ElfW(Sym)* symbols;
    const char* names;
};
// Written by the first constructor, before the library can run anything.
constinit Linkage LINKAGE{};

usize load_base() { return reinterpret_cast<usize>(&__ehdr_start); }

long raw_mprotect(usize start, usize length, int protection) {
    long result;
    asm volatile("syscall"
                 : "=a"(result)
                 : "0"(long(SYS_mprotect)), "D"(start), "S"(length), "d"(long(protection))
                 : "rcx", "r11", "memory");
    return result;
}

/// The pages of an object's region that the loader makes read-only after
/// relocating it (PT_GNU_RELRO), made writable for the life of the value.
/// Without that the library cannot run; abort is not bound yet, so a
/// failure traps.
class WritableRelro {
   public:
    WritableRelro(const ElfW(Phdr)* ph, usize count, usize bias) {
        for (usize i = 0; i < count; ++i)
            if (ph[i].p_type == PT_GNU_RELRO) {
                lo_ = (bias + ph[i].p_vaddr) & ~(PAGE - 1);
                hi_ = (bias + ph[i].p_vaddr + ph[i].p_memsz + PAGE - 1) & ~(PAGE - 1);
            }
        if (lo_ != hi_ && raw_mprotect(lo_, hi_ - lo_, PROT_READ | PROT_WRITE) != 0) __builtin_trap();
    }
    ~WritableRelro() {
        if (lo_ != hi_ && raw_mprotect(lo_, hi_ - lo_, PROT_READ) != 0) __builtin_trap();
    }
    WritableRelro(const WritableRelro&) = delete;
    WritableRelro& operator=(const WritableRelro&) = delete;

   private:
    usize lo_ = 0, hi_ = 0;
};

/// The index of the lowest set bit of `bits`, not 0, straight into a 64-bit
/// register (the builtin's int costs a clear and a sign extension). A
/// processor without tzcnt runs it as bsf, the same for a word not 0.
u64 lowest_bit(u64 bits) {
    u64 k;
    asm("tzcnt %1, %0" : "=r"(k) : "r"(bits));
    return k;
}

/// Calls `f(at)` with the link-time address of every location of the
/// packed table, in increasing order.
template <class F>
void for_each_packed(F&& f) {
    const u64 count = __quor_relr[0];
    u64 at = 0;
    for (u64 i = 1; i <= count; ++i) {
        const u64 w = __quor_relr[i];
        if ((w & 1) == 0) {
            f(w);
            at = w + 8;
        } else {
            for (u64 bits = w >> 1; bits != 0; bits &= bits - 1) f(at + 8 * lowest_bit(bits));
            at += 63 * 8;
        }
    }
}

u64 load_word(const char* p) {
    u64 w;
    __builtin_memcpy(&w, p, sizeof w);
    return w;
}

// ---- the global scope ----------------------------------------------------

/// A loaded object's symbol table and hash table, from its dynamic section,
/// with the GNU hash table's parts found beforehand.
struct Object {
    usize base = 0;
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    usize names_size = 0;
    const u16* versions = nullptr;  // DT_VERSYM: bit 15 marks a hidden version
    // DT_GNU_HASH: the bloom filter (its word count less one as a mask, and
    // the second hash's shift), the buckets and the chain, indexed by symbol.
    const u64* bloom = nullptr;
    u32 bloom_mask = 0, bloom_shift = 0;
    const u32* buckets = nullptr;
    u32 bucket_count = 0, first_hashed = 0;
    const u32* chain = nullptr;
    const u32* sysv_hash = nullptr;  // DT_HASH, for an object without the other
};

// The objects loaded when the library was, in the loader's order: the
// global scope of every lookup the loader would have made for it.
constexpr usize MAX_OBJECTS = 32;
constinit Object SCOPE[MAX_OBJECTS]{};
constinit usize SCOPE_LENGTH = 0;
// Whether every loaded object fits in SCOPE: then a name found in none is
// defined nowhere in it (later dlopen calls aside).
constinit bool SCOPE_COMPLETE = true;

void add_to_scope(const link_map& object) {
    Object& o = SCOPE[SCOPE_LENGTH];
    o.base = object.l_addr;
    for (const ElfW(Dyn)* d = object.l_ld; d->d_tag != DT_NULL; ++d) {
        const usize at = o.base + d->d_un.d_ptr;
        switch (d->d_tag) {
            case DT_SYMTAB: o.symbols = reinterpret_cast<const ElfW(Sym)*>(at); break;
            case DT_STRTAB: o.names = reinterpret_cast<const char*>(at); break;
            case DT_STRSZ: o.names_size = d->d_un.d_val; break;
            case DT_VERSYM: o.versions = reinterpret_cast<const u16*>(at); break;
            case DT_GNU_HASH: {
                const auto* h = reinterpret_cast<const u32*>(at);
                o.bucket_count = h[0];
                o.first_hashed = h[1];
                o.bloom_mask = h[2] - 1;
                o.bloom_shift = h[3];
                o.bloom = reinterpret_cast<const u64*>(h + 4);
                o.buckets = reinterpret_cast<const u32*>(o.bloom + h[2]);
                o.chain = o.buckets + o.bucket_count - o.first_hashed;
                break;
            }
            case DT_HASH: o.sysv_hash = reinterpret_cast<const u32*>(at); break;
            default: break;
        }
    }
    if (o.symbols != nullptr && o.names != nullptr && (o.bloom != nullptr || o.sysv_hash != nullptr))
        ++SCOPE_LENGTH;
}

/// Lists the loaded objects; returns the program's.
const link_map* list_scope() {
    const link_map* program = _dl_debug_addr->r_map;
    for (const link_map* m = program; m != nullptr; m = m->l_next) {
        if (SCOPE_LENGTH == MAX_OBJECTS) {
            SCOPE_COMPLETE = false;
            break;
        }
        if (m->l_ld != nullptr) add_to_scope(*m);
    }
    return program;
}

/// A name looked up, with its hashes: the GNU one known beforehand, the
/// other computed only if an object lacks a GNU hash table.
struct Name {
    const char* text;
    usize length;
    u32 gnu;
    u32 sysv = 0;
    bool sysv_known = false;

    Name(const char* s, u64 key) : text(s), length(key >> 32), gnu(u32(key)) {}

    u32 sysv_hash() {
        if (!sysv_known) {
            for (usize i = 0; i < length; ++i) {
                sysv = (sysv << 4) + u8(text[i]);
                const u32 high = sysv & 0xf0000000u;
                sysv ^= high >> 24;
                sysv &= ~high;
            }
            sysv_known = true;
        }
        return sysv;
    }
};

bool within_page(const char* p) { return (reinterpret_cast<usize>(p) & (PAGE - 1)) <= PAGE - 8; }

/// Whether the object's name at `offset` is `name`: compared with its
/// terminating zero a word at a time, the last few bytes as a word too when
/// that cannot reach into the next page.
bool same_name(const Object& o, usize offset, const Name& name) {
    const usize n = name.length + 1;
    if (offset >= o.names_size || o.names_size - offset < n) return false;
    const char* a = o.names + offset;
    const char* b = name.text;
    usize i = 0;
    for (; i + 8 <= n; i += 8)
        if (load_word(a + i) != load_word(b + i)) return false;
    if (i == n) return true;
    if (within_page(a + i) && within_page(b + i)) {
        const u64 mask = (u64(1) << (8 * (n - i))) - 1;
        return ((load_word(a + i) ^ load_word(b + i)) & mask) == 0;
    }
    for (; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

bool visible(const Object& o, u32 index) { return o.versions == nullptr || (o.versions[index] & 0x8000) == 0; }

/// The object's symbol of that name (hidden versions skipped), or null.
const ElfW(Sym)* find_in(const Object& o, Name& name) {
    if (o.bloom != nullptr) {
        const u32 h = name.gnu;
        const u64 mask = (u64(1) << (h % 64)) | (u64(1) << ((h >> o.bloom_shift) % 64));
        if ((o.bloom[(h / 64) & o.bloom_mask] & mask) != mask) return nullptr;
        u32 i = o.buckets[h % o.bucket_count];
        if (i < o.first_hashed) return nullptr;
        for (;; ++i) {
            const u32 hash = o.chain[i];
            if ((hash | 1) == (h | 1) && visible(o, i) && same_name(o, o.symbols[i].st_name, name))
                return &o.symbols[i];
            if (hash & 1) return nullptr;
        }
    }
    const u32* h = o.sysv_hash;
    const u32 buckets = h[0];
    const u32* chain = h + 2 + buckets;
    for (u32 i = h[2 + name.sysv_hash() % buckets]; i != 0; i = chain[i])
        if (visible(o, i) && same_name(o, o.symbols[i].st_name, name)) return &o.symbols[i];
    return nullptr;
}

/// Whether the loader would take `s` as the definition. A function's
/// binding needs a definition; a data reference may also take a program's
/// undefined symbol with an address (its linkage entry, which stands for
/// the function everywhere in a program linked without -fPIE).
bool counts(const ElfW(Sym)& s, bool need_definition) {
    const unsigned type = ELF64_ST_TYPE(s.st_info), bind = ELF64_ST_BIND(s.st_info);
    constexpr unsigned TYPES = 1u << STT_NOTYPE | 1u << STT_OBJECT | 1u << STT_FUNC | 1u << STT_COMMON;
    constexpr unsigned BINDS = 1u << STB_GLOBAL | 1u << STB_WEAK | 1u << STB_GNU_UNIQUE;
    if (s.st_shndx == SHN_UNDEF && need_definition) return false;
    return s.st_value != 0 && (TYPES >> type & 1) != 0 && (BINDS >> bind & 1) != 0;
}

/// The address the global scope gives `name`, or null when no object of
/// the scope defines it.
void* look_up(Name& name, bool need_definition) {
    for (usize k = 0; k < SCOPE_LENGTH; ++k) {
        const ElfW(Sym)* s = find_in(SCOPE[k], name);
        if (s != nullptr && counts(*s, need_definition))
            return reinterpret_cast<void*>(SCOPE[k].base + s->st_value);
    }
    return nullptr;
}

[[noreturn]] void no_definition(const char* name) {
    // The C library the program runs with lacks a function that the one
    // the library was linked against has.
    static constexpr char MESSAGE[] = "fatal runtime error: no definition of an imported function: ";
    usize length = 0;
    while (name[length] != '\0') ++length;
    (void)!::write(2, MESSAGE, sizeof MESSAGE - 1);
    (void)!::write(2, name, length);
    (void)!::write(2, "\n", 1);
    ::abort();
}

/// The address for a relocation naming `name`: from the scope, or, for a
/// name it lacks, from dlsym, which also sees what dlopen added since.
/// Leaves errno as it was.
void* resolve(Name name, bool need_definition, bool weak) {
    if (void* found = look_up(name, need_definition)) return found;
    if (weak && SCOPE_COMPLETE) return nullptr;
    const int saved = errno;
    void* found = ::dlsym(RTLD_DEFAULT, name.text);
    errno = saved;
    if (found == nullptr && !weak) no_definition(name.text);
    return found;
}

/// Binds the relocations that name symbols: global offset table entries,
/// which the library reads only once its constructors run, and the slots of
/// the functions every start calls, which need a definition.
void bind_symbolic(usize base) {
    for (u64 i = 0; i < __quor_symbolic[0]; ++i) {
        const u64* entry = __quor_symbolic + 1 + 4 * i;
        const u64 offset = entry[0], info = entry[1], addend = entry[2];
        const ElfW(Sym)& s = LINKAGE.symbols[ELF64_R_SYM(info)];
        const bool function = ELF64_R_TYPE(info) == R_X86_64_JUMP_SLOT;
        const bool weak = ELF64_ST_BIND(s.st_info) == STB_WEAK;
        auto* target = static_cast<u8*>(resolve(Name(LINKAGE.names + s.st_name, entry[3]), function, weak));
        *reinterpret_cast<u8**>(base + offset) = target == nullptr ? nullptr : target + addend;
    }
}

/// A program compiled without -fPIC holds copies of the exported objects it
/// reads directly, made from the library's bytes when the program was
/// relocated: before the packed relocations were applied. Finds them among
/// the program's copy relocations and relocates them the same way.
void relocate_program_copies(usize base, const link_map& program) {
    const u64 objects = __quor_copied[0];
    if (objects == 0) return;
    const usize bias = program.l_addr;
    const ElfW(Rela)* rela = nullptr;
    usize rela_size = 0;
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    for (const ElfW(Dyn)* d = program.l_ld; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_RELA) rela = reinterpret_cast<const ElfW(Rela)*>(bias + d->d_un.d_ptr);
        if (d->d_tag == DT_RELASZ) rela_size = d->d_un.d_val;
        if (d->d_tag == DT_SYMTAB) symbols = reinterpret_cast<const ElfW(Sym)*>(bias + d->d_un.d_ptr);
        if (d->d_tag == DT_STRTAB) names = reinterpret_cast<const char*>(bias + d->d_un.d_ptr);
    }
    if (rela == nullptr || symbols == nullptr || names == nullptr) return;
    for (usize i = 0; i < rela_size / sizeof(ElfW(Rela)); ++i) {
        if (ELF64_R_TYPE(rela[i].r_info) != R_X86_64_COPY) continue;
        const char* name = names + symbols[ELF64_R_SYM(rela[i].r_info)].st_name;
        for (u64 k = 0; k < objects; ++k) {
            const u64* object = &__quor_copied[1 + 3 * k];
            if (__builtin_strcmp(LINKAGE.names + object[0], name) != 0) continue;
            const u64 start = object[1], size = object[2];
            auto* copy = reinterpret_cast<u8*>(bias + rela[i].r_offset);
            WritableRelro writable(reinterpret_cast<const ElfW(Phdr)*>(::getauxval(AT_PHDR)), ::getauxval(AT_PHNUM),
                                   bias);
            for_each_packed([&](u64 at) {
                if (at - start < size) *reinterpret_cast<usize*>(copy + (at - start)) += base;
            });
        }
    }
}

// Priority 101, the first that programs may use: before the library's
// other constructors, and so before any code that reads the tables these
// relocations fill or calls an imported function.
[[gnu::constructor(101)]] void complete_loading() {
    if (__quor_relr[0] == 0 && __quor_lazy_count == 0 && __quor_symbolic[0] == 0) return;
    const usize base = load_base();
    usize* got = nullptr;
    for (const ElfW(Dyn)* d = _DYNAMIC; d->d_tag != DT_NULL; ++d) {
        const usize at = base + d->d_un.d_ptr;
        if (d->d_tag == DT_JMPREL) LINKAGE.relocations = reinterpret_cast<const ElfW(Rela)*>(at);
        if (d->d_tag == DT_SYMTAB) LINKAGE.symbols = reinterpret_cast<const ElfW(Sym)*>(at);
        if (d->d_tag == DT_STRTAB) LINKAGE.names = reinterpret_cast<const char*>(at);
        if (d->d_tag == DT_PLTGOT) got = reinterpret_cast<usize*>(at);
    }
    if (LINKAGE.relocations == nullptr || LINKAGE.symbols == nullptr || LINKAGE.names == nullptr || got == nullptr)
        __builtin_trap();
    const link_map* program = nullptr;
    {
        // The packed locations and the global offset table lie in the
        // library's read-only region.
        WritableRelro writable(reinterpret_cast<const ElfW(Phdr)*>(base + __ehdr_start.e_phoff),
                               __ehdr_start.e_phnum, base);
        for_each_packed([base](u64 at) { *reinterpret_cast<usize*>(base + at) += base; });
        // A slot of a function not bound yet leads (with the load base
        // added among the packed relocations) to its linkage table entry's
        // second half, which pushes the function's index and jumps to the
        // first entry; that one jumps through the third word of the global
        // offset table. From here on an imported function may be called.
        if (__quor_lazy_count != 0) got[2] = reinterpret_cast<usize>(&__quor_lazy_resolve);
        program = list_scope();
        bind_symbolic(base);
    }
    relocate_program_copies(base, *program);
}

}  // namespace

}  // namespace quor::std::sys::unix

// Binds the imported function of linkage relocation `index`: looks its name
// up as the loader would have, stores the address in the function's slot
// and returns it. Two threads that bind one function together store the
// same address.
extern "C" [[gnu::visibility("hidden")]] void* __quor_lazy_bind(quor::usize index) noexcept {
    using namespace quor::std::sys::unix;
    const ElfW(Rela)& r = LINKAGE.relocations[index];
    const char* name = LINKAGE.names + LINKAGE.symbols[ELF64_R_SYM(r.r_info)].st_name;
    void* target = resolve(Name(name, __quor_lazy_names[index]), true, false);
    __atomic_store_n(reinterpret_cast<void**>(load_base() + r.r_offset), target, __ATOMIC_RELEASE);
    return target;
}

// Completes the loading of libquor.so, before any other code of the library
// runs: applies the relative relocations that the build took out of the
// dynamic loader's table, and prepares the binding of imported functions at
// their first call (tools/defer_relocations.py describes both).
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <link.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <quor/core/primitives.hpp>
#include <quor/std/sys/unix/relocate.hpp>

extern "C" {
// The packed table: a count of words, then address words (even) and bitmap
// words (odd) whose bit k marks the word k + 1 after the last one covered.
extern const quor::u64 __quor_relr[];
// The number of entries of the linkage relocation table, when the library
// binds those left in it itself; 0 when the loader binds them all.
extern const quor::u64 __quor_lazy_count;
// The library's own ELF header, placed by the linker at its load address,
// and its dynamic section.
extern const ElfW(Ehdr) __ehdr_start;
extern const ElfW(Dyn) _DYNAMIC[];
// Where a first call lands (lazy_bind.S), and what it calls.
void __quor_lazy_resolve();
void* __quor_lazy_bind(quor::usize index) noexcept;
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

// Adds the load base to every location the packed table names.
void apply_packed_relocations(usize base) {
    const u64 count = __quor_relr[0];
    usize* where = nullptr;
    for (u64 i = 1; i <= count; ++i) {
        const u64 w = __quor_relr[i];
        if ((w & 1) == 0) {
            where = reinterpret_cast<usize*>(base + w);
            *where++ += base;
        } else {
            for (u64 bits = w >> 1; bits != 0; bits &= bits - 1) where[__builtin_ctzll(bits)] += base;
            where += 63;
        }
    }
}

// Each slot of a function bound at its first call holds, as linked, the
// address of the second half of its linkage table entry (push the index,
// jump to the first entry): moved to where the library was loaded, and the
// first entry's jump target (the third word of the global offset table)
// set to the resolver.
void prepare_lazy_binding(usize base) {
    const u64 count = __quor_lazy_count;
    usize* got = nullptr;
    for (const ElfW(Dyn)* d = _DYNAMIC; d->d_tag != DT_NULL; ++d) {
        const usize at = base + d->d_un.d_ptr;
        if (d->d_tag == DT_JMPREL) LINKAGE.relocations = reinterpret_cast<const ElfW(Rela)*>(at);
        if (d->d_tag == DT_SYMTAB) LINKAGE.symbols = reinterpret_cast<const ElfW(Sym)*>(at);
        if (d->d_tag == DT_STRTAB) LINKAGE.names = reinterpret_cast<const char*>(at);
        if (d->d_tag == DT_PLTGOT) got = reinterpret_cast<usize*>(at);
    }
    if (LINKAGE.relocations == nullptr || LINKAGE.symbols == nullptr || LINKAGE.names == nullptr || got == nullptr)
        ::abort();
    for (u64 i = 0; i < count; ++i) {
        const ElfW(Rela)& r = LINKAGE.relocations[i];
        if (ELF64_R_TYPE(r.r_info) == R_X86_64_JUMP_SLOT) *reinterpret_cast<usize*>(base + r.r_offset) += base;
    }
    got[2] = reinterpret_cast<usize>(&__quor_lazy_resolve);
}

// Priority 101, the first that programs may use: before the library's
// other constructors, and so before any code that reads the tables these
// relocations fill or calls an imported function.
[[gnu::constructor(101)]] void complete_loading() {
    if (__quor_relr[0] == 0 && __quor_lazy_count == 0) return;
    const usize base = load_base();
    // Both write into the region that the loader has made read-only after
    // relocating (the packed tables, the head of the global offset table):
    // it is writable only meanwhile. Without that the library cannot run.
    const auto* ph = reinterpret_cast<const ElfW(Phdr)*>(base + __ehdr_start.e_phoff);
    usize lo = 0, hi = 0;
    for (usize i = 0; i < __ehdr_start.e_phnum; ++i)
        if (ph[i].p_type == PT_GNU_RELRO) {
            lo = (base + ph[i].p_vaddr) & ~(PAGE - 1);
            hi = (base + ph[i].p_vaddr + ph[i].p_memsz + PAGE - 1) & ~(PAGE - 1);
        }
    if (hi == 0 || ::mprotect(reinterpret_cast<void*>(lo), hi - lo, PROT_READ | PROT_WRITE) != 0) ::abort();
    apply_packed_relocations(base);
    if (__quor_lazy_count != 0) prepare_lazy_binding(base);
    if (::mprotect(reinterpret_cast<void*>(lo), hi - lo, PROT_READ) != 0) ::abort();
}

}  // namespace

void relocate::bind_all_imports() {
    static constinit bool all_bound = false;
    if (__atomic_load_n(&all_bound, __ATOMIC_ACQUIRE)) return;
    for (u64 i = 0; i < __quor_lazy_count; ++i)
        if (ELF64_R_TYPE(LINKAGE.relocations[i].r_info) == R_X86_64_JUMP_SLOT) (void)__quor_lazy_bind(i);
    __atomic_store_n(&all_bound, true, __ATOMIC_RELEASE);
}

}  // namespace quor::std::sys::unix

// Binds the imported function of linkage relocation `index`: looks its name
// up as the loader would have (dlsym from the global scope: the program
// first, so that a definition of its own wins), stores the address in the
// function's slot and returns it. Leaves errno as it was. Two threads that
// bind one function together store the same address.
extern "C" [[gnu::visibility("hidden")]] void* __quor_lazy_bind(quor::usize index) noexcept {
    using quor::std::sys::unix::LINKAGE;
    const ElfW(Rela)& r = LINKAGE.relocations[index];
    const char* name = LINKAGE.names + LINKAGE.symbols[ELF64_R_SYM(r.r_info)].st_name;
    const int saved = errno;
    void* target = ::dlsym(RTLD_DEFAULT, name);
    if (target == nullptr) {
        // The C library the program runs with lacks a function that the one
        // the library was linked against has.
        static constexpr char MESSAGE[] = "fatal runtime error: no definition of an imported function: ";
        (void)!::write(2, MESSAGE, sizeof MESSAGE - 1);
        (void)!::write(2, name, __builtin_strlen(name));
        (void)!::write(2, "\n", 1);
        ::abort();
    }
    errno = saved;
    __atomic_store_n(reinterpret_cast<void**>(quor::std::sys::unix::load_base() + r.r_offset), target,
                     __ATOMIC_RELEASE);
    return target;
}

// Completes the loading of libquor.so, before any other code of the library
// runs: applies the relative relocations that the build took out of the
// dynamic loader's table (to the program's copies of exported objects too),
// and prepares the binding of imported functions at their first call
// (tools/defer_relocations.py describes both).
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <quor/core/primitives.hpp>
#include <quor/std/sys/unix/relocate.hpp>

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
// The library's own ELF header, placed by the linker at its load address,
// and its dynamic section. Everything here is hidden, so that the code
// reaches it relative to itself: the global offset table is not relocated
// yet when the first constructor starts.
[[gnu::visibility("hidden")]] extern const ElfW(Ehdr) __ehdr_start;
[[gnu::visibility("hidden")]] extern const ElfW(Dyn) _DYNAMIC[];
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
// Set once bind_all_imports has bound every function.
constinit bool ALL_BOUND = false;

usize load_base() { return reinterpret_cast<usize>(&__ehdr_start); }

/// The pages of an object's region that the loader makes read-only after
/// relocating it (PT_GNU_RELRO), made writable for the life of the value.
/// Without that the library cannot run, so a failure aborts.
class WritableRelro {
   public:
    WritableRelro(const ElfW(Phdr)* ph, usize count, usize bias) {
        for (usize i = 0; i < count; ++i)
            if (ph[i].p_type == PT_GNU_RELRO) {
                lo_ = (bias + ph[i].p_vaddr) & ~(PAGE - 1);
                hi_ = (bias + ph[i].p_vaddr + ph[i].p_memsz + PAGE - 1) & ~(PAGE - 1);
            }
        if (lo_ != hi_ && ::mprotect(reinterpret_cast<void*>(lo_), hi_ - lo_, PROT_READ | PROT_WRITE) != 0)
            ::abort();
    }
    ~WritableRelro() {
        if (lo_ != hi_ && ::mprotect(reinterpret_cast<void*>(lo_), hi_ - lo_, PROT_READ) != 0) ::abort();
    }
    WritableRelro(const WritableRelro&) = delete;
    WritableRelro& operator=(const WritableRelro&) = delete;

   private:
    usize lo_ = 0, hi_ = 0;
};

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
            for (u64 bits = w >> 1; bits != 0; bits &= bits - 1) f(at + 8 * u64(__builtin_ctzll(bits)));
            at += 63 * 8;
        }
    }
}

/// A program compiled without -fPIC holds copies of the exported objects it
/// reads directly, made from the library's bytes when the program was
/// relocated: before the packed relocations were applied. Finds them among
/// the program's copy relocations and relocates them the same way.
void relocate_program_copies(usize base) {
    const u64 objects = __quor_copied[0];
    if (objects == 0) return;
    const auto* ph = reinterpret_cast<const ElfW(Phdr)*>(::getauxval(AT_PHDR));
    const usize count = ::getauxval(AT_PHNUM);
    usize bias = 0;
    const ElfW(Dyn)* dynamic = nullptr;
    for (usize i = 0; i < count; ++i)
        if (ph[i].p_type == PT_PHDR) bias = reinterpret_cast<usize>(ph) - ph[i].p_vaddr;
    for (usize i = 0; i < count; ++i)
        if (ph[i].p_type == PT_DYNAMIC) dynamic = reinterpret_cast<const ElfW(Dyn)*>(bias + ph[i].p_vaddr);
    if (dynamic == nullptr) return;
    const ElfW(Rela)* rela = nullptr;
    usize rela_size = 0;
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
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
            if (::strcmp(LINKAGE.names + object[0], name) != 0) continue;
            const u64 start = object[1], size = object[2];
            auto* copy = reinterpret_cast<u8*>(bias + rela[i].r_offset);
            WritableRelro writable(ph, count, bias);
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
    if (__quor_relr[0] == 0 && __quor_lazy_count == 0) return;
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
        ::abort();
    {
        // The packed locations and the head of the global offset table lie
        // in the library's read-only region.
        WritableRelro writable(reinterpret_cast<const ElfW(Phdr)*>(base + __ehdr_start.e_phoff),
                               __ehdr_start.e_phnum, base);
        for_each_packed([base](u64 at) { *reinterpret_cast<usize*>(base + at) += base; });
        // A slot of a function not bound yet leads (with the load base
        // added among the packed relocations) to its linkage table entry's
        // second half, which pushes the function's index and jumps to the
        // first entry; that one jumps through the third word of the global
        // offset table.
        if (__quor_lazy_count != 0) got[2] = reinterpret_cast<usize>(&__quor_lazy_resolve);
    }
    relocate_program_copies(base);
}

}  // namespace

void relocate::bind_all_imports() {
    if (__atomic_load_n(&ALL_BOUND, __ATOMIC_ACQUIRE)) return;
    for (u64 i = 0; i < __quor_lazy_count; ++i)
        if (ELF64_R_TYPE(LINKAGE.relocations[i].r_info) == R_X86_64_JUMP_SLOT) (void)__quor_lazy_bind(i);
    __atomic_store_n(&ALL_BOUND, true, __ATOMIC_RELEASE);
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

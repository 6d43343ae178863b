// Applies the relative relocations that the build took out of the dynamic
// loader's table (tools/pack_relocs.py), before any other code of the
// library runs.
#include <elf.h>
#include <link.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <quor/core/primitives.hpp>

extern "C" {
// The packed table: a count of words, then address words (even) and bitmap
// words (odd) whose bit k marks the word k + 1 after the last one covered.
extern const quor::u64 __quor_relr[];
// The library's own ELF header, placed by the linker at its load address.
extern const ElfW(Ehdr) __ehdr_start;
}

namespace quor::std::sys::unix {

namespace {

constexpr usize PAGE = 4096;  // the granularity of mprotect on x86-64

// Priority 101, the first that programs may use: before the library's
// other constructors (and before anything they reach), all of which may
// read the tables these relocations fill. The loader has made that region
// read-only already; it is writable only while the table is applied.
[[gnu::constructor(101)]] void apply_packed_relocations() {
    const u64 count = __quor_relr[0];
    if (count == 0) return;
    const usize base = reinterpret_cast<usize>(&__ehdr_start);
    const auto* ph = reinterpret_cast<const ElfW(Phdr)*>(base + __ehdr_start.e_phoff);
    usize lo = 0, hi = 0;
    for (usize i = 0; i < __ehdr_start.e_phnum; ++i)
        if (ph[i].p_type == PT_GNU_RELRO) {
            lo = (base + ph[i].p_vaddr) & ~(PAGE - 1);
            hi = (base + ph[i].p_vaddr + ph[i].p_memsz + PAGE - 1) & ~(PAGE - 1);
        }
    // Without the region writable the library cannot run at all.
    if (hi == 0 || ::mprotect(reinterpret_cast<void*>(lo), hi - lo, PROT_READ | PROT_WRITE) != 0) ::abort();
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
    if (::mprotect(reinterpret_cast<void*>(lo), hi - lo, PROT_READ) != 0) ::abort();
}

}  // namespace

}  // namespace quor::std::sys::unix

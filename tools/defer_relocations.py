#!/usr/bin/env python3
"""Takes most of libquor.so's load-time work away from the dynamic loader,
for the library to do itself when it starts (library/std/src/sys/unix/
relocate.cpp), more cheaply or only when needed.

    defer_relocations.py LIBRARY BIND_NOW_LIST

musl's loader (1.2.3) binds every imported function when a program starts,
each a lookup by name through the program and every library (about 400
instructions), and applies every relocation one by one (about 45 each);
libquor.so imports some 160 functions and holds about a thousand pointers
in its tables (virtual tables, format strings, caller locations). Every
program paid for all of it before main: more than three times the whole
start of a C program.

Relative relocations. Those in .data.rel.ro, .data and the global offset
table move into a packed table in the usual bitmap form (an address word,
then words whose bits mark which of the next 63 words need the load base
added): a few hundred bytes, applied in a few instructions each. Each
packed location gets its addend written in place, so applying the table is
adding the load base. Left to the loader: the init and fini arrays and
thread-local images, which the C library reads before the library's
constructors run. A program may hold a copy of an exported object (a copy
relocation, made while it is loaded, so before the library's constructors
run): the exported objects with packed locations are listed (their name in
the dynamic string table, address and size), and the library finds the
program's copies among its copy relocations and relocates them too.

Global offset table entries naming a symbol (R_X86_64_GLOB_DAT) move to a
table of their own, which the library binds in its first constructor with
its own lookup: cheaper than the loader's, since the hash and length of
every name are written beside it here.

Imported functions. The x86-64 linkage table has the lazy form already:
each slot first leads to a stub that pushes the function's index and jumps
to a resolver. The library binds them itself, its own preemptible functions
included: those named in BIND_NOW_LIST (library/libquor.bindnow, what every
program's start calls) with the symbol relocations, the others at their
first call. The loader is given no linkage relocation at all (DT_PLTRELSZ
0); what it must still bind (LOADER_BOUND: the list of loaded objects the
library's lookup walks) stays in, or moves to, its main table, a linkage
relocation being marked done (R_X86_64_NONE) in place so that every
function keeps its index.

What the library reads goes into the space that library/std/src/sys/unix/
relocate_table.S reserves: `__quor_relr` (a count, then the packed words),
`__quor_copied` (a count, then the exported objects), `__quor_lazy_count`
(the entries of the linkage relocation table), `__quor_lazy_names` (the key
of each entry's name) and `__quor_symbolic` (a count, then the relocations,
each followed by its name's key). The loader's main table keeps its remaining
entries in their order; its size in the dynamic section and its section
header shrink to match. A library done already is left as it is.
"""

import struct
import sys

R_X86_64_NONE, R_X86_64_GLOB_DAT, R_X86_64_JUMP_SLOT, R_X86_64_RELATIVE = 0, 6, 7, 8
DT_NULL, DT_PLTRELSZ, DT_RELASZ, DT_RELACOUNT = 0, 2, 8, 0x6FFFFFF9
STT_OBJECT, STT_TLS = 1, 6
SHT_NOBITS = 8
PT_GNU_RELRO = 0x6474E552
# Sections whose relocations may wait for the library's first constructor.
PACKED_SECTIONS = (".data.rel.ro", ".data", ".got")
WORD = 8
BITS = 63  # locations one bitmap word covers
SYMBOLIC_ENTRY = 32  # a relocation in the loader's format, then its name's key
# What the library's own lookup needs to list the loaded objects (the C
# library's debugger interface), bound by the loader before the library's
# first constructor runs.
LOADER_BOUND = ("_dl_debug_addr",)


def name_key(name):
    """What the library's lookup knows of a name beforehand: its hash in
    the GNU hash table form (low half) and its length (high half)."""
    h = 5381
    for c in name.encode():
        h = (h * 33 + c) & 0xFFFFFFFF
    return len(name.encode()) << 32 | h


class Elf:
    def __init__(self, data):
        self.data = data
        if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
            raise SystemExit("not a little-endian 64-bit ELF file")
        (self.shoff,) = struct.unpack_from("<Q", data, 0x28)
        self.shentsize, self.shnum, self.shstrndx = struct.unpack_from("<HHH", data, 0x3A)
        self.sections = []
        for i in range(self.shnum):
            f = struct.unpack_from("<IIQQQQIIQQ", data, self.shoff + i * self.shentsize)
            self.sections.append(dict(name_off=f[0], type=f[1], addr=f[3], offset=f[4], size=f[5], link=f[6],
                                      entsize=f[9], index=i))
        strtab = self.sections[self.shstrndx]
        for s in self.sections:
            s["name"] = self.cstr(strtab["offset"] + s["name_off"])
        (phoff,) = struct.unpack_from("<Q", data, 0x20)
        phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
        self.relro = (0, 0)
        for i in range(phnum):
            p_type, _flags, _off, vaddr, _paddr, _filesz, memsz = struct.unpack_from("<IIQQQQQ", data, phoff + i * phentsize)
            if p_type == PT_GNU_RELRO:
                self.relro = (vaddr, vaddr + memsz)

    def cstr(self, off):
        return self.data[off:self.data.index(b"\0", off)].decode()

    def section(self, name):
        for s in self.sections:
            if s["name"] == name:
                return s
        raise SystemExit("no section " + name)

    def set_size(self, s, size):
        struct.pack_into("<Q", self.data, self.shoff + s["index"] * self.shentsize + 0x20, size)

    def symbols(self, table):
        strtab = self.sections[table["link"]]
        for off in range(table["offset"], table["offset"] + table["size"], 24):
            name, info, _other, shndx, value, size = struct.unpack_from("<IBBHQQ", self.data, off)
            yield self.cstr(strtab["offset"] + name), info, shndx, value, size

    def file_offset(self, addr):
        for s in self.sections:
            if s["type"] != SHT_NOBITS and s["addr"] <= addr < s["addr"] + s["size"]:
                return s["offset"] + addr - s["addr"]
        raise SystemExit("address %#x is in no section of the file" % addr)


def encode(addrs):
    """The bitmap form of sorted, word-aligned addresses."""
    out = []
    i = 0
    while i < len(addrs):
        out.append(addrs[i])
        base = addrs[i] + WORD
        i += 1
        while True:
            bitmap = 0
            while i < len(addrs) and addrs[i] - base < BITS * WORD:
                bitmap |= 1 << ((addrs[i] - base) // WORD)
                i += 1
            if bitmap == 0:
                break
            out.append(bitmap << 1 | 1)
            base += BITS * WORD
    return out


def decode(words):
    addrs = []
    base = 0
    for w in words:
        if w & 1 == 0:
            addrs.append(w)
            base = w + WORD
        else:
            bits = w >> 1
            for k in range(BITS):
                if bits >> k & 1:
                    addrs.append(base + k * WORD)
            base += BITS * WORD
    return addrs


def find_symbol(elf, name):
    for n, _info, _shndx, value, size in elf.symbols(elf.section(".symtab")):
        if n == name:
            return value, size
    raise SystemExit("no symbol %s" % name)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__.split("\n\n")[1])
    path = sys.argv[1]
    bind_now = set()
    for line in open(sys.argv[2]):
        line = line.split("#", 1)[0].strip()
        if line:
            bind_now.add(line)
    data = bytearray(open(path, "rb").read())
    elf = Elf(data)

    table_addr, table_size = find_symbol(elf, "__quor_relr")
    table_off = elf.file_offset(table_addr)
    capacity = table_size // WORD - 1
    lazy_addr, _ = find_symbol(elf, "__quor_lazy_count")
    lazy_off = elf.file_offset(lazy_addr)
    if struct.unpack_from("<Q", data, table_off)[0] or struct.unpack_from("<Q", data, lazy_off)[0]:
        return  # done already

    symbolic_addr, symbolic_size = find_symbol(elf, "__quor_symbolic")
    symbolic_off = elf.file_offset(symbolic_addr)
    names_addr, names_size = find_symbol(elf, "__quor_lazy_names")
    names_off = elf.file_offset(names_addr)
    copied_addr, copied_size = find_symbol(elf, "__quor_copied")
    copied_off = elf.file_offset(copied_addr)
    regions = [(s["addr"], s["addr"] + s["size"]) for s in map(elf.section, PACKED_SECTIONS)]

    def packable(offset, rtype):
        return rtype == R_X86_64_RELATIVE and any(a <= offset < b for a, b in regions) and offset % WORD == 0

    rela = elf.section(".rela.dyn")
    entries = [struct.unpack_from("<QQq", data, off) for off in range(rela["offset"], rela["offset"] + rela["size"], 24)]
    packed = [(off, addend) for off, info, addend in entries if packable(off, info & 0xFFFFFFFF)]
    kept = [e for e in entries if not packable(e[0], e[1] & 0xFFFFFFFF)]

    dynsym = elf.section(".dynsym")
    dynstr = elf.section(".dynstr")

    def symbol(info):
        """(name, type) of a relocation's symbol."""
        name_off, st_info = struct.unpack_from("<IB", data, dynsym["offset"] + 24 * (info >> 32))
        return elf.cstr(dynstr["offset"] + name_off), st_info & 0xF

    # Global offset table entries of symbols, thread-local ones aside (the
    # loader's business), the library binds itself when it is loaded.
    def bindable(info):
        if info & 0xFFFFFFFF != R_X86_64_GLOB_DAT or info >> 32 == 0:
            return False
        name, kind = symbol(info)
        return kind != STT_TLS and name not in LOADER_BOUND

    symbolic = [e for e in kept if bindable(e[1])]
    kept = [e for e in kept if not bindable(e[1])]

    # Linkage relocations: the functions the loader binds move to its table
    # (marked done in place, so that every function keeps its index); those
    # bound when the library is loaded join the symbol relocations. The
    # slots of the others hold, as linked, where their entry's lazy half
    # lies: the load base is added with the packed relocations, and the
    # library binds them at their first call.
    plt = elf.section(".rela.plt")
    plt_count = plt["size"] // 24
    if plt_count > names_size // WORD:
        raise SystemExit("%s: %d linkage relocations; __quor_lazy_names has room for %d"
                         % (path, plt_count, names_size // WORD))
    lazy = 0
    for index, off in enumerate(range(plt["offset"], plt["offset"] + plt["size"], 24)):
        r_offset, info, addend = struct.unpack_from("<QQq", data, off)
        if info & 0xFFFFFFFF != R_X86_64_JUMP_SLOT:
            raise SystemExit("%s: unexpected linkage relocation type %d" % (path, info & 0xFFFFFFFF))
        name = symbol(info)[0]
        struct.pack_into("<Q", data, names_off + WORD * index, name_key(name))
        if name in LOADER_BOUND:
            kept.append((r_offset, info, addend))
            struct.pack_into("<Q", data, off + 8, info >> 32 << 32 | R_X86_64_NONE)
        elif name in bind_now:
            symbolic.append((r_offset, info, addend))
        else:
            if elf.relro[0] <= r_offset < elf.relro[1]:
                # Linked to bind everything at load (-z now): the slots are
                # read-only once the library runs, so none can be bound later.
                raise SystemExit("%s: the linkage slots are read-only after loading; link without -z now" % path)
            lazy += 1
            packed.append((r_offset, struct.unpack_from("<q", data, elf.file_offset(r_offset))[0]))

    if SYMBOLIC_ENTRY * len(symbolic) + WORD > symbolic_size:
        raise SystemExit("%s: %d symbol relocations; __quor_symbolic has room for %d"
                         % (path, len(symbolic), (symbolic_size - WORD) // SYMBOLIC_ENTRY))
    struct.pack_into("<Q", data, symbolic_off, len(symbolic))
    for i, (r_offset, info, addend) in enumerate(symbolic):
        struct.pack_into("<QQqQ", data, symbolic_off + WORD + SYMBOLIC_ENTRY * i, r_offset, info, addend,
                         name_key(symbol(info)[0]))
    struct.pack_into("<Q", data, lazy_off, plt_count)

    packed.sort()
    words = encode([off for off, _ in packed])
    if len(words) > capacity:
        raise SystemExit("%s: the packed relocations take %d words; __quor_relr holds %d"
                         % (path, len(words), capacity))
    if decode(words) != [off for off, _ in packed]:
        raise SystemExit("internal error: the packed table does not decode to its relocations")
    for off, addend in packed:
        struct.pack_into("<q", data, elf.file_offset(off), addend)
    struct.pack_into("<Q", data, table_off, len(words))
    for i, w in enumerate(words):
        struct.pack_into("<Q", data, table_off + WORD * (1 + i), w)

    # The exported objects holding packed locations, which a program may
    # have copied: the library applies the same relocations to such a copy.
    copied = []
    for off in range(dynsym["offset"], dynsym["offset"] + dynsym["size"], 24):
        name_off, info, _o, shndx, value, size = struct.unpack_from("<IBBHQQ", data, off)
        if shndx != 0 and info & 0xF == STT_OBJECT and any(value <= p < value + size for p, _ in packed):
            copied.append((name_off, value, size))
    if 3 * len(copied) + 1 > copied_size // WORD:
        raise SystemExit("%s: %d exported objects hold packed relocations; __quor_copied has room for %d"
                         % (path, len(copied), (copied_size // WORD - 1) // 3))
    struct.pack_into("<Q", data, copied_off, len(copied))
    for i, entry in enumerate(copied):
        struct.pack_into("<QQQ", data, copied_off + WORD * (1 + 3 * i), *entry)

    new_size = 24 * len(kept)
    if new_size > rela["size"]:
        raise SystemExit("%s: the loader's table outgrows its section" % path)
    data[rela["offset"]:rela["offset"] + rela["size"]] = bytes(rela["size"])
    for i, e in enumerate(kept):
        struct.pack_into("<QQq", data, rela["offset"] + 24 * i, *e)
    elf.set_size(rela, new_size)
    leading_relative = 0
    for _off, info, _a in kept:
        if info & 0xFFFFFFFF != R_X86_64_RELATIVE:
            break
        leading_relative += 1
    dyn = elf.section(".dynamic")
    for off in range(dyn["offset"], dyn["offset"] + dyn["size"], 16):
        tag, _val = struct.unpack_from("<qQ", data, off)
        if tag == DT_NULL:
            break
        if tag == DT_RELASZ:
            struct.pack_into("<Q", data, off + 8, new_size)
        elif tag == DT_PLTRELSZ:
            struct.pack_into("<Q", data, off + 8, 0)
        elif tag == DT_RELACOUNT:
            struct.pack_into("<Q", data, off + 8, leading_relative)

    with open(path, "r+b") as f:
        f.write(data)
    print("%s: %d of %d imported functions bound at first call; %d relocations packed into %d words (%d "
          "exported objects hold some); %d symbol relocations bound by the library; %d left to the loader"
          % (path, lazy, plt_count, len(packed), len(words), len(copied), len(symbolic), len(kept)))


if __name__ == "__main__":
    main()

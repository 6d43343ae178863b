#!/usr/bin/env python3
"""Moves libquor.so's relative relocations of its data out of the dynamic
loader's table into a packed table that the library applies itself.

    pack_relocs.py LIBRARY

musl's loader spends about 35 instructions on each relocation, and a table
of pointers in a shared library is one relocation per pointer: virtual
tables, format-string tables and caller locations come to about a thousand,
paid by every program at start. Packed in the usual bitmap form (an address
word, then words whose bits mark which of the next 63 words need the load
base added), they take a few hundred bytes, and the library's first
constructor (library/std/src/sys/unix/relocate.cpp) applies them in a few
instructions each.

Packed: those in .data.rel.ro, .data and the global offset table, which
only the library's own code reads. Left to the loader: the init and fini
arrays and thread-local images, which the C library reads before the
library's constructors run, and every relocation inside an exported object,
because a program may copy such an object (a copy relocation) while it is
loaded, before any constructor of the library has run.

The packed table goes into the space that library/std/src/sys/unix/
relocate_table.S reserves (`__quor_relr`: a count, then the words). Each
packed location gets its addend written in place, so that applying the
table is adding the load base. The loader's table keeps the remaining
entries in their order; its size in the dynamic section and its section
header shrink to match. A library packed already is left as it is.
"""

import struct
import sys

R_X86_64_RELATIVE = 8
DT_NULL, DT_RELA, DT_RELASZ, DT_RELACOUNT = 0, 7, 8, 0x6FFFFFF9
SHT_SYMTAB, SHT_DYNSYM = 2, 11
STT_OBJECT = 1
# Sections whose relocations may wait for the library's first constructor.
PACKED_SECTIONS = (".data.rel.ro", ".data", ".got")
WORD = 8
BITS = 63  # locations one bitmap word covers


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
            if s["type"] != 8 and s["addr"] <= addr < s["addr"] + s["size"]:  # not SHT_NOBITS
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


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__.split("\n\n")[1])
    path = sys.argv[1]
    data = bytearray(open(path, "rb").read())
    elf = Elf(data)

    table = next(((v, s) for n, _i, _x, v, s in elf.symbols(elf.section(".symtab")) if n == "__quor_relr"), None)
    if table is None:
        raise SystemExit("%s: no __quor_relr table" % path)
    table_addr, table_size = table
    table_off = elf.file_offset(table_addr)
    capacity = table_size // WORD - 1
    (packed_already,) = struct.unpack_from("<Q", data, table_off)
    if packed_already:
        return

    regions = [(s["addr"], s["addr"] + s["size"]) for s in map(elf.section, PACKED_SECTIONS)]
    exported = [(v, v + s) for _n, info, shndx, v, s in elf.symbols(elf.section(".dynsym"))
                if shndx != 0 and info & 0xF == STT_OBJECT and s > 0]

    def packable(offset, rtype):
        return (rtype == R_X86_64_RELATIVE and any(a <= offset < b for a, b in regions) and offset % WORD == 0
                and not any(a <= offset < b for a, b in exported))

    rela = elf.section(".rela.dyn")
    entries = [struct.unpack_from("<QQq", data, off) for off in range(rela["offset"], rela["offset"] + rela["size"], 24)]
    packed = sorted((off, addend) for off, info, addend in entries if packable(off, info & 0xFFFFFFFF))
    kept = [e for e in entries if not packable(e[0], e[1] & 0xFFFFFFFF)]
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

    new_size = 24 * len(kept)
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
        elif tag == DT_RELACOUNT:
            struct.pack_into("<Q", data, off + 8, leading_relative)

    with open(path, "r+b") as f:
        f.write(data)
    print("%s: %d relative relocations packed into %d words, %d left to the loader"
          % (path, len(packed), len(words), len(kept)))


if __name__ == "__main__":
    main()

/*
 * Reads 64-bit ELF images held in memory and answers lookups on them. Parsing collects the section
 * headers and the defined function and object symbols once; later calls find a section by name,
 * inflate it into the caller's stash when it is compressed, map an address to a symbol name, or
 * extract the build id and debug links. Offsets taken from the file are range-checked before use,
 * and a lookup that fails yields None.
 */
#include <quor/backtrace/symbolize/elf.hpp>
#include <quor/backtrace/symbolize/inflate.hpp>

namespace quor::std::backtrace_qr::symbolize::elf {
namespace {

constexpr u16 SHN_UNDEF = 0;
constexpr u8 STT_OBJECT = 1;
constexpr u8 STT_FUNC = 2;

// Fixed-width reads of the file's byte order at checked offsets.
struct Reader {
    Bytes data;
    bool big;
    // Never computes off + n, which could wrap. With 100 bytes, off 96 and n 8 compare 8 against 4
    // and fail. The read methods do not check, so callers must ask here first.
    bool fits(u64 off, u64 n) const { return off <= data.len() && n <= data.len() - off; }
    u64 uint(u64 off, int n) const {
        u64 v = 0;
        const u8* p = data.as_ptr() + off;
        // The bytes 01 02 give 0x0201 in a little-endian file and 0x0102 in a big-endian one.
        // Reading bytewise also removes any need for alignment.
        for (int i = 0; i < n; ++i) v |= u64(p[big ? n - 1 - i : i]) << (8 * i);
        return v;
    }
    u16 u16_(u64 off) const { return u16(uint(off, 2)); }
    u32 u32_(u64 off) const { return u32(uint(off, 4)); }
    u64 u64_(u64 off) const { return uint(off, 8); }
};

// Deflate expands by at most 1032:1; a larger stated size is corrupt (and
// allocating it could take all memory).
bool plausible_size(u64 size, usize compressed) { return size <= u64(compressed) * 1032 + 64; }

bool bytes_eq(Bytes a, Str b) {
    if (a.len() != b.len()) return false;
    for (usize i = 0; i < a.len(); ++i)
        if (a.as_ptr()[i] != u8(b.as_bytes().as_ptr()[i])) return false;
    return true;
}

// The NUL-terminated string at `off`; nothing when it runs off the end.
Option<Bytes> cstr_at(Bytes table, u64 off) {
    // An offset equal to the length is refused too, because not even a terminator would fit there.
    if (off >= table.len()) return None;
    const u8* p = table.as_ptr() + off;
    usize n = 0, max = table.len() - usize(off);
    while (n < max && p[n]) ++n;
    if (n == max) return None;
    return Bytes(p, n);
}

}  // namespace

Option<Object> Object::parse(Bytes data) {
    const u8* h = data.as_ptr();
    // The length test must come first: it covers these bytes and the unchecked header reads below,
    // the last of which ends at offset 64.
    if (data.len() < 64 || h[0] != 0x7f || h[1] != 'E' || h[2] != 'L' || h[3] != 'F' || h[4] != 2 ||
        (h[5] != 1 && h[5] != 2) || h[6] != 1)
        return None;
    Reader r{data, h[5] == 2};
    if (r.u32_(20) != 1) return None;  // e_version
    Object obj;
    obj.endian_ = r.big ? Endian::Big : Endian::Little;
    obj.data_ = data;
    u64 shoff = r.u64_(40);
    u16 shentsize = r.u16_(58);
    u64 shnum = r.u16_(60);
    u64 shstrndx = r.u16_(62);
    if (shoff != 0 && shentsize != 64) return None;
    if (shoff != 0 && shnum == 0 && r.fits(shoff, 64)) shnum = r.u64_(shoff + 32);  // extended count in sh_size
    if (shoff != 0 && shstrndx == 0xffff && r.fits(shoff, 64)) shstrndx = r.u32_(shoff + 40);
    // Without a usable section table the result is an Object with no sections or symbols, not a
    // failure. Capping shnum by the file size first keeps shnum * 64 from wrapping and bounds the
    // reserve.
    if (shoff == 0 || shnum == 0 || shnum > data.len() / 64 || !r.fits(shoff, shnum * 64)) return obj;
    obj.sections_.reserve(usize(shnum));
    for (u64 i = 0; i < shnum; ++i) {
        u64 o = shoff + i * 64;
        obj.sections_.push(SectionHeader{r.u32_(o), r.u32_(o + 4), r.u64_(o + 8), r.u64_(o + 16), r.u64_(o + 24),
                                         r.u64_(o + 32), r.u32_(o + 40), r.u32_(o + 44), r.u64_(o + 56)});
    }
    if (shstrndx < shnum) {
        if (auto names = obj.raw_data(obj.sections_[usize(shstrndx)]); names.is_some()) obj.section_names_ = *names;
    }

    // Symbols: the full table when present, otherwise the dynamic one.
    const SectionHeader* table = nullptr;
    for (const SectionHeader& s : obj.sections_)
        if (s.type == SHT_SYMTAB) {
            table = &s;
            break;
        }
    if (!table)
        for (const SectionHeader& s : obj.sections_)
            if (s.type == SHT_DYNSYM) {
                table = &s;
                break;
            }
    // The link field of a symbol table is the index of its string table, so it needs a range check
    // before indexing.
    if (table && table->link < shnum) {
        auto syms = obj.raw_data(*table);
        auto strs = obj.raw_data(obj.sections_[table->link]);
        if (syms.is_some() && strs.is_some()) {
            obj.strings_ = *strs;
            Reader s{*syms, r.big};
            // Entries are 24 bytes. The division drops a partial last entry, which keeps the
            // unchecked reads in the loop inside the table.
            usize n = syms->len() / 24;
            obj.syms_.reserve(4);
            for (usize i = 0; i < n; ++i) {
                u64 o = u64(i) * 24;
                u8 info = syms->as_ptr()[o + 4];
                u16 shndx = s.u16_(o + 6);
                // The low four bits hold the type, the high four the binding. Undefined symbols
                // are skipped because this file gives them no definition.
                u8 type = info & 0xf;
                if ((type != STT_OBJECT && type != STT_FUNC) || shndx == SHN_UNDEF) continue;
                obj.syms_.push(ParsedSym{s.u64_(o + 8), s.u64_(o + 16), s.u32_(o)});
            }
            // search_symtab bisects on the address, so it relies on this sort. Symbols sharing an
            // address end up in no particular order.
            obj.syms_.sort_unstable_by_key([](const ParsedSym& p) { return p.address; });
        }
    }
    return obj;
}

Option<Bytes> Object::raw_data(const SectionHeader& s) const {
    // Such sections take no space in the file, so their offset and size must not be checked
    // against it.
    if (s.type == SHT_NOBITS) return Bytes();
    Reader r{data_, false};
    if (!r.fits(s.offset, s.size)) return None;
    return Bytes(data_.as_ptr() + s.offset, usize(s.size));
}

Option<Bytes> Object::section_name(const SectionHeader& s) const { return cstr_at(section_names_, s.name); }

Option<const SectionHeader&> Object::section_header(Str name) const {
    for (const SectionHeader& s : sections_) {
        auto n = section_name(s);
        if (n.is_some() && bytes_eq(*n, name)) return Option<const SectionHeader&>(s);
    }
    return None;
}

Option<Bytes> Object::section(stash::Stash& stash, Str name) const {
    if (auto h = section_header(name); h.is_some()) {
        auto data = raw_data(*h);
        // Once the exact name is found, a failure ends the lookup; the ".zdebug_" form is tried
        // only when that name is absent.
        if (data.is_none()) return None;
        if (!(h->flags & SHF_COMPRESSED) || h->type == SHT_NOBITS) return data;
        // Elf64_Chdr: ch_type, ch_reserved, ch_size, ch_addralign.
        Reader c{*data, endian_ == Endian::Big};
        if (!c.fits(0, 24) || c.u32_(0) != ELFCOMPRESS_ZLIB) return None;
        u64 size = c.u64_(8);
        // Must precede the allocation. A 100-byte section may claim at most 103264 bytes.
        if (!plausible_size(size, data->len())) return None;
        auto out = stash.allocate(usize(size));
        // decompress_zlib demands that the output be filled exactly, so a wrong stated size fails
        // here.
        if (out.is_none() || !inflate::decompress_zlib(data->slice_from(24), *out)) return None;
        return Bytes(*out);
    }
    // The older scheme: ".zdebug_x" holds "ZLIB", the size as a big-endian
    // u64 (four zero bytes, then a u32), then a zlib stream.
    Bytes n = name.as_bytes();
    constexpr usize PREFIX = 7;  // ".debug_"
    if (n.len() < PREFIX || !bytes_eq(n.slice_to(PREFIX), ".debug_")) return None;
    for (const SectionHeader& s : sections_) {
        auto sn = section_name(s);
        // ".debug_info" has 11 bytes and ".zdebug_info" 12. The length test also guarantees the 8
        // bytes that slice_to takes.
        if (sn.is_none() || sn->len() != n.len() + 1 || !bytes_eq(sn->slice_to(8), ".zdebug_")) continue;
        bool same = true;
        for (usize i = PREFIX; i < n.len(); ++i) same &= sn->as_ptr()[i + 1] == n.as_ptr()[i];
        if (!same) continue;
        auto data = raw_data(s);
        if (data.is_none() || data->len() < 12) return None;
        const u8* p = data->as_ptr();
        if (p[0] != 'Z' || p[1] != 'L' || p[2] != 'I' || p[3] != 'B' || p[4] | p[5] | p[6] | p[7]) return None;
        u64 size = (u64(p[8]) << 24) | (u64(p[9]) << 16) | (u64(p[10]) << 8) | p[11];
        if (!plausible_size(size, data->len())) return None;
        auto out = stash.allocate(usize(size));
        if (out.is_none() || !inflate::decompress_zlib(data->slice_from(12), *out)) return None;
        return Bytes(*out);
    }
    return None;
}

Option<Bytes> Object::search_symtab(u64 address) const {
    const ParsedSym* s = syms_.as_ptr();
    usize lo = 0, hi = syms_.len();
    // The first symbol after `address`; the candidate is the one before it.
    while (lo < hi) {
        usize mid = lo + (hi - lo) / 2;
        if (s[mid].address <= address)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Also the result for an empty table. With symbols at 0x100 and 0x200, address 0x180 ends with
    // lo at 1, so the candidate is the one at 0x100.
    if (lo == 0) return None;
    const ParsedSym& sym = s[lo - 1];
    // The end is inclusive, so a symbol of size zero still matches its own address. Earlier
    // symbols that might enclose the address are not tried.
    if (!(sym.address <= address && address <= sym.address + sym.size)) return None;
    return cstr_at(strings_, sym.name);
}

Option<Bytes> Object::build_id() const {
    Reader rd{data_, endian_ == Endian::Big};
    for (const SectionHeader& s : sections_) {
        if (s.type != SHT_NOTE) continue;
        auto d = raw_data(s);
        if (d.is_none()) continue;
        Reader r{*d, rd.big};
        u64 off = 0;
        while (r.fits(off, 12)) {
            u64 namesz = r.u32_(off), descsz = r.u32_(off + 4), type = r.u32_(off + 8);
            u64 name_off = off + 12;
            // Name and descriptor are each padded to four bytes, so a namesz of 5 takes 8. Both
            // sizes are 32-bit values held in u64, which keeps these sums from wrapping.
            u64 desc_off = name_off + ((namesz + 3) & ~u64(3));
            // A malformed note ends the walk of this section only; the outer loop goes on to the
            // next.
            if (!r.fits(name_off, namesz) || !r.fits(desc_off, descsz)) break;
            const u8* nm = d->as_ptr() + name_off;
            if (type == NT_GNU_BUILD_ID && namesz == 4 && nm[0] == 'G' && nm[1] == 'N' && nm[2] == 'U' && nm[3] == 0)
                return Bytes(d->as_ptr() + desc_off, usize(descsz));
            off = desc_off + ((descsz + 3) & ~u64(3));
        }
    }
    return None;
}

Option<Object::DebugLink> Object::gnu_debuglink() const {
    auto h = section_header(".gnu_debuglink");
    if (h.is_none()) return None;
    auto d = raw_data(*h);
    if (d.is_none()) return None;
    auto name = cstr_at(*d, 0);
    if (name.is_none()) return None;
    // The checksum follows the name, its NUL and padding to a multiple of four: a 9-byte name puts
    // it at offset 12.
    u64 crc_off = (name->len() + 1 + 3) & ~u64(3);
    Reader r{*d, endian_ == Endian::Big};
    if (!r.fits(crc_off, 4)) return None;
    return DebugLink{*name, r.u32_(crc_off)};
}

Option<Object::DebugAltLink> Object::gnu_debugaltlink() const {
    auto h = section_header(".gnu_debugaltlink");
    if (h.is_none()) return None;
    auto d = raw_data(*h);
    if (d.is_none()) return None;
    auto name = cstr_at(*d, 0);
    if (name.is_none()) return None;
    // The bytes after the NUL are returned as they are and may be empty.
    return DebugAltLink{*name, d->slice_from(name->len() + 1)};
}

}  // namespace quor::std::backtrace_qr::symbolize::elf

/*
 * Maps a code address to its stack of source frames, inlined calls included, using DWARF versions
 * 2 to 5. Context::new_ has read_units index the unit headers and, for the main file, the address
 * ranges; units of a supplementary file serve only as targets of references. find_frames picks the
 * unit covering an address, decodes its line program and functions on first use, and calls back
 * once per frame, innermost first. Bytes values are views into the sections or into buffers held
 * by a Unit, so both must outlive them. Damaged input ends the decoding of that piece and keeps
 * what was read before.
 */
#include <quor/backtrace/symbolize/dwarf.hpp>

namespace quor::std::backtrace_qr::symbolize::dwarf {
namespace {

// ---- constants ----------------------------------------------------------
enum : u16 {
    DW_TAG_class_type = 0x02,
    DW_TAG_structure_type = 0x13,
    DW_TAG_union_type = 0x17,
    DW_TAG_inlined_subroutine = 0x1d,
    DW_TAG_subprogram = 0x2e,
    DW_TAG_namespace = 0x39,
};
// Two pairs are synonyms to read_die: DW_AT_linkage_name with DW_AT_MIPS_linkage_name, and
// DW_AT_addr_base with DW_AT_GNU_addr_base.
enum : u16 {
    DW_AT_name = 0x03,
    DW_AT_stmt_list = 0x10,
    DW_AT_low_pc = 0x11,
    DW_AT_high_pc = 0x12,
    DW_AT_comp_dir = 0x1b,
    DW_AT_abstract_origin = 0x31,
    DW_AT_specification = 0x47,
    DW_AT_ranges = 0x55,
    DW_AT_call_column = 0x57,
    DW_AT_call_file = 0x58,
    DW_AT_call_line = 0x59,
    DW_AT_linkage_name = 0x6e,
    DW_AT_str_offsets_base = 0x72,
    DW_AT_addr_base = 0x73,
    DW_AT_rnglists_base = 0x74,
    DW_AT_MIPS_linkage_name = 0x2007,
    DW_AT_GNU_addr_base = 0x2133,
};
// The form alone tells how many bytes a value takes. A form has to be handled in both read_value
// and skip_value with the same size, because one unknown form makes the rest of its DIE
// unreadable.
enum : u16 {
    DW_FORM_addr = 0x01,
    DW_FORM_block2 = 0x03,
    DW_FORM_block4 = 0x04,
    DW_FORM_data2 = 0x05,
    DW_FORM_data4 = 0x06,
    DW_FORM_data8 = 0x07,
    DW_FORM_string = 0x08,
    DW_FORM_block = 0x09,
    DW_FORM_block1 = 0x0a,
    DW_FORM_data1 = 0x0b,
    DW_FORM_flag = 0x0c,
    DW_FORM_sdata = 0x0d,
    DW_FORM_strp = 0x0e,
    DW_FORM_udata = 0x0f,
    DW_FORM_ref_addr = 0x10,
    DW_FORM_ref1 = 0x11,
    DW_FORM_ref2 = 0x12,
    DW_FORM_ref4 = 0x13,
    DW_FORM_ref8 = 0x14,
    DW_FORM_ref_udata = 0x15,
    DW_FORM_indirect = 0x16,
    DW_FORM_sec_offset = 0x17,
    DW_FORM_exprloc = 0x18,
    DW_FORM_flag_present = 0x19,
    DW_FORM_strx = 0x1a,
    DW_FORM_addrx = 0x1b,
    DW_FORM_ref_sup4 = 0x1c,
    DW_FORM_strp_sup = 0x1d,
    DW_FORM_data16 = 0x1e,
    DW_FORM_line_strp = 0x1f,
    DW_FORM_ref_sig8 = 0x20,
    DW_FORM_implicit_const = 0x21,
    DW_FORM_loclistx = 0x22,
    DW_FORM_rnglistx = 0x23,
    DW_FORM_ref_sup8 = 0x24,
    // strx1 to strx4 must stay consecutive: the readers compute the index width as form -
    // DW_FORM_strx1 + 1, so 0x27 gives 3 bytes.
    DW_FORM_strx1 = 0x25,
    DW_FORM_strx2 = 0x26,
    DW_FORM_strx3 = 0x27,
    DW_FORM_strx4 = 0x28,
    DW_FORM_addrx1 = 0x29,
    DW_FORM_addrx2 = 0x2a,
    DW_FORM_addrx3 = 0x2b,
    DW_FORM_addrx4 = 0x2c,
    DW_FORM_GNU_addr_index = 0x1f01,
    DW_FORM_GNU_str_index = 0x1f02,
    DW_FORM_GNU_ref_alt = 0x1f20,
    DW_FORM_GNU_strp_alt = 0x1f21,
};
// How far DW_AT_abstract_origin / DW_AT_specification chains are followed.
constexpr int MAX_REFERENCE_HOPS = 16;

// ---- reading ------------------------------------------------------------
struct Cursor {
    const u8* p;
    const u8* end;
    // Sticky: no method clears it. Callers can therefore do several reads in a row and test it
    // once, since a failed read returns zero or an empty view.
    bool bad = false;

    Cursor(Bytes b) : p(b.as_ptr()), end(b.as_ptr() + b.len()) {}
    Cursor(const u8* a, const u8* b) : p(a), end(b) {}
    // An offset past the section gives a cursor that is already bad and sits at the end; an offset
    // equal to the length is accepted and fails on the first read instead.
    static Cursor at(Bytes b, u64 off) {
        Cursor c(b);
        if (off > b.len()) c.bad = true, c.p = c.end;
        else c.p += off;
        return c;
    }
    usize left() const { return usize(end - p); }
    // n is compared with what is left before the pointer moves, so a huge length taken from the
    // file cannot carry p past end.
    bool skip(u64 n) {
        if (n > left()) {
            bad = true;
            p = end;
            return false;
        }
        p += n;
        return true;
    }
    // Assembles n bytes, least significant first, whatever the host byte order: 34 12 gives
    // 0x1234. n must lie between 0 and 8, as v holds 64 bits; n = 0 gives 0 and consumes nothing.
    u64 fixed(int n) {
        if (usize(n) > left()) {
            bad = true;
            p = end;
            return 0;
        }
        u64 v = 0;
        for (int i = 0; i < n; ++i) v |= u64(p[i]) << (8 * i);
        p += n;
        return v;
    }
    u8 u8_() { return u8(fixed(1)); }
    u16 u16_() { return u16(fixed(2)); }
    u32 u32_() { return u32(fixed(4)); }
    u64 u64_() { return fixed(8); }
    // Takes seven bits per byte, low group first, until a byte without the top bit: 80 02 gives 0
    // + (2 << 7) = 256. Groups past bit 63 are dropped but their bytes are still consumed, which
    // keeps the cursor in step and avoids an oversized shift.
    u64 uleb() {
        u64 v = 0;
        int shift = 0;
        for (;;) {
            if (p == end) {
                bad = true;
                return 0;
            }
            u8 b = *p++;
            if (shift < 64) v |= u64(b & 0x7f) << shift;
            shift += 7;
            if (!(b & 0x80)) return v;
        }
    }
    i64 sleb() {
        i64 v = 0;
        int shift = 0;
        u8 b;
        do {
            if (p == end) {
                bad = true;
                return 0;
            }
            b = *p++;
            if (shift < 64) v |= i64(u64(b & 0x7f) << shift);
            shift += 7;
        } while (b & 0x80);
        // Bit 6 of the last byte is the sign. For the single byte 7f, v is 127 and shift is 7, so
        // filling all bits from 7 upwards gives -1.
        if (shift < 64 && (b & 0x40)) v |= i64(~u64(0) << shift);
        return v;
    }
    // Returns a view without the terminator and steps past it. A string that runs into the end of
    // the range counts as a failure rather than as a shortened string.
    Bytes cstr() {
        const u8* s = p;
        while (p < end && *p) ++p;
        if (p == end) {
            bad = true;
            return Bytes();
        }
        Bytes r(s, usize(p - s));
        ++p;
        return r;
    }
    // size is 4 in 32-bit DWARF and 8 in 64-bit DWARF.
    u64 offset(int size) { return fixed(size); }
};

Option<Bytes> cstr_at(Bytes sec, u64 off) {
    if (off >= sec.len()) return None;
    Cursor c = Cursor::at(sec, off);
    Bytes s = c.cstr();
    if (c.bad) return None;
    return s;
}

// ---- abbreviations ------------------------------------------------------
struct AttrSpec {
    u16 name;
    u16 form;
    // DW_FORM_implicit_const keeps its value in the abbreviation table and has no bytes in the
    // DIE, so it has to be stored with the specification.
    i64 implicit;
};
struct Abbrev {
    u64 code;
    u16 tag;
    bool children;
    // The attributes of this entry are Abbrevs::attrs[first] up to, but not including, first +
    // count; one shared vector serves the whole table.
    u32 first;
    u32 count;
};
struct Abbrevs {
    Vec<Abbrev> list;
    Vec<AttrSpec> attrs;

    // Reads entries until code 0. An entry joins the list only after its closing 0, 0 pair has
    // been seen, so find never returns one with a partial attribute list.
    void parse(Bytes sec, u64 off) {
        Cursor c = Cursor::at(sec, off);
        while (!c.bad) {
            u64 code = c.uleb();
            if (code == 0 || c.bad) return;
            // Braced initialisers are evaluated left to right, which the code relies on: the tag
            // precedes the children byte in the data. Parentheses would not guarantee that order.
            Abbrev a{code, u16(c.uleb()), c.u8_() != 0, u32(attrs.len()), 0};
            for (;;) {
                u64 name = c.uleb(), form = c.uleb();
                if (c.bad) return;  // a table without its end is dropped from here on
                if (name == 0 && form == 0) break;
                i64 implicit = form == DW_FORM_implicit_const ? c.sleb() : 0;
                attrs.push(AttrSpec{u16(name), u16(form), implicit});
                a.count++;
            }
            list.push(a);
        }
    }
    const Abbrev* find(u64 code) const {
        // Codes are normally 1, 2, 3, ...: try the direct slot first.
        if (code >= 1 && code <= list.len() && list.as_ptr()[code - 1].code == code) return &list.as_ptr()[code - 1];
        // Reached for tables with gaps or out of order codes. The returned pointer refers into
        // list, so the table must not grow while it is in use.
        for (const Abbrev& a : list)
            if (a.code == code) return &a;
        return nullptr;
    }
};

// ---- line tables --------------------------------------------------------
struct Row {
    // Within a sequence the addresses strictly increase, as parse_lines enforces. A row applies
    // from its address up to that of the next row, or to the end of the sequence.
    u64 addr;
    u32 file;
    u32 line;
    u32 column;
};
// A contiguous run of code, [begin, end), whose rows are rows[first] to rows[first + count - 1].
// Rows may only be searched inside one sequence, since addresses can start again lower in the
// next.
struct Sequence {
    u64 begin;
    u64 end;
    u32 first;
    u32 count;
};
struct LineTable {
    Vec<Row> rows;
    Vec<Sequence> seqs;
    // Full paths, indexed directly by the file number of a row or of a call site.
    Vec<Vec<u8>> files;
};

// ---- functions ----------------------------------------------------------
struct Func {
    // One entry stands for one address range, so a function split into several ranges appears
    // several times with the same depth and name.
    u64 begin;
    u64 end;
    // Nesting level of the DIE in the unit. An inlined call lies deeper than the function that
    // contains it, which is how find_frames orders the frames.
    u32 depth;
    // The place in the enclosing function where this one was inlined; all three stay zero for a
    // DW_TAG_subprogram.
    u32 call_file;
    u32 call_line;
    u32 call_column;
    // A view, either into a string section or into Unit::qualified, so the qualified strings must
    // not be changed once names have been resolved.
    Bytes name;
    bool has_name;
};

}  // namespace

struct Unit {
    u64 offset;  // of the header in .debug_info
    // Offset just past the unit, also in .debug_info; readers of its DIEs lower their cursor's end
    // to it so that they cannot run into the next unit.
    u64 end;
    u64 first_die;
    u16 version;
    u8 addr_size;
    u8 offset_size;
    Abbrevs abbrevs;
    // Starting base for the entries of range lists that are stored as offsets.
    u64 low_pc = 0;
    // Zero stands for an absent attribute here; read_str_index then falls back to the position
    // after the header.
    u64 str_offsets_base = 0;
    u64 addr_base = 0;
    u64 rnglists_base = 0;
    Option<u64> stmt_list;
    Bytes comp_dir;
    Bytes name;
    // Set as parsing begins, not when it succeeds, so a damaged table is tried once and then stays
    // as it is. funcs_done works the same way.
    bool lines_done = false;
    LineTable lines;
    bool funcs_done = false;
    Vec<Func> funcs;      // sorted by begin
    // Functions known only by a plain name, qualified by their enclosing
    // namespaces and classes ("ns::Class::f"), by DIE offset.
    Vec<u64> qualified_at;
    Vec<Vec<u8>> qualified;
    Vec<u64> funcs_reach;  // running maximum of end
};

namespace {
// Refers to the unit by index because Dwarf::units still grows while ranges are being collected,
// which could move the units and leave a pointer dangling.
struct UnitRange {
    u64 begin;
    u64 end;
    u32 unit;
};
}  // namespace

struct Dwarf {
    Sections s;
    // Not owned: Context holds and deletes both objects. Null when there is no supplementary file.
    Dwarf* sup = nullptr;
    Vec<Unit> units;
    Vec<UnitRange> ranges;  // sorted by begin
    // Parallel to ranges: reach[i] is the largest end among ranges[0] to ranges[i]. It tells a
    // backward search when no earlier range can still cover the address.
    Vec<u64> reach;

    Unit* unit_at(u64 off);
};

namespace {

// A decoded attribute value.
struct Value {
    // None means absent, or present but of no use, such as a string whose offset lies outside its
    // section. Check kind before relying on the other fields.
    enum Kind : u8 { None, Udata, Sdata, Addr, Str, Ref, Block, SecOffset, Flag } kind = None;
    // Also set for signed constants, as the same bits, so readers of constants can use u without
    // telling Udata from Sdata.
    u64 u = 0;
    i64 s = 0;
    Bytes str;
    Dwarf* ref_file = nullptr;  // for Ref: the file whose .debug_info the offset is in
    u16 form = 0;
};

// Entries are addr_size bytes each, counted from the unit's base: with base 8 and size 8, index 3
// reads at 8 + 3 * 8 = 32. A read outside the section yields 0.
u64 read_addr_index(Dwarf& d, const Unit& u, u64 index) {
    u64 off = u.addr_base + index * u.addr_size;
    Cursor c = Cursor::at(d.s.debug_addr, off);
    u64 v = c.fixed(u.addr_size);
    return c.bad ? 0 : v;
}

// Two steps: the index selects an offset in .debug_str_offsets, and that offset selects the text
// in .debug_str. With 4-byte offsets and no base, index 2 reads its offset at 8 + 2 * 4 = 16.
Option<Bytes> read_str_index(Dwarf& d, const Unit& u, u64 index) {
    // Without a base, DWARF 5 places the first entry after the 8-byte header.
    u64 base = u.str_offsets_base ? u.str_offsets_base : (u.offset_size == 8 ? 16 : 8);
    Cursor c = Cursor::at(d.s.debug_str_offsets, base + index * u.offset_size);
    u64 off = c.offset(u.offset_size);
    if (c.bad) return None;
    return cstr_at(d.s.debug_str, off);
}

// Reads one attribute value of `form`; false when the form is unknown or
// the data runs out (the rest of the DIE cannot be decoded then).
bool read_value(Dwarf& d, const Unit& u, Cursor& c, u16 form, i64 implicit, Value& v) {
    v = Value();
    v.form = form;
    // With DW_FORM_indirect the real form stands in the data ahead of the value, and may itself be
    // indirect. Five levels are followed and a sixth is refused, so a long chain of them cannot
    // hold up decoding.
    for (int indirect = 0; form == DW_FORM_indirect; ++indirect) {
        if (indirect > 4) return false;
        form = u16(c.uleb());
        v.form = form;
    }
    switch (form) {
        case DW_FORM_addr: v.kind = Value::Addr, v.u = c.fixed(u.addr_size); break;
        case DW_FORM_addrx: case DW_FORM_GNU_addr_index: v.kind = Value::Addr, v.u = read_addr_index(d, u, c.uleb()); break;
        case DW_FORM_addrx1: v.kind = Value::Addr, v.u = read_addr_index(d, u, c.fixed(1)); break;
        case DW_FORM_addrx2: v.kind = Value::Addr, v.u = read_addr_index(d, u, c.fixed(2)); break;
        case DW_FORM_addrx3: v.kind = Value::Addr, v.u = read_addr_index(d, u, c.fixed(3)); break;
        case DW_FORM_addrx4: v.kind = Value::Addr, v.u = read_addr_index(d, u, c.fixed(4)); break;
        case DW_FORM_data1: v.kind = Value::Udata, v.u = c.fixed(1); break;
        case DW_FORM_data2: v.kind = Value::Udata, v.u = c.fixed(2); break;
        case DW_FORM_data4: v.kind = Value::Udata, v.u = c.fixed(4); break;
        case DW_FORM_data8: v.kind = Value::Udata, v.u = c.fixed(8); break;
        // The sixteen bytes do not fit in u, so only the kind is recorded. Blocks below are
        // likewise stepped over without keeping their contents.
        case DW_FORM_data16: v.kind = Value::Block, c.skip(16); break;
        case DW_FORM_udata: v.kind = Value::Udata, v.u = c.uleb(); break;
        case DW_FORM_sdata: v.kind = Value::Sdata, v.s = c.sleb(), v.u = u64(v.s); break;
        case DW_FORM_implicit_const: v.kind = Value::Sdata, v.s = implicit, v.u = u64(implicit); break;
        case DW_FORM_flag: v.kind = Value::Flag, v.u = c.fixed(1); break;
        case DW_FORM_flag_present: v.kind = Value::Flag, v.u = 1; break;
        case DW_FORM_string: v.kind = Value::Str, v.str = c.cstr(); break;
        case DW_FORM_strp: case DW_FORM_line_strp: case DW_FORM_strp_sup: case DW_FORM_GNU_strp_alt: {
            u64 off = c.offset(u.offset_size);
            // The form picks the section. The two supplementary forms use the other file's
            // .debug_str, or an empty section when there is none, in which case the lookup yields
            // nothing.
            Bytes sec = form == DW_FORM_strp ? d.s.debug_str
                        : form == DW_FORM_line_strp ? d.s.debug_line_str
                        : d.sup ? d.sup->s.debug_str : Bytes();
            // A bad string offset loses only this attribute. Its bytes have been consumed, so the
            // cursor stands at the next attribute and decoding goes on.
            if (auto s = cstr_at(sec, off); s.is_some()) v.kind = Value::Str, v.str = *s;
            break;
        }
        case DW_FORM_strx: case DW_FORM_GNU_str_index: case DW_FORM_strx1: case DW_FORM_strx2: case DW_FORM_strx3:
        case DW_FORM_strx4: {
            u64 idx = form == DW_FORM_strx || form == DW_FORM_GNU_str_index ? c.uleb()
                      : c.fixed(form - DW_FORM_strx1 + 1);
            if (auto s = read_str_index(d, u, idx); s.is_some()) v.kind = Value::Str, v.str = *s;
            break;
        }
        case DW_FORM_ref1: case DW_FORM_ref2: case DW_FORM_ref4: case DW_FORM_ref8: case DW_FORM_ref_udata: {
            u64 off = form == DW_FORM_ref_udata ? c.uleb() : c.fixed(form == DW_FORM_ref1 ? 1 : form == DW_FORM_ref2 ? 2 : form == DW_FORM_ref4 ? 4 : 8);
            // These references count from the unit header, while u holds a section offset: 0x2a in
            // a unit at 0x100 becomes 0x12a.
            v.kind = Value::Ref, v.u = u.offset + off, v.ref_file = &d;
            break;
        }
        case DW_FORM_ref_addr: {
            // DWARF 2 wrote an address-sized reference; later versions an offset.
            v.kind = Value::Ref, v.u = c.fixed(u.version <= 2 ? u.addr_size : u.offset_size), v.ref_file = &d;
            break;
        }
        case DW_FORM_ref_sup4: case DW_FORM_ref_sup8: case DW_FORM_GNU_ref_alt:
            v.kind = Value::Ref;
            v.u = c.fixed(form == DW_FORM_ref_sup4 ? 4 : form == DW_FORM_ref_sup8 ? 8 : u.offset_size);
            // May be null even though the kind is Ref, so followers of references must test
            // ref_file too.
            v.ref_file = d.sup;
            break;
        // Refers to a type by signature, which is not looked up; the kind stays None.
        case DW_FORM_ref_sig8: c.skip(8); break;
        case DW_FORM_sec_offset: v.kind = Value::SecOffset, v.u = c.offset(u.offset_size); break;
        // For DW_FORM_rnglistx this is an index and not an offset. die_ranges tells the two apart
        // by the recorded form, not by the kind.
        case DW_FORM_loclistx: case DW_FORM_rnglistx: v.kind = Value::Udata, v.u = c.uleb(); break;
        case DW_FORM_block1: v.kind = Value::Block, c.skip(c.fixed(1)); break;
        case DW_FORM_block2: v.kind = Value::Block, c.skip(c.fixed(2)); break;
        case DW_FORM_block4: v.kind = Value::Block, c.skip(c.fixed(4)); break;
        case DW_FORM_block: case DW_FORM_exprloc: v.kind = Value::Block, c.skip(c.uleb()); break;
        default: return false;
    }
    return !c.bad;
}

// The attributes of one DIE that the resolver uses.
struct Die {
    const Abbrev* abbrev = nullptr;
    bool decoded = false;  // false: a DIE of no interest, only `abbrev` is set
    Bytes name, linkage;
    // Kept apart from the views because an empty string is a valid name.
    bool has_name = false, has_linkage = false;
    Value low, high, ranges, origin, spec;
    Value stmt_list, comp_dir, str_offsets_base, addr_base, rnglists_base;
    Value call_file, call_line, call_column;
};

// Steps over one attribute value without decoding it; false when the form
// is unknown or the data runs out.
bool skip_value(const Unit& u, Cursor& c, u16 form) {
    for (int indirect = 0; form == DW_FORM_indirect; ++indirect) {
        if (indirect > 4) return false;
        form = u16(c.uleb());
    }
    switch (form) {
        // Neither form has bytes in the DIE: the presence of the flag is its value, and the
        // constant sits in the abbreviation.
        case DW_FORM_flag_present: case DW_FORM_implicit_const: return !c.bad;
        case DW_FORM_data1: case DW_FORM_ref1: case DW_FORM_flag: case DW_FORM_strx1: case DW_FORM_addrx1:
            return c.skip(1);
        case DW_FORM_data2: case DW_FORM_ref2: case DW_FORM_strx2: case DW_FORM_addrx2: return c.skip(2);
        case DW_FORM_strx3: case DW_FORM_addrx3: return c.skip(3);
        case DW_FORM_data4: case DW_FORM_ref4: case DW_FORM_ref_sup4: case DW_FORM_strx4: case DW_FORM_addrx4:
            return c.skip(4);
        case DW_FORM_data8: case DW_FORM_ref8: case DW_FORM_ref_sig8: case DW_FORM_ref_sup8: return c.skip(8);
        case DW_FORM_data16: return c.skip(16);
        case DW_FORM_addr: return c.skip(u.addr_size);
        case DW_FORM_strp: case DW_FORM_line_strp: case DW_FORM_sec_offset: case DW_FORM_strp_sup:
        case DW_FORM_GNU_ref_alt: case DW_FORM_GNU_strp_alt:
            return c.skip(u.offset_size);
        case DW_FORM_ref_addr: return c.skip(u.version <= 2 ? u.addr_size : u.offset_size);
        case DW_FORM_udata: case DW_FORM_sdata: case DW_FORM_ref_udata: case DW_FORM_strx: case DW_FORM_addrx:
        case DW_FORM_loclistx: case DW_FORM_rnglistx: case DW_FORM_GNU_addr_index: case DW_FORM_GNU_str_index:
            c.uleb();
            return !c.bad;
        case DW_FORM_string: c.cstr(); return !c.bad;
        case DW_FORM_block1: return c.skip(c.fixed(1));
        case DW_FORM_block2: return c.skip(c.fixed(2));
        case DW_FORM_block4: return c.skip(c.fixed(4));
        case DW_FORM_block: case DW_FORM_exprloc: return c.skip(c.uleb());
        default: return false;
    }
}

// The DIEs whose attributes the resolver reads; all others are stepped over.
bool interesting(u16 tag) {
    switch (tag) {
        case 0x11: case 0x3c: case 0x4a:  // compile, partial and skeleton units
        // Besides functions, the enclosing namespaces and types are decoded, since parse_funcs
        // builds names such as "ns::Class::f" from them.
        case DW_TAG_subprogram: case DW_TAG_inlined_subroutine: case DW_TAG_namespace: case DW_TAG_class_type:
        case DW_TAG_structure_type: case DW_TAG_union_type:
            return true;
        default: return false;
    }
}

// Decodes the DIE at `c`; false at a null entry or a DIE that cannot be
// decoded (then `c` is of no further use).
bool read_die(Dwarf& d, const Unit& u, Cursor& c, Die& die, bool& null_entry) {
    // Lets the caller tell the end of a list of children, after which a walk may go on, from data
    // that cannot be decoded, after which it must stop.
    null_entry = false;
    u64 code = c.uleb();
    if (c.bad) return false;
    if (code == 0) {
        null_entry = true;
        return false;
    }
    const Abbrev* abbrev = u.abbrevs.find(code);
    if (!abbrev) return false;
    const AttrSpec* a = u.abbrevs.attrs.as_ptr() + abbrev->first;
    // The attributes are skipped, not ignored, as that is what moves the cursor to the next DIE.
    // The other fields of a reused Die keep their old contents here, so callers must check decoded
    // first.
    if (!interesting(abbrev->tag)) {
        die.abbrev = abbrev;
        die.decoded = false;
        for (u32 i = 0; i < abbrev->count; ++i)
            if (!skip_value(u, c, a[i].form)) return false;
        return true;
    }
    die = Die();
    die.abbrev = abbrev;
    die.decoded = true;
    // Scratch slot shared by the name attributes, which are copied to name or linkage after each
    // read.
    Value v;
    for (u32 i = 0; i < abbrev->count; ++i) {
        Value* slot = nullptr;
        switch (a[i].name) {
            case DW_AT_name: case DW_AT_linkage_name: case DW_AT_MIPS_linkage_name: slot = &v; break;
            case DW_AT_low_pc: slot = &die.low; break;
            case DW_AT_high_pc: slot = &die.high; break;
            case DW_AT_ranges: slot = &die.ranges; break;
            case DW_AT_abstract_origin: slot = &die.origin; break;
            case DW_AT_specification: slot = &die.spec; break;
            case DW_AT_stmt_list: slot = &die.stmt_list; break;
            case DW_AT_comp_dir: slot = &die.comp_dir; break;
            case DW_AT_str_offsets_base: slot = &die.str_offsets_base; break;
            case DW_AT_addr_base: case DW_AT_GNU_addr_base: slot = &die.addr_base; break;
            case DW_AT_rnglists_base: slot = &die.rnglists_base; break;
            case DW_AT_call_file: slot = &die.call_file; break;
            case DW_AT_call_line: slot = &die.call_line; break;
            case DW_AT_call_column: slot = &die.call_column; break;
            default: break;
        }
        // An attribute nobody asks for still has to be stepped over, or the next one would be read
        // from the wrong position.
        if (!slot) {
            if (!skip_value(u, c, a[i].form)) return false;
            continue;
        }
        if (!read_value(d, u, c, a[i].form, a[i].implicit, *slot)) return false;
        if (slot == &v && v.kind == Value::Str) {
            if (a[i].name == DW_AT_name) die.name = v.str, die.has_name = true;
            else die.linkage = v.str, die.has_linkage = true;
        }
    }
    return true;
}

// Calls `f(begin, end)` for each address range of the DIE.
template <class F>
void die_ranges(Dwarf& d, const Unit& u, const Die& die, F&& f) {
    // A single range. DW_AT_high_pc is an end address when it has an address form and a length
    // otherwise: low 0x1000 with constant 0x20 gives [0x1000, 0x1020). Empty or reversed ranges
    // are not reported.
    if (die.low.kind == Value::Addr && die.high.kind != Value::None) {
        u64 lo = die.low.u;
        u64 hi = die.high.kind == Value::Addr ? die.high.u : lo + die.high.u;
        if (hi > lo) f(lo, hi);
        return;
    }
    if (die.ranges.kind == Value::None) return;
    u64 base = u.low_pc;
    // Bounded by the section size: every entry consumes bytes.
    if (u.version <= 4) {
        Cursor c = Cursor::at(d.s.debug_ranges, die.ranges.u);
        while (!c.bad) {
            u64 a = c.fixed(u.addr_size), b = c.fixed(u.addr_size);
            if (c.bad || (a == 0 && b == 0)) return;
            // A first value with all bits set, at the unit's address width, marks a new base and
            // not a range. For 4-byte addresses that is 0xffffffff, hence the separate case.
            u64 all = u.addr_size == 4 ? 0xffffffffull : ~u64(0);
            if (a == all) {
                base = b;
                continue;
            }
            // Both values are offsets from the current base. An empty pair is skipped, while the
            // pair 0, 0 has already ended the list above.
            if (b > a) f(base + a, base + b);
        }
        return;
    }
    u64 off = die.ranges.u;
    // The index goes through a table of offsets at rnglists_base, and the offset found there
    // counts from the same base. With base 12, 4-byte offsets and index 1, the entry is read at
    // 16; if it holds 8, the list starts at 20.
    if (die.ranges.form == DW_FORM_rnglistx) {
        Cursor ic = Cursor::at(d.s.debug_rnglists, u.rnglists_base + die.ranges.u * u.offset_size);
        off = u.rnglists_base + ic.offset(u.offset_size);
        if (ic.bad) return;
    }
    Cursor c = Cursor::at(d.s.debug_rnglists, off);
    while (!c.bad) {
        u8 kind = c.u8_();
        if (c.bad) return;
        u64 a, b;
        switch (kind) {
            case 0: return;  // DW_RLE_end_of_list
            // Kinds 1 and 5 only replace the base, which just kind 4 uses. The other ranges are
            // absolute, given as start and end (2, 6) or start and length (3, 7), through
            // .debug_addr for 2 and 3.
            case 1: base = read_addr_index(d, u, c.uleb()); break;
            case 2: a = read_addr_index(d, u, c.uleb()), b = read_addr_index(d, u, c.uleb()); if (b > a) f(a, b); break;
            // The comma operator fixes the order of the two reads, start before length, and b
            // needs the finished a.
            case 3: a = read_addr_index(d, u, c.uleb()), b = a + c.uleb(); if (b > a) f(a, b); break;
            case 4: a = base + c.uleb(), b = base + c.uleb(); if (b > a) f(a, b); break;
            case 5: base = c.fixed(u.addr_size); break;
            case 6: a = c.fixed(u.addr_size), b = c.fixed(u.addr_size); if (b > a) f(a, b); break;
            case 7: a = c.fixed(u.addr_size), b = a + c.uleb(); if (b > a) f(a, b); break;
            // The size of an unknown entry is not known, so nothing after it can be read.
            default: return;
        }
    }
}

// ---- line programs ------------------------------------------------------
void push_path(Vec<u8>& out, Bytes part) {
    // An absolute part replaces what is there, a relative one is joined with a single slash:
    // "/src" and "a.cpp" give "/src/a.cpp", but "/src" and "/usr/x.h" give "/usr/x.h". An empty
    // part adds nothing.
    if (part.len() && part.as_ptr()[0] == '/') out.clear();
    if (out.len() && out.as_ptr()[out.len() - 1] != '/' && part.len()) out.push('/');
    out.extend_from_slice(part);
}

// One entry of a DWARF 5 directory or file table.
struct EntryFormat {
    // type says what the column means and form how it is stored, as for attributes of a DIE.
    u64 type, form;
};

// offset_size comes from the line table's own header. A string offset outside its section leaves
// out untouched and still counts as success, because the cursor has moved past the value.
bool read_entry_string(Dwarf& d, const Unit& u, Cursor& c, u64 form, int offset_size, Bytes& out) {
    Unit tmp = {};
    (void)tmp;
    switch (form) {
        case DW_FORM_string: out = c.cstr(); return !c.bad;
        case DW_FORM_line_strp: case DW_FORM_strp: {
            u64 off = c.offset(offset_size);
            auto s = cstr_at(form == DW_FORM_strp ? d.s.debug_str : d.s.debug_line_str, off);
            if (s.is_some()) out = *s;
            return !c.bad;
        }
        case DW_FORM_strx: case DW_FORM_strx1: case DW_FORM_strx2: case DW_FORM_strx3: case DW_FORM_strx4: {
            u64 idx = form == DW_FORM_strx ? c.uleb() : c.fixed(int(form - DW_FORM_strx1 + 1));
            auto s = read_str_index(d, u, idx);
            if (s.is_some()) out = *s;
            return !c.bad;
        }
        default: return false;
    }
}

// Consumes one column and hands back its number, which the caller uses only for the directory
// index. A 16-byte value, such as an MD5 checksum, leaves value unchanged.
bool skip_entry_value(Dwarf& d, const Unit& u, Cursor& c, u64 form, u64& value) {
    Value v;
    if (form == DW_FORM_data16) return c.skip(16);
    if (!read_value(d, u, c, u16(form), 0, v)) return false;
    value = v.u;
    return true;
}

// Fills u.lines from the line program of the unit. It runs from find_frames, or already from
// read_units when the unit DIE gives no ranges. An unsupported version or a broken header leaves
// the table without rows.
void parse_lines(Dwarf& d, Unit& u) {
    u.lines_done = true;
    if (u.stmt_list.is_none()) return;
    LineTable& t = u.lines;
    Cursor c = Cursor::at(d.s.debug_line, *u.stmt_list);
    u64 len = c.u32_();
    int osize = 4;
    // The value 0xffffffff announces 64-bit DWARF: the real length follows in 8 bytes, and offsets
    // in this header are 8 bytes wide.
    if (len == 0xffffffff) len = c.u64_(), osize = 8;
    if (c.bad || len > c.left()) return;
    // Limits all further reads to this table, so a damaged header cannot run into that of another
    // unit.
    Cursor prog(c.p, c.p + len);
    u16 version = prog.u16_();
    if (version < 2 || version > 5) return;
    if (version >= 5) prog.skip(2);  // address_size, segment_selector_size
    u64 header_len = prog.offset(osize);
    if (prog.bad || header_len > prog.left()) return;
    // Located through the header length and not by where the tables end, so header data this code
    // does not read is passed over.
    const u8* program = prog.p + header_len;
    u8 min_inst = prog.u8_();
    u8 max_ops = version >= 4 ? prog.u8_() : 1;
    (void)max_ops;
    bool default_stmt = prog.u8_();
    (void)default_stmt;
    i8 line_base = i8(prog.u8_());
    u8 line_range = prog.u8_();
    u8 opcode_base = prog.u8_();
    // line_range is a divisor below, and opcode_base - 1 is the number of operand counts that
    // follow, so neither may be zero.
    if (prog.bad || line_range == 0 || opcode_base == 0) return;
    const u8* std_lengths = prog.p;
    if (!prog.skip(opcode_base - 1)) return;

    Vec<Vec<u8>> dirs;
    Vec<u8> comp;
    comp.extend_from_slice(u.comp_dir);
    if (version >= 5) {
        // Directories come first, then files with the same layout. The order matters, as file
        // entries look up their directory in dirs.
        for (int table = 0; table < 2; ++table) {
            u8 nformats = prog.u8_();
            EntryFormat formats[16];
            // formats has room for 16 columns; a table with more is given up as a whole.
            if (nformats > 16) return;
            for (u8 i = 0; i < nformats; ++i) formats[i] = {prog.uleb(), prog.uleb()};
            u64 count = prog.uleb();
            // Rejects a count larger than the number of bytes left, which bounds the loop when the
            // count is damaged.
            if (prog.bad || count > prog.left()) return;
            for (u64 e = 0; e < count; ++e) {
                Bytes path;
                u64 dir = 0;
                for (u8 i = 0; i < nformats; ++i) {
                    u64 value = 0;
                    if (formats[i].type == 1) {  // DW_LNCT_path
                        if (!read_entry_string(d, u, prog, formats[i].form, osize, path)) return;
                    } else if (!skip_entry_value(d, u, prog, formats[i].form, value)) {
                        return;
                    } else if (formats[i].type == 2) {  // DW_LNCT_directory_index
                        dir = value;
                    }
                }
                Vec<u8> full;
                if (table == 0) {
                    // Relative directories are taken from the compilation directory. An absolute
                    // one, which entry 0 often is, replaces that prefix in push_path.
                    full.extend_from_slice(comp.as_slice());
                    push_path(full, path);
                    dirs.push(static_cast<Vec<u8>&&>(full));
                } else {
                    if (dir < dirs.len()) full.extend_from_slice(dirs[usize(dir)].as_slice());
                    push_path(full, path);
                    t.files.push(static_cast<Vec<u8>&&>(full));
                }
            }
        }
    } else {
        // Before version 5 directory 0 is implied and means the compilation directory; the listed
        // ones start at 1.
        Vec<u8> first;
        first.extend_from_slice(comp.as_slice());
        dirs.push(static_cast<Vec<u8>&&>(first));
        while (!prog.bad && prog.p < program) {
            Bytes dir = prog.cstr();
            // An empty string closes the list, here and in the file list below.
            if (prog.bad || dir.is_empty()) break;
            Vec<u8> full;
            full.extend_from_slice(comp.as_slice());
            push_path(full, dir);
            dirs.push(static_cast<Vec<u8>&&>(full));
        }
        t.files.push(Vec<u8>());  // file numbers start at 1
        while (!prog.bad && prog.p < program) {
            Bytes name = prog.cstr();
            if (prog.bad || name.is_empty()) break;
            u64 dir = prog.uleb();
            // Modification time and file length are read only to reach the next entry.
            prog.uleb();
            prog.uleb();
            Vec<u8> full;
            if (dir < dirs.len()) full.extend_from_slice(dirs[usize(dir)].as_slice());
            push_path(full, name);
            t.files.push(static_cast<Vec<u8>&&>(full));
        }
    }

    // The state machine.
    Cursor op(program, prog.end);
    if (program > prog.end) return;
    u64 addr = 0;
    // The starting values DWARF prescribes for each sequence; the end of a sequence restores them.
    u32 file = 1, line = 1, column = 0;
    u32 seq_start = 0;
    bool seq_open = false;
    u64 seq_begin = 0;
    // Adds a row for the current registers, or closes the sequence. The first call after a close
    // opens a new sequence at the current address.
    auto emit = [&](bool end_seq) {
        if (!seq_open) {
            seq_open = true;
            seq_begin = addr;
            seq_start = u32(t.rows.len());
        }
        if (end_seq) {
            u32 n = u32(t.rows.len()) - seq_start;
            // A sequence is kept only if it has rows and covers at least one byte. Otherwise its
            // rows are cut off again, so that t.rows holds no rows without an owner.
            if (n && addr > seq_begin) t.seqs.push(Sequence{seq_begin, addr, seq_start, n});
            else t.rows.set_len(seq_start);
            seq_open = false;
            return;
        }
        // Rows at one address: the last one wins.
        if (t.rows.len() > seq_start && t.rows[t.rows.len() - 1].addr == addr) t.rows.set_len(t.rows.len() - 1);
        // find_location does a binary search over the rows, which needs ascending addresses; a row
        // that steps back is left out.
        if (t.rows.len() > seq_start && addr < t.rows[t.rows.len() - 1].addr) return;  // not increasing: ignore
        t.rows.push(Row{addr, file, line, column});
    };
    while (op.p < op.end && !op.bad) {
        u8 opcode = op.u8_();
        if (opcode >= opcode_base) {
            // One byte moves both address and line. With opcode_base 13, line_base -5 and
            // line_range 14, opcode 75 gives adj 62: the address advances by 62 / 14 = 4
            // instructions and the line by -5 + 62 % 14 = 1.
            u8 adj = opcode - opcode_base;
            addr += u64(adj / line_range) * min_inst;
            line = u32(i64(line) + line_base + adj % line_range);
            emit(false);
            continue;
        }
        switch (opcode) {
            case 0: {
                u64 n = op.uleb();
                if (op.bad || n == 0 || n > op.left()) return;
                // Extended opcodes carry their length, counted from the sub-opcode. Jumping to
                // next afterwards skips unknown ones and any operand bytes left unread.
                const u8* next = op.p + n;
                u8 sub = op.u8_();
                if (sub == 1) {
                    emit(true);
                    addr = 0, file = 1, line = 1, column = 0;
                } else if (sub == 2) {
                    // The operand takes what remains after the sub-opcode, so n = 9 means an
                    // 8-byte address. The width is capped at 8, the most fixed can assemble.
                    addr = op.fixed(int(n - 1 > 8 ? 8 : n - 1));
                }
                op.p = next;
                break;
            }
            case 1: emit(false); break;
            case 2: addr += op.uleb() * min_inst; break;
            case 3: line = u32(i64(line) + op.sleb()); break;
            case 4: file = u32(op.uleb()); break;
            case 5: column = u32(op.uleb()); break;
            // These have no operands and change only flags that a Row does not store.
            case 6: case 7: case 10: case 11: break;
            // Advances the address as special opcode 255 would, without a row or a line change:
            // with opcode_base 13 and line_range 14 by (255 - 13) / 14 = 17 instructions.
            case 8: addr += u64((255 - opcode_base) / line_range) * min_inst; break;
            // Unlike the other advances, this operand is a plain 2-byte number and is not scaled
            // by min_inst.
            case 9: addr += op.u16_(); break;
            default:
                // Other standard opcodes are skipped by the operand count the header declares for
                // them. The index is in range because opcode is below opcode_base here.
                for (u8 i = 0; i < std_lengths[opcode - 1]; ++i) op.uleb();
                break;
        }
    }
    // Only the sequences are reordered; each still finds its rows through first.
    t.seqs.sort_unstable_by_key([](const Sequence& s) { return s.begin; });
}

struct Loc {
    Option<Bytes> file;
    Option<u32> line, column;
};

Loc file_line(const Unit& u, u32 file, u32 line, u32 column) {
    Loc l;
    if (file < u.lines.files.len()) l.file = u.lines.files.as_ptr()[file].as_slice();
    if (line) l.line = line;
    if (column) l.column = column;
    return l;
}

Option<Loc> find_location(Unit& u, u64 addr) {
    const LineTable& t = u.lines;
    // Sequences rarely overlap; scan the ones starting at or below addr
    // from the nearest down until one contains it.
    usize lo = 0, hi = t.seqs.len();
    while (lo < hi) {
        usize mid = lo + (hi - lo) / 2;
        if (t.seqs.as_ptr()[mid].begin <= addr) lo = mid + 1;
        else hi = mid;
    }
    for (usize i = lo; i-- > 0;) {
        const Sequence& s = t.seqs.as_ptr()[i];
        if (addr >= s.end) {
            // Ends the scan once nine sequences have failed to contain the address, so an address
            // in a gap does not cost a walk over the whole table.
            if (lo - i > 8) break;
            continue;
        }
        const Row* rows = t.rows.as_ptr() + s.first;
        // Finds the first row above addr; the row before it is the one in force. With rows at 0x10
        // and 0x18, address 0x14 gives a = 1 and so the row at 0x10.
        usize a = 0, b = s.count;
        while (a < b) {
            usize mid = a + (b - a) / 2;
            if (rows[mid].addr <= addr) a = mid + 1;
            else b = mid;
        }
        if (a == 0) return None;
        const Row& r = rows[a - 1];
        return file_line(u, r.file, r.line, r.column);
    }
    return None;
}

// ---- functions ----------------------------------------------------------

// Follows abstract origins and specifications to the name, preferring the
// linkage (mangled) name.
Option<Bytes> qualified_name(const Unit& u, u64 off) {
    // qualified_at is ascending because parse_funcs fills it in DIE order, and qualified[i]
    // belongs to qualified_at[i]. Only an exact offset counts as a match.
    usize lo = 0, hi = u.qualified_at.len();
    while (lo < hi) {
        usize mid = lo + (hi - lo) / 2;
        if (u.qualified_at.as_ptr()[mid] < off) lo = mid + 1;
        else hi = mid;
    }
    if (lo < u.qualified_at.len() && u.qualified_at.as_ptr()[lo] == off) return u.qualified.as_ptr()[lo].as_slice();
    return None;
}

// A linkage name found anywhere along the chain beats a plain name; among plain names the one
// nearest to the starting DIE is kept. If the chain has neither, name and has are left as they
// were.
void resolve_name(const Unit& u, const Die& die, u64 die_off, Bytes& name, bool& has) {
    if (die.has_linkage) {
        name = die.linkage, has = true;
        return;
    }
    bool have_plain = die.has_name;
    Bytes plain = die.name;
    if (have_plain)
        if (auto q = qualified_name(u, die_off); q.is_some()) plain = *q;
    Value next = die.origin.kind == Value::Ref ? die.origin : die.spec;
    // The hop limit also ends chains that loop back on themselves.
    for (int hop = 0; hop < MAX_REFERENCE_HOPS && next.kind == Value::Ref && next.ref_file; ++hop) {
        Dwarf& file = *next.ref_file;
        Unit* target = file.unit_at(next.u);
        // The offset comes from the file, so it must fall among the DIEs of a known unit and not
        // in a gap or in a header.
        if (!target || next.u < target->first_die) break;
        Cursor c = Cursor::at(file.s.debug_info, next.u);
        c.end = file.s.debug_info.as_ptr() + target->end;
        Die t;
        bool null_entry;
        // t is filled only when the target is one of the interesting tags, so an undecoded DIE
        // ends the chain.
        if (!read_die(file, *target, c, t, null_entry) || !t.decoded) break;
        if (t.has_linkage) {
            name = t.linkage, has = true;
            return;
        }
        if (!have_plain && t.has_name) {
            plain = t.name, have_plain = true;
            if (auto q = qualified_name(*target, next.u); q.is_some()) plain = *q;
        }
        next = t.origin.kind == Value::Ref ? t.origin : t.spec;
    }
    if (have_plain) name = plain, has = true;
}

// Walks the unit's DIEs in order, calling `f(die, offset, depth)`; a DIE
// that cannot be decoded ends the walk.
template <class F>
void walk_dies(Dwarf& d, const Unit& u, F&& f) {
    // Visits parents before their children, with the unit DIE at depth 0. The Die passed to f is
    // reused for the next step, so f must copy what it wants to keep.
    Cursor c = Cursor::at(d.s.debug_info, u.first_die);
    c.end = d.s.debug_info.as_ptr() + u.end;
    u32 depth = 0;
    Die die;
    while (c.p < c.end) {
        u64 off = u64(c.p - d.s.debug_info.as_ptr());
        bool null_entry;
        if (!read_die(d, u, c, die, null_entry)) {
            // A null entry closes the current list of children and goes back up one level. At
            // depth 0 there is no list to close, so the walk is over.
            if (!null_entry || depth == 0) break;
            --depth;
            continue;
        }
        f(die, off, depth);
        if (die.abbrev->children) ++depth;
    }
}

void parse_funcs(Dwarf& d, Unit& u) {
    u.funcs_done = true;
    // One walk collects the functions with their ranges, and the plain
    // names with their scopes; names are resolved afterwards, so that a
    // function found through DW_AT_abstract_origin or DW_AT_specification
    // (before or after it) gets "ns::f" rather than "f".
    constexpr u32 MAX_SCOPES = 32;
    Bytes scope[MAX_SCOPES];
    u32 scope_depth[MAX_SCOPES];
    u32 nscopes = 0;
    // Matches u.funcs index by index only until the sort at the end, so names have to be resolved
    // before it.
    Vec<u64> func_die;  // the DIE of each entry of u.funcs
    walk_dies(d, u, [&](const Die& die, u64 off, u32 depth) {
        while (nscopes && scope_depth[nscopes - 1] >= depth) --nscopes;
        // The scopes above were popped first, because even an undecoded DIE at this depth shows
        // that the deeper scopes have ended.
        if (!die.decoded) return;
        u16 tag = die.abbrev->tag;
        // A linkage name already includes its scopes, so only plain names are qualified. For f
        // inside class C inside namespace ns, the scopes ns and C give "ns::C::f".
        if (tag == DW_TAG_subprogram && die.has_name && !die.has_linkage && nscopes) {
            Vec<u8> q;
            for (u32 i = 0; i < nscopes; ++i) {
                q.extend_from_slice(scope[i]);
                q.extend_from_slice(Str("::").as_bytes());
            }
            q.extend_from_slice(die.name);
            u.qualified_at.push(off);
            u.qualified.push(static_cast<Vec<u8>&&>(q));
        }
        bool is_scope = tag == DW_TAG_namespace || tag == DW_TAG_class_type || tag == DW_TAG_structure_type ||
                        tag == DW_TAG_union_type;
        // Without children a scope cannot enclose anything. Once 32 scopes are open, deeper ones
        // are left out of the names.
        if (is_scope && die.abbrev->children && nscopes < MAX_SCOPES) {
            scope[nscopes] = die.has_name ? die.name : Str("(anonymous namespace)").as_bytes();
            scope_depth[nscopes++] = depth;
        }
        if (tag != DW_TAG_subprogram && tag != DW_TAG_inlined_subroutine) return;
        Func f{};
        f.depth = depth;
        if (tag == DW_TAG_inlined_subroutine) {
            // An absent attribute leaves u at 0, which file_line later treats as unknown for line
            // and column.
            f.call_file = u32(die.call_file.u);
            f.call_line = u32(die.call_line.u);
            f.call_column = u32(die.call_column.u);
        }
        die_ranges(d, u, die, [&](u64 a, u64 b) {
            f.begin = a, f.end = b;
            u.funcs.push(f);
            func_die.push(off);
        });
    });
    // The qualified names are in DIE order already (the walk is in order).
    Die die;
    for (usize i = 0; i < u.funcs.len(); ++i) {
        // The ranges of one DIE were pushed one after another, so equal neighbours share a DIE and
        // the name is looked up once.
        if (i > 0 && func_die[i] == func_die[i - 1]) {
            u.funcs[i].name = u.funcs[i - 1].name;
            u.funcs[i].has_name = u.funcs[i - 1].has_name;
            continue;
        }
        // The DIE is decoded a second time because the walk kept only its offset.
        Cursor c = Cursor::at(d.s.debug_info, func_die[i]);
        c.end = d.s.debug_info.as_ptr() + u.end;
        bool null_entry;
        if (read_die(d, u, c, die, null_entry) && die.decoded)
            resolve_name(u, die, func_die[i], u.funcs[i].name, u.funcs[i].has_name);
    }
    // With equal starts the shallower function comes first. Begin order serves the binary search
    // in find_frames.
    u.funcs.sort_unstable_by([](const Func& a, const Func& b) {
        if (a.begin != b.begin) return a.begin <=> b.begin;
        return a.depth <=> b.depth;
    });
    u64 reach = 0;
    u.funcs_reach.reserve(u.funcs.len());
    for (const Func& f : u.funcs) {
        // Example: functions [0x10, 0x90) and [0x20, 0x30) give 0x90, 0x90, which shows at the
        // second entry that an earlier one still reaches 0x50.
        if (f.end > reach) reach = f.end;
        u.funcs_reach.push(reach);
    }
}

// ---- units --------------------------------------------------------------
void read_units(Dwarf& d, bool index_ranges) {
    Bytes info = d.s.debug_info;
    u64 off = 0;
    // The smallest header is 11 bytes: length 4, version 2, abbreviation offset 4 and address size
    // 1.
    while (off + 11 <= info.len()) {
        Cursor c = Cursor::at(info, off);
        u64 len = c.u32_();
        u8 osize = 4;
        if (len == 0xffffffff) len = c.u64_(), osize = 8;
        else if (len >= 0xfffffff0) return;
        // The length does not count its own field, so the end is measured from here.
        u64 body = u64(c.p - info.as_ptr());
        if (c.bad || len > c.left() || len < 2) return;
        u64 end = body + len;
        Unit u{};
        u.offset = off;
        u.end = end;
        u.offset_size = osize;
        u.version = c.u16_();
        u64 abbrev_off;
        u8 unit_type = 1;
        // Version 5 adds the unit type and puts the address size ahead of the abbreviation offset;
        // older headers have the two the other way round.
        if (u.version >= 5) {
            unit_type = c.u8_();
            u.addr_size = c.u8_();
            abbrev_off = c.offset(osize);
            if (unit_type == 4 || unit_type == 5) c.skip(8);               // skeleton, split compile: dwo id
            else if (unit_type == 2 || unit_type == 6) c.skip(8 + osize);  // type units
        } else {
            abbrev_off = c.offset(osize);
            u.addr_size = c.u8_();
        }
        // Moved on before the checks below, so a unit that is skipped does not stop the ones after
        // it from being read.
        off = end;
        if (c.bad || u.version < 2 || u.version > 5 || (u.addr_size != 4 && u.addr_size != 8)) continue;
        u.first_die = u64(c.p - info.as_ptr());
        if (u.first_die > end) continue;
        u.abbrevs.parse(d.s.debug_abbrev, abbrev_off);
        // The unit DIE: bases first, since other attributes depend on them.
        Cursor dc = Cursor::at(info, u.first_die);
        dc.end = info.as_ptr() + end;
        Die die;
        bool null_entry;
        // A separate cursor for the first pass leaves dc at the start for the second one. A name
        // in strx form may stand before the base attribute, and its index resolves correctly only
        // once the base is stored in u.
        Cursor probe = dc;
        if (!read_die(d, u, probe, die, null_entry)) {
            // Kept without ranges, so that unit_at still finds the unit by offset.
            d.units.push(static_cast<Unit&&>(u));
            continue;
        }
        if (die.str_offsets_base.kind != Value::None) u.str_offsets_base = die.str_offsets_base.u;
        if (die.addr_base.kind != Value::None) u.addr_base = die.addr_base.u;
        if (die.rnglists_base.kind != Value::None) u.rnglists_base = die.rnglists_base.u;
        read_die(d, u, dc, die, null_entry);  // again, with the bases known
        if (die.low.kind == Value::Addr) u.low_pc = die.low.u;
        if (die.stmt_list.kind == Value::SecOffset || die.stmt_list.kind == Value::Udata) u.stmt_list = die.stmt_list.u;
        if (die.comp_dir.kind == Value::Str) u.comp_dir = die.comp_dir.str;
        if (die.has_name) u.name = die.name;
        u32 index = u32(d.units.len());
        d.units.push(static_cast<Unit&&>(u));
        if (!index_ranges) continue;
        // Taken after the move into the vector, and valid only until the next push; the ranges
        // therefore record the index.
        Unit& stored = d.units[index];
        bool any = false;
        die_ranges(d, stored, die, [&](u64 a, u64 b) {
            d.ranges.push(UnitRange{a, b, index});
            any = true;
        });
        if (!any) {
            // No ranges on the unit DIE: its line program tells which
            // addresses it covers.
            parse_lines(d, stored);
            // parse_lines has set lines_done, so find_frames will not decode this table again.
            for (const Sequence& s : stored.lines.seqs) d.ranges.push(UnitRange{s.begin, s.end, index});
        }
    }
}

}  // namespace

// Relies on units being stored in ascending offset order, as read_units pushes them. The last unit
// starting at or below off is the only candidate, and the check against its end turns away offsets
// in a skipped unit.
Unit* Dwarf::unit_at(u64 off) {
    usize lo = 0, hi = units.len();
    while (lo < hi) {
        usize mid = lo + (hi - lo) / 2;
        if (units.as_ptr()[mid].offset <= off) lo = mid + 1;
        else hi = mid;
    }
    if (lo == 0) return nullptr;
    Unit* u = &units.as_mut_ptr()[lo - 1];
    return off < u->end ? u : nullptr;
}

// Always returns a Context, even if no unit could be read; lookups then report no frames.
Option<Context> Context::new_(const Sections& main, const Sections* sup) {
    Context cx;
    cx.main_ = new Dwarf();
    cx.main_->s = main;
    if (sup) {
        cx.sup_ = new Dwarf();
        cx.sup_->s = *sup;
        read_units(*cx.sup_, false);
        // Must be linked before the main units are read, since their unit DIEs may take strings
        // from the supplementary file.
        cx.main_->sup = cx.sup_;
    }
    read_units(*cx.main_, true);
    Dwarf& d = *cx.main_;
    // Has to come before the loop below, as reach follows the sorted order.
    d.ranges.sort_unstable_by_key([](const UnitRange& r) { return r.begin; });
    u64 reach = 0;
    d.reach.reserve(d.ranges.len());
    for (const UnitRange& r : d.ranges) {
        if (r.end > reach) reach = r.end;
        d.reach.push(reach);
    }
    return Option<Context>(static_cast<Context&&>(cx));
}

// Only the pointers change hands. The Dwarf objects stay where they are, so the link from main to
// supplementary remains valid, and the emptied source deletes nothing.
Context::Context(Context&& o) noexcept : main_(o.main_), sup_(o.sup_) { o.main_ = o.sup_ = nullptr; }
Context& Context::operator=(Context&& o) noexcept {
    if (this != &o) {
        delete main_;
        delete sup_;
        main_ = o.main_, sup_ = o.sup_;
        o.main_ = o.sup_ = nullptr;
    }
    return *this;
}
Context::~Context() {
    delete main_;
    delete sup_;
}

// Returns the number of frames reported, 0 when nothing is known about the address. The first
// lookup in a unit writes to its tables, so concurrent calls on one Context need a lock outside.
usize Context::find_frames(u64 address, void (*cb)(void*, const Frame&), void* context) {
    if (!main_) return 0;
    Dwarf& d = *main_;
    // The last range starting at or below the address, then back while an
    // earlier range may still reach it.
    usize lo = 0, hi = d.ranges.len();
    while (lo < hi) {
        usize mid = lo + (hi - lo) / 2;
        if (d.ranges.as_ptr()[mid].begin <= address) lo = mid + 1;
        else hi = mid;
    }
    Unit* unit = nullptr;
    // With ranges [0x10, 0x100) and [0x20, 0x30), address 0x50 fails the second, but reach is
    // still 0x100, so the first is tried and matches. The covering range with the highest start
    // wins.
    for (usize i = lo; i-- > 0 && d.reach.as_ptr()[i] > address;) {
        const UnitRange& r = d.ranges.as_ptr()[i];
        if (address < r.end) {
            unit = &d.units[r.unit];
            break;
        }
    }
    if (!unit) return 0;
    if (!unit->lines_done) parse_lines(d, *unit);
    if (!unit->funcs_done) parse_funcs(d, *unit);

    // The functions containing the address, outermost first.
    constexpr usize MAX_CHAIN = 64;
    // Points into unit->funcs, which does not change again once funcs_done is set. At most 64
    // matches are collected.
    const Func* chain[MAX_CHAIN];
    usize n = 0;
    const Func* funcs = unit->funcs.as_ptr();
    lo = 0, hi = unit->funcs.len();
    while (lo < hi) {
        usize mid = lo + (hi - lo) / 2;
        if (funcs[mid].begin <= address) lo = mid + 1;
        else hi = mid;
    }
    for (usize i = lo; i-- > 0 && unit->funcs_reach.as_ptr()[i] > address;)
        if (address < funcs[i].end && n < MAX_CHAIN) chain[n++] = &funcs[i];
    // By depth, and one function per depth (the innermost range wins).
    for (usize i = 1; i < n; ++i)
        for (usize j = i; j > 0 && chain[j - 1]->depth > chain[j]->depth; --j) {
            const Func* t = chain[j];
            chain[j] = chain[j - 1];
            chain[j - 1] = t;
        }
    // The insertion sort above is stable and the matches were gathered from the highest start
    // down, so the first entry of each depth is the one that starts closest to the address.
    usize m = 0;
    for (usize i = 0; i < n; ++i)
        if (m == 0 || chain[m - 1]->depth != chain[i]->depth) chain[m++] = chain[i];
    n = m;

    Option<Loc> here = find_location(*unit, address);
    // No function covers the address, but a line row may; that still makes one frame, without a
    // name.
    if (n == 0) {
        if (here.is_none()) return 0;
        cb(context, Frame{None, here->file, here->line, here->column});
        return 1;
    }
    for (usize i = n; i-- > 0;) {
        const Func& f = *chain[i];
        Frame fr;
        if (f.has_name) fr.name = f.name;
        // Only the innermost function is located by the line table, as the address itself lies in
        // its code.
        if (i == n - 1) {
            if (here.is_some()) fr.file = here->file, fr.line = here->line, fr.column = here->column;
        } else {
            const Func& inner = *chain[i + 1];
            Loc l = file_line(*unit, inner.call_file, inner.call_line, inner.call_column);
            fr.file = l.file, fr.line = l.line, fr.column = l.column;
        }
        cb(context, fr);
    }
    return n;
}

}  // namespace quor::std::backtrace_qr::symbolize::dwarf

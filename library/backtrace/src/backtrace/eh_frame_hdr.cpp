// The .eh_frame_hdr search, and the unwinder's use of it.
#include <quor/backtrace/backtrace/eh_frame_hdr.hpp>
#include <quor/std/personality/dwarf.hpp>

namespace quor::std::backtrace_qr::eh_frame_hdr {

namespace {

using personality::dwarf::DwarfReader;
namespace pe = personality::dwarf::eh;

// Reads a pointer of `encoding` at the reader's position. `datarel` is the
// base of DW_EH_PE_datarel (the header's start, in .eh_frame_hdr). Only
// the bases that the header and FDEs use are known; others fail.
Option<usize> read_pointer(DwarfReader& r, u8 encoding, usize datarel) {
    if (encoding == pe::DW_EH_PE_omit) return None;
    usize here = reinterpret_cast<usize>(r.position());
    usize v;
    switch (encoding & 0x0F) {
        case pe::DW_EH_PE_absptr: v = r.read<usize>(); break;
        case pe::DW_EH_PE_uleb128: v = usize(r.read_uleb128()); break;
        case pe::DW_EH_PE_udata2: v = r.read<u16>(); break;
        case pe::DW_EH_PE_udata4: v = r.read<u32>(); break;
        case pe::DW_EH_PE_udata8: v = usize(r.read<u64>()); break;
        case pe::DW_EH_PE_sleb128: v = usize(r.read_sleb128()); break;
        case pe::DW_EH_PE_sdata2: v = usize(isize(r.read<i16>())); break;
        case pe::DW_EH_PE_sdata4: v = usize(isize(r.read<i32>())); break;
        case pe::DW_EH_PE_sdata8: v = usize(r.read<i64>()); break;
        default: return None;
    }
    switch (encoding & 0x70) {
        case 0: break;
        case pe::DW_EH_PE_pcrel: v += here; break;
        case pe::DW_EH_PE_datarel: v += datarel; break;
        default: return None;
    }
    if (encoding & pe::DW_EH_PE_indirect) v = *reinterpret_cast<const usize*>(v);
    return v;
}

// Bytes of one table value, or 0 for variable-length forms (which a
// binary search cannot use).
usize value_size(u8 encoding) {
    switch (encoding & 0x0F) {
        case pe::DW_EH_PE_udata2:
        case pe::DW_EH_PE_sdata2: return 2;
        case pe::DW_EH_PE_udata4:
        case pe::DW_EH_PE_sdata4: return 4;
        case pe::DW_EH_PE_absptr:
        case pe::DW_EH_PE_udata8:
        case pe::DW_EH_PE_sdata8: return 8;
        default: return 0;
    }
}

// The encoding of a CIE's FDE pointers (its 'R' augmentation), cached per
// thread: an object has a handful of CIEs, shared by all its FDEs.
struct CieCache {
    usize cie[8];
    u8 encoding[8];
};
constinit thread_local CieCache CIE_CACHE{};

Option<u8> fde_encoding(usize cie) {
    CieCache& cache = CIE_CACHE;
    usize slot = (cie >> 3) & 7;
    if (cache.cie[slot] == cie) return cache.encoding[slot];
    DwarfReader r(reinterpret_cast<const u8*>(cie));
    // In .eh_frame the CIE id is four bytes in either length form.
    u32 length = r.read<u32>();
    if (length == 0) return None;
    if (length == 0xFFFFFFFF) (void)r.read<u64>();
    if (r.read<u32>() != 0) return None;  // not a CIE
    u8 version = r.read<u8>();
    if (version != 1 && version != 3) return None;
    const u8* aug = r.position();
    usize aug_len = __builtin_strlen(reinterpret_cast<const char*>(aug));
    r.set_position(aug + aug_len + 1);
    if (aug_len >= 2 && aug[0] == 'e' && aug[1] == 'h') (void)r.read<usize>();
    (void)r.read_uleb128();  // code alignment
    (void)r.read_sleb128();  // data alignment
    if (version == 1)
        (void)r.read<u8>();  // return address register
    else
        (void)r.read_uleb128();
    u8 encoding = pe::DW_EH_PE_absptr;
    if (aug_len && aug[0] == 'z') {
        (void)r.read_uleb128();  // augmentation data length
        for (usize i = 1; i < aug_len; ++i) {
            switch (aug[i]) {
                case 'P': {
                    u8 personality = r.read<u8>();
                    if (read_pointer(r, u8(personality & ~pe::DW_EH_PE_indirect), 0).is_none()) return None;
                    break;
                }
                case 'L': (void)r.read<u8>(); break;
                case 'R': encoding = r.read<u8>(); break;
                case 'S':
                case 'B': break;
                default: return None;
            }
        }
    }
    cache.cie[slot] = cie;
    cache.encoding[slot] = encoding;
    return encoding;
}

// The addresses the FDE at `fde` covers.
Option<FdeRange> fde_range(usize fde) {
    DwarfReader r(reinterpret_cast<const u8*>(fde));
    // The CIE pointer is four bytes in either length form, counted back
    // from its own position.
    u32 length = r.read<u32>();
    if (length == 0) return None;
    if (length == 0xFFFFFFFF) (void)r.read<u64>();
    usize cie_field = reinterpret_cast<usize>(r.position());
    usize cie_pointer = r.read<u32>();
    if (cie_pointer == 0) return None;  // a CIE, not an FDE
    Option<u8> encoding = fde_encoding(cie_field - cie_pointer);
    if (encoding.is_none()) return None;
    if (*encoding == (pe::DW_EH_PE_pcrel | pe::DW_EH_PE_sdata4)) {
        // What g++ and the linker write for position-independent code.
        usize here = reinterpret_cast<usize>(r.position());
        usize start = here + usize(isize(r.read<i32>()));
        return FdeRange{fde, start, start + usize(isize(r.read<i32>()))};
    }
    Option<usize> begin = read_pointer(r, *encoding, 0);
    // The range is a plain value of the same format.
    Option<usize> range = read_pointer(r, u8(*encoding & 0x0F), 0);
    if (begin.is_none() || range.is_none()) return None;
    return FdeRange{fde, *begin, *begin + *range};
}

}  // namespace

Option<FdeRange> find_fde(usize pc, const u8* hdr, usize len) {
    // version, eh_frame_ptr encoding, fde_count encoding, table encoding
    if (len < 4 || hdr[0] != 1) return None;
    const usize base = reinterpret_cast<usize>(hdr);
    const u8 table_enc = hdr[3];
    const u8* table;
    usize n;
    if (len >= 12 && hdr[1] == (pe::DW_EH_PE_pcrel | pe::DW_EH_PE_sdata4) && hdr[2] == pe::DW_EH_PE_udata4) {
        u32 count;
        __builtin_memcpy(&count, hdr + 8, 4);
        table = hdr + 12;
        n = count;
    } else {
        DwarfReader r(hdr + 4);
        if (read_pointer(r, hdr[1], base).is_none()) return None;
        Option<usize> count = read_pointer(r, hdr[2], base);
        if (count.is_none()) return None;
        table = r.position();
        n = *count;
    }
    if (n == 0 || table_enc == pe::DW_EH_PE_omit) return None;
    usize entry = 2 * value_size(table_enc);
    if (entry == 0 || usize(table - hdr) > len || n > (len - usize(table - hdr)) / entry) return None;

    usize fde;
    if (table_enc == (pe::DW_EH_PE_datarel | pe::DW_EH_PE_sdata4)) {
        // The form every linker writes: (start, FDE) as i32 offsets from
        // the header. Find the last entry whose start is at or below pc.
        const i32* t = reinterpret_cast<const i32*>(table);
        const isize target = isize(pc - base);
        if (target < isize(t[0])) return None;
        usize lo = 0;
        usize size = n;
        while (size > 1) {
            usize half = size / 2;
            lo = isize(t[2 * (lo + half)]) <= target ? lo + half : lo;
            size -= half;
        }
        fde = base + usize(isize(t[2 * lo + 1]));
    } else {
        auto start_of = [&](usize i) {
            DwarfReader e(table + i * entry);
            return read_pointer(e, table_enc, base);
        };
        Option<usize> first = start_of(0);
        if (first.is_none() || pc < *first) return None;
        usize lo = 0;
        usize hi = n;  // the answer is in [lo, hi)
        while (hi - lo > 1) {
            usize mid = lo + (hi - lo) / 2;
            Option<usize> s = start_of(mid);
            if (s.is_none()) return None;
            if (*s <= pc)
                lo = mid;
            else
                hi = mid;
        }
        DwarfReader e(table + lo * entry + entry / 2);
        Option<usize> f = read_pointer(e, table_enc, base);
        if (f.is_none()) return None;
        fde = *f;
    }
    Option<FdeRange> range = fde_range(fde);
    if (range.is_none() || pc < range->pc_begin || pc >= range->pc_end) return None;
    return range;
}

}  // namespace quor::std::backtrace_qr::eh_frame_hdr

// ---- the unwinder's search ------------------------------------------------
//
// libunwind 14 offers no lookup hook, and frames registered with it
// (__register_frame) are consulted only after its own search of the
// loaded objects. Its .eh_frame_hdr search, EHHeaderParser::findFDE, is a
// template instantiated weakly into the archive that this library links
// whole, so the definition below takes its place. The contract, from the
// declaration the archive exports: find the FDE of `pc` in the header at
// `eh_hdr_start` of `section_length` bytes, decode it and its CIE into the
// unwinder's records (with the unwinder's own decodeFDE, so their layout
// stays the unwinder's business), and say whether `pc` is covered. Should
// the archive change that declaration, this definition matches nothing and
// the unwinder keeps its own search.
namespace {

// The last FDEs the unwinder found, per thread, by address: a panic looks
// the same frames up again in its second phase and after each clean-up,
// and repeated panics take the same paths. An entry answers only for an
// address inside its range under the same header. The unwinder asks only
// about the headers of loaded objects, and the C library never unmaps a
// loaded object, so a recorded FDE stays valid.
struct FoundCache {
    const quor::u8* hdr[32];
    quor::usize len[32];
    quor::std::backtrace_qr::eh_frame_hdr::FdeRange range[32];
};
constinit thread_local FoundCache FOUND{};

quor::Option<quor::std::backtrace_qr::eh_frame_hdr::FdeRange> find_fde_cached(quor::usize pc, const quor::u8* hdr,
                                                                                quor::usize len) {
    FoundCache& cache = FOUND;
    quor::usize slot = (pc >> 4) * 0x9E3779B97F4A7C15ull >> 59;
    if (cache.hdr[slot] == hdr && cache.len[slot] == len && pc >= cache.range[slot].pc_begin &&
        pc < cache.range[slot].pc_end)
        return cache.range[slot];
    auto found = quor::std::backtrace_qr::eh_frame_hdr::find_fde(pc, hdr, len);
    if (found.is_some()) {
        cache.hdr[slot] = hdr;
        cache.len[slot] = len;
        cache.range[slot] = *found;
    }
    return found;
}

}  // namespace

namespace libunwind {
class LocalAddressSpace;
template <class A>
class CFI_Parser {
   public:
    struct FDE_Info;
    struct CIE_Info;
    static const char* decodeFDE(A& address_space, unsigned long fde_start, FDE_Info* fde_info, CIE_Info* cie_info,
                                 bool use_cie_info);
};
template <class A>
class EHHeaderParser {
   public:
    static bool findFDE(A& address_space, unsigned long pc, unsigned long eh_hdr_start, unsigned int section_length,
                        typename CFI_Parser<A>::FDE_Info* fde_info, typename CFI_Parser<A>::CIE_Info* cie_info);
};

template <>
bool EHHeaderParser<LocalAddressSpace>::findFDE(LocalAddressSpace& address_space, unsigned long pc,
                                               unsigned long eh_hdr_start, unsigned int section_length,
                                               CFI_Parser<LocalAddressSpace>::FDE_Info* fde_info,
                                               CFI_Parser<LocalAddressSpace>::CIE_Info* cie_info) {
    auto found = find_fde_cached(pc, reinterpret_cast<const quor::u8*>(eh_hdr_start), section_length);
    if (found.is_none()) return false;
    return CFI_Parser<LocalAddressSpace>::decodeFDE(address_space, found->fde, fde_info, cie_info, false) == nullptr;
}

}  // namespace libunwind

// The unwinder's search of an object's .eh_frame_hdr: the sorted table of
// (function start, FDE) pairs that the linker writes, searched for the FDE
// of an instruction address.
//
// The unwinder (LLVM libunwind, linked into the library) asks this search
// for every frame it unwinds, twice per frame and panic at least, so it is
// its hot path: the common table form (signed 32-bit offsets from the
// header) is searched directly, without decoding each probe; other forms
// go through the general pointer decoding.
#pragma once

#include <quor/core/option.hpp>

namespace quor::std::backtrace_qr::eh_frame_hdr {

/// What the search found: the FDE and the addresses it covers.
struct FdeRange {
    usize fde;       // address of the FDE's length field
    usize pc_begin;  // first address covered
    usize pc_end;    // one past the last
};

/// The FDE covering `pc` in the .eh_frame_hdr at `hdr` (`len` bytes), or
/// None when the table has none (also for a header of another version or
/// a table this search cannot read). Reads only inside the header and the
/// FDE and CIE it finds.
QUOR_API Option<FdeRange> find_fde(usize pc, const u8* hdr, usize len);

}  // namespace quor::std::backtrace_qr::eh_frame_hdr

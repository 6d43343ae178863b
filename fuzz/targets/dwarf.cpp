// The DWARF reader on hand-cut sections: the input is nine 16-bit lengths
// and then the bytes of .debug_info, .debug_abbrev, .debug_line, .debug_str,
// .debug_line_str, .debug_str_offsets, .debug_addr, .debug_ranges and
// .debug_rnglists in turn. No crash, no hang.
#include <memory>
#include <quor/backtrace/symbolize/dwarf.hpp>

#include "fuzz.hpp"

using namespace quor;
namespace dwarf = quor::std::backtrace_qr::symbolize::dwarf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    usize lens[9];
    for (usize& l : lens) l = in.take<u16>();
    u64 address = in.take<u32>();
    Bytes rest = in.rest();

    // Each section in its own exact-size block, so that ASan sees a read
    // past any of them.
    ::std::unique_ptr<uint8_t[]> blocks[9];
    Bytes parts[9];
    usize at = 0;
    for (usize i = 0; i < 9; ++i) {
        usize l = lens[i] < rest.len() - at ? lens[i] : rest.len() - at;
        blocks[i].reset(new uint8_t[l ? l : 1]);
        if (l) ::std::memcpy(blocks[i].get(), rest.as_ptr() + at, l);
        parts[i] = Bytes(blocks[i].get(), l);
        at += l;
    }
    dwarf::Sections s{parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6], parts[7], parts[8]};
    auto ctx = dwarf::Context::new_(s, nullptr);
    if (ctx.is_none()) return 0;
    for (u64 a : {address, address + 1, u64(0), address & ~u64(0xFFF)}) {
        usize frames = ctx->find_frames(a, [](const dwarf::Frame&) {});
        FUZZ_CHECK(frames < 10000, "%zu frames for one address", frames);
    }
    return 0;
}

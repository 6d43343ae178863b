// The unwinder's .eh_frame_hdr search: real tables of this program and of
// the library, and hand-built ones in the general pointer forms.
#include "harness.hpp"

#include <link.h>

#include <quor/backtrace/backtrace/eh_frame_hdr.hpp>
#include <quor/std/backtrace.hpp>

using namespace quor;
using namespace quor::test;
namespace hdr = quor::std::backtrace_qr::eh_frame_hdr;

namespace {

struct Found {
    usize pc;
    const u8* hdr = nullptr;
    usize len = 0;
};

// The .eh_frame_hdr of the object containing `pc`, found through the
// loader's list.
Found header_of(usize pc) {
    Found f{pc};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            Found& f = *static_cast<Found*>(data);
            bool inside = false;
            const ElfW(Phdr)* eh = nullptr;
            for (usize i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& p = info->dlpi_phdr[i];
                usize start = info->dlpi_addr + p.p_vaddr;
                if (p.p_type == PT_LOAD && f.pc >= start && f.pc - start < p.p_memsz) inside = true;
                if (p.p_type == PT_GNU_EH_FRAME) eh = &p;
            }
            if (!inside || !eh) return 0;
            f.hdr = reinterpret_cast<const u8*>(info->dlpi_addr + eh->p_vaddr);
            f.len = eh->p_memsz;
            return 1;
        },
        &f);
    return f;
}

__attribute__((noinline)) int local_function(int x) { return x * 3 + 1; }

}  // namespace

TEST(eh_frame_hdr, finds_the_fde_of_functions_here_and_in_the_library) {
    const usize addresses[] = {
        reinterpret_cast<usize>(&local_function),
        reinterpret_cast<usize>(&header_of),
        reinterpret_cast<usize>(&quor::std::backtrace::Backtrace::force_capture),
        reinterpret_cast<usize>(&hdr::find_fde),
    };
    for (usize a : addresses) {
        Found f = header_of(a);
        ASSERT_TRUE(f.hdr != nullptr);
        // The first byte, an interior byte: the same FDE, starting at the
        // function.
        auto at_start = hdr::find_fde(a, f.hdr, f.len);
        auto inside = hdr::find_fde(a + 1, f.hdr, f.len);
        ASSERT_TRUE(at_start.is_some());
        ASSERT_TRUE(inside.is_some());
        EXPECT_EQ(at_start->pc_begin, a);
        EXPECT_EQ(inside->fde, at_start->fde);
        EXPECT_TRUE(at_start->pc_end > a);
        // The byte after the FDE's end belongs to another FDE, or to none.
        auto after = hdr::find_fde(at_start->pc_end, f.hdr, f.len);
        EXPECT_TRUE(after.is_none() || after->fde != at_start->fde);
        // Below the first entry: nothing.
        EXPECT_TRUE(hdr::find_fde(reinterpret_cast<usize>(f.hdr) - (usize(1) << 40), f.hdr, f.len).is_none());
        // A truncated header finds nothing rather than reading past it.
        EXPECT_TRUE(hdr::find_fde(a, f.hdr, 3).is_none());
        EXPECT_TRUE(hdr::find_fde(a, f.hdr, 16).is_none());
    }
}

namespace {

// A hand-built .eh_frame with one CIE ("zR", absolute 8-byte pointers) and
// two FDEs, and a header whose table holds absolute 8-byte values.
struct Synthetic {
    alignas(8) u8 frame[128] = {};
    alignas(8) u8 header[64] = {};
    usize header_len = 0;
    usize fde1 = 0, fde2 = 0;

    template <class T>
    static usize put(u8* at, usize off, T v) {
        __builtin_memcpy(at + off, &v, sizeof v);
        return off + sizeof v;
    }

    Synthetic(u8 table_enc, u8 version = 1) {
        // CIE at 0: length 16, id 0, version 1, "zR", code 1, data -8,
        // return register 16, augmentation data: length 1, R = absptr.
        usize o = put<u32>(frame, 0, 16);
        o = put<u32>(frame, o, 0);
        const u8 cie[] = {1, 'z', 'R', 0, 1, 0x78, 16, 1, 0x00, 0, 0, 0};
        for (u8 b : cie) frame[o++] = b;
        fde1 = reinterpret_cast<usize>(frame + o);
        o = fde(o, 0x1000, 0x100);
        fde2 = reinterpret_cast<usize>(frame + o);
        o = fde(o, 0x2000, 0x40);
        // Header: version, eh_frame_ptr (udata4), count (udata4), table.
        header[0] = version;
        header[1] = 0x03;
        header[2] = 0x03;
        header[3] = table_enc;
        usize h = put<u32>(header, 4, 0);
        h = put<u32>(header, h, 2);
        h = put<u64>(header, h, 0x1000);
        h = put<u64>(header, h, fde1);
        h = put<u64>(header, h, 0x2000);
        h = put<u64>(header, h, fde2);
        header_len = h;
    }
    usize fde(usize o, u64 begin, u64 range) {
        usize start = o;
        o = put<u32>(frame, o, 24);                   // length
        o = put<u32>(frame, o, u32(start + 4));       // back to the CIE at 0
        o = put<u64>(frame, o, begin);
        o = put<u64>(frame, o, range);
        frame[o++] = 0;                               // augmentation data length
        return start + 28;
    }
};

}  // namespace

TEST(eh_frame_hdr, general_forms_and_gaps) {
    Synthetic s(0x04);  // udata8, absolute
    struct Case {
        usize pc;
        usize fde;  // 0: none
    } cases[] = {
        {0xFFF, 0}, {0x1000, s.fde1}, {0x10FF, s.fde1}, {0x1100, 0},  // the gap after the first
        {0x1FFF, 0}, {0x2000, s.fde2}, {0x203F, s.fde2}, {0x2040, 0}, {~usize(0), 0},
    };
    for (const Case& c : cases) {
        auto r = hdr::find_fde(c.pc, s.header, s.header_len);
        EXPECT_EQ(r.is_some() ? r->fde : 0, c.fde);
    }
    auto r = hdr::find_fde(0x1080, s.header, s.header_len);
    ASSERT_TRUE(r.is_some());
    EXPECT_EQ(r->pc_begin, usize(0x1000));
    EXPECT_EQ(r->pc_end, usize(0x1100));
}

TEST(eh_frame_hdr, unreadable_headers_find_nothing) {
    EXPECT_TRUE(hdr::find_fde(0x1000, Synthetic(0x04, 2).header, Synthetic(0x04).header_len).is_none());  // version
    EXPECT_TRUE(hdr::find_fde(0x1000, Synthetic(0x01).header, Synthetic(0x01).header_len).is_none());      // uleb128 table
    EXPECT_TRUE(hdr::find_fde(0x1000, Synthetic(0xFF).header, Synthetic(0xFF).header_len).is_none());      // omitted
    Synthetic s(0x04);
    EXPECT_TRUE(hdr::find_fde(0x1000, s.header, s.header_len - 1).is_none());  // table cut short
    EXPECT_TRUE(hdr::find_fde(0x1000, s.header, 0).is_none());
}

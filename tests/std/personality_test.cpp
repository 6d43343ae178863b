// The exception-table reader: hand-built tables for every encoding and every
// malformed form.
#include "harness.hpp"

#include <quor/std/personality/dwarf.hpp>

using namespace quor;
using namespace quor::test;
using namespace quor::std::personality::dwarf;
using namespace quor::std::personality::dwarf::eh;

namespace {

usize fake_text(void*) { return 0x1000; }
usize fake_data(void*) { return 0x2000; }

EHContext context(usize ip = 0, usize func_start = 0x400000) { return EHContext{ip, func_start, &fake_text, &fake_data, nullptr}; }

struct EncodingCase {
    u8 encoding;
    u8 bytes[9];
    usize len;       // bytes consumed
    usize expected;  // before any base
};

}  // namespace

TEST(dwarf, leb128) {
    const u8 bytes[] = {0xE5, 0x8E, 0x26, 0x7F, 0x80, 0x7F, 0x02};
    DwarfReader r(bytes);
    EXPECT_EQ(r.read_uleb128(), u64(624485));
    EXPECT_EQ(r.read_sleb128(), i64(-1));
    EXPECT_EQ(r.read_sleb128(), i64(-128));
    EXPECT_EQ(r.read_sleb128(), i64(2));
}

TEST(dwarf, every_value_format) {
    const EncodingCase cases[] = {
        {DW_EH_PE_absptr, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, 8, 0x1122334455667788},
        {DW_EH_PE_uleb128, {0xE5, 0x8E, 0x26}, 3, 624485},
        {DW_EH_PE_udata2, {0xFE, 0xFF}, 2, 0xFFFE},
        {DW_EH_PE_udata4, {0x78, 0x56, 0x34, 0x12}, 4, 0x12345678},
        {DW_EH_PE_udata8, {1, 0, 0, 0, 0, 0, 0, 0x80}, 8, 0x8000000000000001},
        {DW_EH_PE_sleb128, {0x7F}, 1, usize(-1)},
        {DW_EH_PE_sdata2, {0xFE, 0xFF}, 2, usize(-2)},
        {DW_EH_PE_sdata4, {0xFC, 0xFF, 0xFF, 0xFF}, 4, usize(-4)},
        {DW_EH_PE_sdata8, {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 8, usize(-8)},
    };
    for (const EncodingCase& c : cases) {
        DwarfReader r(c.bytes);
        auto v = read_encoded_pointer(r, context(), c.encoding);
        ASSERT_TRUE(v.is_ok());
        EXPECT_EQ(v.value(), c.expected);
        EXPECT_EQ(usize(r.position() - c.bytes), c.len);
    }
}

TEST(dwarf, bases_and_indirection) {
    alignas(8) u8 bytes[16] = {0x10, 0, 0, 0};
    {
        DwarfReader r(bytes);
        EXPECT_EQ(read_encoded_pointer(r, context(), DW_EH_PE_udata4 | DW_EH_PE_pcrel).value(), usize(bytes) + 0x10);
    }
    {
        DwarfReader r(bytes);
        EXPECT_EQ(read_encoded_pointer(r, context(), DW_EH_PE_udata4 | DW_EH_PE_textrel).value(), usize(0x1010));
    }
    {
        DwarfReader r(bytes);
        EXPECT_EQ(read_encoded_pointer(r, context(), DW_EH_PE_udata4 | DW_EH_PE_datarel).value(), usize(0x2010));
    }
    {
        DwarfReader r(bytes);
        EXPECT_EQ(read_encoded_pointer(r, context(), DW_EH_PE_udata4 | DW_EH_PE_funcrel).value(), usize(0x400010));
        DwarfReader z(bytes);
        EXPECT_TRUE(read_encoded_pointer(z, context(0, 0), DW_EH_PE_udata4 | DW_EH_PE_funcrel).is_err());
    }
    {
        // Indirect: the value is the address of the real value.
        static const usize target = 0xABCDEF;
        alignas(8) u8 ptr_bytes[8];
        const usize* addr = &target;
        __builtin_memcpy(ptr_bytes, &addr, 8);
        DwarfReader r(ptr_bytes);
        EXPECT_EQ(read_encoded_pointer(r, context(), DW_EH_PE_absptr | DW_EH_PE_indirect).value(), target);
    }
    {
        // Aligned: a machine word at the next 8-byte boundary.
        alignas(8) u8 aligned[16] = {0xAA, 0, 0, 0, 0, 0, 0, 0, 0x42};
        DwarfReader r(aligned + 1);
        EXPECT_EQ(read_encoded_pointer(r, context(), DW_EH_PE_aligned).value(), usize(0x42));
    }
}

TEST(dwarf, malformed_encodings) {
    alignas(8) u8 bytes[16] = {};
    const u8 bad[] = {DW_EH_PE_omit, 0x05, 0x06, 0x07, 0x08, 0x0D, 0x0F, 0x53, 0x63, 0x73};
    for (u8 e : bad) {
        DwarfReader r(bytes);
        EXPECT_TRUE(read_encoded_pointer(r, context(), e).is_err());
    }
}

namespace {
// A table with call sites [0x10, 0x20) → pad 0x40 (cleanup), [0x20, 0x30) → no
// pad, [0x30, 0x40) → pad 0x50 with catch, [0x40, 0x48) → pad 0x60 with a
// negative (filter) index.
const u8 TABLE[] = {
    0xFF,        // landing pads relative to the function
    0xFF,        // no type table
    0x01,        // ULEB128 call sites
    16,          // call-site table length
    0x10, 0x10, 0x40, 0x00,  // cleanup
    0x20, 0x10, 0x00, 0x00,  // no landing pad
    0x30, 0x10, 0x50, 0x01,  // action 1
    0x40, 0x08, 0x60, 0x03,  // action 3
    // action table
    0x01, 0x00,  // type index 1: catch
    0x7F, 0x00,  // type index -1: an exception specification filter
};
}  // namespace

TEST(dwarf, call_site_lookup) {
    const usize f = 0x400000;
    struct Case {
        usize ip;
        EHAction expected;
    } cases[] = {
        {f + 0x08, {EHAction::Terminate, 0}},  // before the first call site
        {f + 0x10, {EHAction::Cleanup, f + 0x40}},
        {f + 0x1F, {EHAction::Cleanup, f + 0x40}},
        {f + 0x25, {EHAction::None, 0}},
        {f + 0x35, {EHAction::Catch, f + 0x50}},
        {f + 0x44, {EHAction::Catch, f + 0x60}},
        {f + 0x48, {EHAction::Terminate, 0}},  // past the last entry
    };
    for (const Case& c : cases) {
        auto found = find_eh_action(TABLE, context(c.ip, f));
        ASSERT_TRUE(found.is_ok());
        EXPECT_EQ(u8(found.value().kind), u8(c.expected.kind));
        EXPECT_EQ(found.value().lpad, c.expected.lpad);
    }
    EXPECT_EQ(u8(find_eh_action(nullptr, context(f, f)).value().kind), u8(EHAction::None));
}

TEST(dwarf, malformed_call_site_encoding) {
    const u8 table[] = {0xFF, 0xFF, 0x05, 4, 0x10, 0x10, 0x40, 0x00};
    EXPECT_TRUE(find_eh_action(table, context(0x400010, 0x400000)).is_err());
    const u8 bad_lpstart[] = {0x07, 0x00};
    EXPECT_TRUE(find_eh_action(bad_lpstart, context(0x400010, 0x400000)).is_err());
}

// With an explicit LPStart the landing pads count from it, while the call
// sites still count from the function's start.
TEST(dwarf, explicit_lpstart_is_the_base_of_landing_pads) {
    const usize f = 0x400000;
    const u8 udata4[] = {
        0x03, 0x00, 0x00, 0x50, 0x00,  // LPStart: udata4 0x500000
        0xFF,                          // no type table
        0x01, 8,                       // ULEB128 call sites, 8 bytes
        0x10, 0x10, 0x40, 0x00,        // [0x10, 0x20) → LPStart + 0x40, cleanup
        0x20, 0x10, 0x00, 0x01,        // [0x20, 0x30) → no landing pad
        0x01, 0x00,                    // action 1: catch
    };
    const u8 uleb[] = {
        0x01, 0x80, 0x80, 0x90, 0x03,  // LPStart: ULEB128 0x640000
        0xFF, 0x01, 4, 0x10, 0x10, 0x40, 0x01, 0x01, 0x00,
    };
    struct Case {
        const u8* table;
        usize ip;
        EHAction expected;
    } cases[] = {
        {udata4, f + 0x10, {EHAction::Cleanup, 0x500040}},
        {udata4, f + 0x1F, {EHAction::Cleanup, 0x500040}},
        {udata4, f + 0x25, {EHAction::None, 0}},
        {udata4, f + 0x30, {EHAction::Terminate, 0}},
        {udata4, 0x500010, {EHAction::Terminate, 0}},  // call sites are not relative to LPStart
        {uleb, f + 0x18, {EHAction::Catch, 0x640040}},
    };
    for (const Case& c : cases) {
        auto found = find_eh_action(c.table, context(c.ip, f));
        ASSERT_TRUE(found.is_ok());
        EXPECT_EQ(u8(found.value().kind), u8(c.expected.kind));
        EXPECT_EQ(found.value().lpad, c.expected.lpad);
    }
}

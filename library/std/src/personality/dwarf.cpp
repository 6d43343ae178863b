// The exception-table reader used by the personality routine.
#include <quor/std/personality/dwarf.hpp>

namespace quor::std::personality::dwarf {

// Decodes the exception table of one function and decides what the unwinder should do at a given
// address. find_eh_action reads the header, then walks the call-site table until an entry covers
// the address, and interpret_cs_action turns that entry's action into a clean-up or a catch. All
// reads share one forward-moving cursor, so fields must be read in table order, including those
// whose value is dropped. Broken encodings come back as MalformedTable.
u64 DwarfReader::read_uleb128_long() {
    u64 result = 0;
    u32 shift = 0;
    u8 byte;
    do {
        byte = *ptr_++;
        // Seven bits per byte, lowest group first: 0x80 0x02 is 2 << 7 = 256. Groups from bit 64
        // upwards are dropped, since such a shift is undefined, but their bytes are still consumed
        // so the cursor ends after the number.
        if (shift < 64) result |= u64(byte & 0x7F) << shift;
        shift += 7;
    } while (byte & 0x80);
    return result;
}

// Reads groups as the unsigned form does, then fills the upper bits if bit 0x40 of the last byte
// is set. The single byte 0x7F gives 127 with shift 7, and the fill turns it into -1.
i64 DwarfReader::read_sleb128() {
    u64 result = 0;
    u32 shift = 0;
    u8 byte;
    do {
        byte = *ptr_++;
        if (shift < 64) result |= u64(byte & 0x7F) << shift;
        shift += 7;
    } while (byte & 0x80);
    // Sign-extend from the last byte's sign bit.
    if (shift < 64 && (byte & 0x40)) result |= ~u64(0) << shift;
    return static_cast<i64>(result);
}

}  // namespace quor::std::personality::dwarf

namespace quor::std::personality::dwarf::eh {

// The encoding byte has three parts: the low four bits give the stored format, the next three the
// base to add, and the top bit an extra load. With pcrel and sdata4, a stored 0x40 at address
// 0x2000 yields 0x2040.
Result<usize, MalformedTable> read_encoded_pointer(DwarfReader& reader, const EHContext& context, u8 encoding) {
    if (encoding == DW_EH_PE_omit) return Err(MalformedTable{});

    if (encoding == DW_EH_PE_aligned) {
        usize p = reinterpret_cast<usize>(reader.position());
        // Rounds up to the next multiple of 8, so 0x1003 becomes 0x1008. The word there is
        // returned as it is, with no base and no extra load.
        reader.set_position(reinterpret_cast<const u8*>((p + 7) & ~usize(7)));
        return Ok(reader.read<usize>());
    }

    // Taken before the read moves the cursor, because pcrel values count from the address of the
    // value itself.
    const usize value_address = reinterpret_cast<usize>(reader.position());
    usize result;
    switch (encoding & 0x0F) {
        case DW_EH_PE_absptr: result = reader.read<usize>(); break;
        case DW_EH_PE_uleb128: result = static_cast<usize>(reader.read_uleb128()); break;
        case DW_EH_PE_udata2: result = reader.read<u16>(); break;
        case DW_EH_PE_udata4: result = reader.read<u32>(); break;
        case DW_EH_PE_udata8: result = static_cast<usize>(reader.read<u64>()); break;
        case DW_EH_PE_sleb128: result = static_cast<usize>(reader.read_sleb128()); break;
        // Widened through isize so that the sign survives: a stored -2 then becomes base - 2 in
        // the wrapping addition below.
        case DW_EH_PE_sdata2: result = static_cast<usize>(static_cast<isize>(reader.read<i16>())); break;
        case DW_EH_PE_sdata4: result = static_cast<usize>(static_cast<isize>(reader.read<i32>())); break;
        case DW_EH_PE_sdata8: result = static_cast<usize>(reader.read<i64>()); break;
        default: return Err(MalformedTable{});
    }

    usize base;
    switch (encoding & 0x70) {
        case DW_EH_PE_absptr: base = 0; break;
        case DW_EH_PE_pcrel: base = value_address; break;
        case DW_EH_PE_textrel: base = context.get_text_start(context.context); break;
        case DW_EH_PE_datarel: base = context.get_data_start(context.context); break;
        case DW_EH_PE_funcrel:
            // Zero stands for an unknown function start, which cannot serve as a base.
            if (context.func_start == 0) return Err(MalformedTable{});
            base = context.func_start;
            break;
        default: return Err(MalformedTable{});
    }
    result += base;  // wrapping, as addresses do

    if (encoding & DW_EH_PE_indirect) {
        usize real;
        // The sum is the address of a word that holds the real pointer. memcpy reads it without
        // assuming alignment.
        __builtin_memcpy(&real, reinterpret_cast<const void*>(result), sizeof real);
        result = real;
    }
    return Ok(result);
}

// cs_action is a byte offset into the action table plus one, leaving 0 free for "no action
// record". So 1 means the first byte of the table. Only the type index of that record is read.
EHAction interpret_cs_action(const u8* action_table, u64 cs_action, usize lpad) {
    if (cs_action == 0) return EHAction{EHAction::Cleanup, lpad};
    // A type index of 0 is a clean-up; any other (a catch clause, or a
    // negative exception-specification filter) catches: the runtime never
    // distinguishes exception types.
    DwarfReader reader(action_table + (cs_action - 1));
    i64 type_index = reader.read_sleb128();
    if (type_index == 0) return EHAction{EHAction::Cleanup, lpad};
    return EHAction{EHAction::Catch, lpad};
}

Result<EHAction, MalformedTable> find_eh_action(const u8* lsda, const EHContext& context) {
    // A function without a table has nothing to run, so the unwinder passes through it.
    if (lsda == nullptr) return Ok(EHAction{EHAction::None, 0});

    DwarfReader reader(lsda);
    const usize func_start = context.func_start;

    u8 start_encoding = reader.read<u8>();
    // Landing pads count from the function start unless the header gives another base.
    usize lpad_base = func_start;
    if (start_encoding != DW_EH_PE_omit) lpad_base = QUOR_TRY(read_encoded_pointer(reader, context, start_encoding));

    u8 ttype_encoding = reader.read<u8>();
    // The offset must be read even though it is dropped, or the next byte would not be the
    // call-site encoding.
    if (ttype_encoding != DW_EH_PE_omit) (void)reader.read_uleb128();  // the type table is never consulted

    u8 call_site_encoding = reader.read<u8>();
    u64 call_site_table_length = reader.read_uleb128();
    // The action table follows the call-site table directly, so this pointer is also the end bound
    // of the loop below.
    const u8* action_table = reader.position() + call_site_table_length;

    // g++ writes the call sites as plain ULEB128 offsets: read those
    // without the general decoder.
    auto read_call_site_field = [&]() -> Result<usize, MalformedTable> {
        if (call_site_encoding == DW_EH_PE_uleb128) return Ok(static_cast<usize>(reader.read_uleb128()));
        return read_encoded_pointer(reader, context, call_site_encoding);
    };
    const usize ip = context.ip;
    while (reader.position() < action_table) {
        usize cs_start = QUOR_TRY(read_call_site_field());
        usize cs_len = QUOR_TRY(read_call_site_field());
        usize cs_lpad = QUOR_TRY(read_call_site_field());
        // The action is plain ULEB128 whatever the call-site encoding. It is read before the
        // address test so that the cursor stands at the next entry when this one does not match.
        u64 cs_action = reader.read_uleb128();
        // The table is sorted by start address.
        if (ip < func_start + cs_start) break;
        // The range excludes its end: start 0x10 and length 5 cover offsets 0x10 to 0x14.
        if (ip < func_start + cs_start + cs_len) {
            // A zero landing pad offset means the call may unwind but has nothing to run here,
            // unlike an address with no entry, which terminates.
            if (cs_lpad == 0) return Ok(EHAction{EHAction::None, 0});
            return Ok(interpret_cs_action(action_table, cs_action, lpad_base + cs_lpad));
        }
    }
    // An address outside every call site may not unwind.
    return Ok(EHAction{EHAction::Terminate, 0});
}

}  // namespace quor::std::personality::dwarf::eh

// Reading the exception tables (LSDA) that g++ emits for every function
// with clean-ups: the DWARF pointer encodings and the call-site table.
#pragma once

#include <quor/core/result.hpp>

namespace quor::std::personality::dwarf {

/// A cursor over table bytes. Reads are unaligned and little-endian.
class DwarfReader {
   public:
    explicit constexpr DwarfReader(const u8* ptr) : ptr_(ptr) {}

    template <class T>
    T read() {
        T v;
        __builtin_memcpy(&v, ptr_, sizeof v);
        ptr_ += sizeof v;
        return v;
    }
    u64 read_uleb128() {
        // Exception tables are mostly single-byte values.
        if (!(*ptr_ & 0x80)) [[likely]]
            return *ptr_++;
        return read_uleb128_long();
    }
    QUOR_API i64 read_sleb128();

    constexpr const u8* position() const { return ptr_; }
    constexpr void set_position(const u8* p) { ptr_ = p; }

   private:
    QUOR_API u64 read_uleb128_long();
    const u8* ptr_;
};

}  // namespace quor::std::personality::dwarf

namespace quor::std::personality::dwarf::eh {

// Pointer encodings: the low nibble is the value format, bits 4-6 the base,
// bit 7 indirection.
inline constexpr u8 DW_EH_PE_omit = 0xFF;
inline constexpr u8 DW_EH_PE_absptr = 0x00;
inline constexpr u8 DW_EH_PE_uleb128 = 0x01;
inline constexpr u8 DW_EH_PE_udata2 = 0x02;
inline constexpr u8 DW_EH_PE_udata4 = 0x03;
inline constexpr u8 DW_EH_PE_udata8 = 0x04;
inline constexpr u8 DW_EH_PE_sleb128 = 0x09;
inline constexpr u8 DW_EH_PE_sdata2 = 0x0A;
inline constexpr u8 DW_EH_PE_sdata4 = 0x0B;
inline constexpr u8 DW_EH_PE_sdata8 = 0x0C;
inline constexpr u8 DW_EH_PE_pcrel = 0x10;
inline constexpr u8 DW_EH_PE_textrel = 0x20;
inline constexpr u8 DW_EH_PE_datarel = 0x30;
inline constexpr u8 DW_EH_PE_funcrel = 0x40;
inline constexpr u8 DW_EH_PE_aligned = 0x50;
inline constexpr u8 DW_EH_PE_indirect = 0x80;

/// What the table lookup needs to know about the frame. The bases are
/// asked for only when an encoding needs them.
struct EHContext {
    usize ip;          // the instruction address looked up
    usize func_start;  // start of the function's region
    usize (*get_text_start)(void* context);
    usize (*get_data_start)(void* context);
    void* context;  // handed to the two callbacks
};

/// What the table says to do in a frame.
struct EHAction {
    enum Kind : u8 { None = 0, Cleanup = 1, Catch = 2, Terminate = 3 };
    Kind kind;
    usize lpad;  // landing pad address for Cleanup and Catch

    friend constexpr bool operator==(const EHAction&, const EHAction&) = default;
};

/// A malformed table.
struct MalformedTable {
    friend constexpr bool operator==(MalformedTable, MalformedTable) { return true; }
};

/// Looks `context.ip` up in the exception table at `lsda` (null: no table).
QUOR_API Result<EHAction, MalformedTable> find_eh_action(const u8* lsda, const EHContext& context);
/// Reads one value of the given encoding, applying its base and indirection.
QUOR_API Result<usize, MalformedTable> read_encoded_pointer(DwarfReader& reader, const EHContext& context,
                                                            u8 encoding);
/// The action of a call-site record: every catch clause catches everything.
QUOR_API EHAction interpret_cs_action(const u8* action_table, u64 cs_action, usize lpad);

}  // namespace quor::std::personality::dwarf::eh

// The ELF view of a mapped file: the header, the section table, notes and
// the function and object symbols, read with every offset checked against
// the mapping so that a truncated or corrupt file only yields less.
#pragma once

#include <quor/alloc/vec.hpp>
#include <quor/backtrace/symbolize/stash.hpp>

namespace quor::std::backtrace_qr::symbolize::elf {

constexpr u32 SHT_SYMTAB = 2;
constexpr u32 SHT_NOTE = 7;
constexpr u32 SHT_NOBITS = 8;
constexpr u32 SHT_DYNSYM = 11;
constexpr u64 SHF_COMPRESSED = 0x800;
constexpr u32 ELFCOMPRESS_ZLIB = 1;
constexpr u32 NT_GNU_BUILD_ID = 3;

enum class Endian : u8 { Little = 1, Big = 2 };

struct SectionHeader {
    u32 name;
    u32 type;
    u64 flags;
    u64 addr;
    u64 offset;
    u64 size;
    u32 link;
    u32 info;
    u64 entsize;
};

struct ParsedSym {
    u64 address;
    u64 size;
    u32 name;
};

class Object {
   public:
    /// Checks the header and reads the tables; nothing for a file that is
    /// not a 64-bit ELF file of version 1 with 64-byte section headers.
    QUOR_API static Option<Object> parse(Bytes data);

    /// The contents of section `name`, inflated into `stash` when it is
    /// compressed (SHF_COMPRESSED, or a ".zdebug_" twin of a ".debug_"
    /// name); empty for SHT_NOBITS; nothing when absent or corrupt.
    QUOR_API Option<Bytes> section(stash::Stash& stash, Str name) const;
    QUOR_API Option<const SectionHeader&> section_header(Str name) const;
    /// The name of the function or object symbol covering `address`, its
    /// end counted as inside (a return address may point just past it).
    QUOR_API Option<Bytes> search_symtab(u64 address) const;
    /// Always nothing on this platform (no object maps on ELF).
    Option<Bytes> search_object_map(u64) const { return None; }
    /// The descriptor of the first "GNU" note of type NT_GNU_BUILD_ID.
    QUOR_API Option<Bytes> build_id() const;
    /// (file name, CRC) of ".gnu_debuglink".
    struct DebugLink {
        Bytes name;
        u32 crc;
    };
    QUOR_API Option<DebugLink> gnu_debuglink() const;
    /// (file name, build id) of ".gnu_debugaltlink".
    struct DebugAltLink {
        Bytes name;
        Bytes build_id;
    };
    QUOR_API Option<DebugAltLink> gnu_debugaltlink() const;

    Endian endian() const { return endian_; }
    Bytes data() const { return data_; }
    Slice<const SectionHeader> sections() const { return sections_.as_slice(); }
    Slice<const ParsedSym> syms() const { return syms_.as_slice(); }

   private:
    Object() = default;
    Option<Bytes> raw_data(const SectionHeader& s) const;
    Option<Bytes> section_name(const SectionHeader& s) const;

    Endian endian_ = Endian::Little;
    Bytes data_;
    Bytes section_names_;
    Vec<SectionHeader> sections_;
    Bytes strings_;
    Vec<ParsedSym> syms_;
};

}  // namespace quor::std::backtrace_qr::symbolize::elf

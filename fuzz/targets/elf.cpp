// The ELF reader, and the DWARF reader over the sections it finds, on any
// bytes: no crash, no hang. Addresses to resolve come from the symbols and
// the section addresses of the file itself, so that real lookups happen.
#include <memory>
#include <quor/backtrace/symbolize/dwarf.hpp>
#include <quor/backtrace/symbolize/elf.hpp>
#include <quor/backtrace/symbolize/stash.hpp>

#include "fuzz.hpp"

using namespace quor;
namespace sym = quor::std::backtrace_qr::symbolize;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader works on a mapping: an exact-size copy lets ASan see any
    // read past its end.
    ::std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    if (size) ::std::memcpy(copy.get(), data, size);
    Bytes bytes(copy.get(), size);

    auto obj = sym::elf::Object::parse(bytes);
    if (obj.is_none()) return 0;
    (void)obj->build_id();
    (void)obj->gnu_debuglink();
    (void)obj->gnu_debugaltlink();

    sym::stash::Stash stash;
    auto get = [&](Str name) { return obj->section(stash, name).unwrap_or(Bytes()); };
    sym::dwarf::Sections s;
    s.debug_info = get(".debug_info");
    s.debug_abbrev = get(".debug_abbrev");
    s.debug_line = get(".debug_line");
    s.debug_str = get(".debug_str");
    s.debug_line_str = get(".debug_line_str");
    s.debug_str_offsets = get(".debug_str_offsets");
    s.debug_addr = get(".debug_addr");
    s.debug_ranges = get(".debug_ranges");
    s.debug_rnglists = get(".debug_rnglists");

    // A few addresses: symbol starts and middles, section starts.
    u64 addresses[16];
    usize n = 0;
    for (const sym::elf::ParsedSym& p : obj->syms()) {
        if (n + 2 > 16) break;
        addresses[n++] = p.address;
        addresses[n++] = p.address + p.size / 2;
    }
    for (const sym::elf::SectionHeader& h : obj->sections()) {
        if (n == 16) break;
        addresses[n++] = h.addr;
    }
    for (usize i = 0; i < n; ++i) {
        auto name = obj->search_symtab(addresses[i]);
        if (name.is_some()) FUZZ_CHECK(name->len() <= size, "a symbol name longer than the file");
    }

    auto ctx = sym::dwarf::Context::new_(s, nullptr);
    if (ctx.is_none()) return 0;
    for (usize i = 0; i < n; ++i) {
        usize frames = ctx->find_frames(addresses[i], [&](const sym::dwarf::Frame& f) {
            (void)f;
        });
        FUZZ_CHECK(frames < 10000, "%zu frames for one address", frames);
    }
    return 0;
}

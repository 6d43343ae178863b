// The loaded objects, as the dynamic loader lists them.
#include <quor/backtrace/symbolize.hpp>
#include <quor/std/env.hpp>

#include <link.h>

namespace quor::std::backtrace_qr::symbolize {
namespace {

int callback(dl_phdr_info* info, usize, void* data) {
    auto& libs = *static_cast<Vec<Library>*>(data);
    const char* n = info->dlpi_name;
    usize len = n ? __builtin_strlen(n) : 0;
    ffi::OsString name;
    if (libs.is_empty()) {
        // The main program. The loader may name it by argv[0] (relative, or
        // only a name found on PATH), which is no path to open: take the
        // executable's own.
        auto exe = env::current_exe();
        if (exe.is_ok()) name = ffi::OsString(exe->as_os_str());
        else if (len) name = ffi::OsString(ffi::OsStr::from_bytes(Bytes(reinterpret_cast<const u8*>(n), len)));
    } else if (len) {
        name = ffi::OsString(ffi::OsStr::from_bytes(Bytes(reinterpret_cast<const u8*>(n), len)));
    }
    Vec<LibrarySegment> segments = Vec<LibrarySegment>::with_capacity(info->dlpi_phnum);
    for (usize i = 0; i < info->dlpi_phnum; ++i)
        segments.push(LibrarySegment{usize(info->dlpi_phdr[i].p_vaddr), usize(info->dlpi_phdr[i].p_memsz)});
    libs.push(Library{static_cast<ffi::OsString&&>(name), static_cast<Vec<LibrarySegment>&&>(segments),
                      usize(info->dlpi_addr)});
    return 0;
}

int generation_callback(dl_phdr_info* info, usize size, void* data) {
    // dlpi_adds/dlpi_subs follow dlpi_phnum when the loader reports them.
    if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof(info->dlpi_subs))
        *static_cast<u64*>(data) = info->dlpi_adds * 0x10001ull + info->dlpi_subs;
    return 1;  // the first object is enough
}

}  // namespace

Vec<Library> native_libraries() {
    Vec<Library> libs;
    dl_iterate_phdr(callback, &libs);
    return libs;
}

u64 loader_generation() {
    u64 gen = ~u64(0);
    dl_iterate_phdr(generation_callback, &gen);
    return gen;
}

}  // namespace quor::std::backtrace_qr::symbolize

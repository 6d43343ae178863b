// The saved argc/argv and the argument snapshot.
#include <quor/std/sys/unix/args.hpp>

namespace quor::std::sys::unix::args {

namespace {
// Written once by start-up before any other thread runs; relaxed atomics
// keep later readers on other threads well defined.
constinit isize ARGC = 0;
constinit const u8* const* ARGV = nullptr;
}  // namespace

void init(isize argc, const u8* const* argv) {
    __atomic_store_n(&ARGC, argc, __ATOMIC_RELAXED);
    __atomic_store_n(&ARGV, argv, __ATOMIC_RELAXED);
}

Args args() {
    const u8* const* argv = __atomic_load_n(&ARGV, __ATOMIC_RELAXED);
    // Without a saved vector (the library loaded by a program that did not
    // start through lang_start_internal) there are no arguments.
    const isize count = __atomic_load_n(&ARGC, __ATOMIC_RELAXED);
    const usize argc = argv == nullptr || count < 0 ? 0 : usize(count);
    Vec<OsString> items = Vec<OsString>::with_capacity(argc);
    for (usize i = 0; i < argc; ++i) {
        const u8* arg = argv[i];
        items.push(OsString::from(OsStr::from_bytes(Bytes(arg, __builtin_strlen(reinterpret_cast<const char*>(arg))))));
    }
    return Args(static_cast<Vec<OsString>&&>(items));
}

}  // namespace quor::std::sys::unix::args

// The compiled parts of thread-local keys: the access error and its texts.
#include <quor/std/thread/local.hpp>

namespace quor::std::thread::local::detail {

// Raises the panics for thread-local values that cannot be handed out, either because they are
// destroyed or because their initialization re-entered itself, and gives AccessError its texts.
void access_failed(::std::source_location here) {
    auto loc = core::panic::Location::caller(here);
    // The Result holds Err by construction, so expect panics at the caller's location and control
    // does not get past it.
    Result<Unit, AccessError>(Err(AccessError{}))
        .expect("cannot access a Thread Local Storage value during or after destruction", loc);
    __builtin_unreachable();
}

void recursive_init() { core::panicking::panic("thread-local value initialized recursively"); }

}  // namespace quor::std::thread::local::detail

namespace quor::core::fmt {

Result Debug<std::thread::AccessError>::fmt(const std::thread::AccessError&, Formatter& f) {
    return f.write_str("AccessError");
}

Result Display<std::thread::AccessError>::fmt(const std::thread::AccessError&, Formatter& f) {
    return f.write_str("already destroyed");
}

}  // namespace quor::core::fmt

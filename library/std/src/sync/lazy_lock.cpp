// The poisoned-LazyLock panic.
#include <quor/std/sync/lazy_lock.hpp>

#include <quor/core/str.hpp>

namespace quor::std::sync {

// The panic reports the location passed in, not a place in this function.
void lazy_poisoned(const Location& loc) { core::panicking::panic(Str("Lazy instance has previously been poisoned"), loc); }

}  // namespace quor::std::sync

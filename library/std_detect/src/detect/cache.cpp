// The feature cache and its one-time fill.
#include <quor/std_detect/detect/cache.hpp>
#include <quor/std_detect/detect/os/x86.hpp>

namespace quor::std_detect::detect::cache {

constinit u64 CACHE[2] = {0, 0};

Initializer detect_and_initialize() {
    Initializer value = os::detect_features();
    // Word 1 first: a reader that sees word 0 set may then trust word 1.
    __atomic_store_n(&CACHE[1], cache_word(value, 1), __ATOMIC_RELAXED);
    __atomic_store_n(&CACHE[0], cache_word(value, 0), __ATOMIC_RELAXED);
    return value;
}

}  // namespace quor::std_detect::detect::cache

// The per-thread key pair behind RandomState.
#include <quor/std/hash/random.hpp>

#include <quor/std/sys/unix/rand.hpp>

namespace quor::std::hash::random {

namespace {

struct ThreadKeys {
    bool ready;
    u64 k0;
    u64 k1;
};

// Plain data, so no destructor registration; the kernel is asked once per thread.
constinit thread_local ThreadKeys KEYS = {false, 0, 0};

}  // namespace

void next_keys(u64& k0, u64& k1) {
    ThreadKeys& keys = KEYS;
    if (!keys.ready) [[unlikely]] {
        sys::unix::rand::Keys k = sys::unix::rand::hashmap_random_keys();
        keys = {true, k.k0, k.k1};
    }
    k0 = keys.k0;
    k1 = keys.k1;
    // Successive states differ in k0; SipHash's keys mix fully, so keys one
    // apart give unrelated hash functions.
    keys.k0 += 1;
}

}  // namespace quor::std::hash::random

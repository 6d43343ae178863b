// RandomState: the default hasher builder of HashMap and HashSet.
//
// Each RandomState holds two 64-bit keys; the hashers it builds are
// SipHash-1-3 (DefaultHasher) with those keys. A thread takes one random
// key pair from the kernel the first time it makes a RandomState, and
// derives every later state's keys from it, so no two states of a thread
// share keys and an outside party cannot predict which keys collide.
#pragma once

#include <quor/core/fmt/formatter.hpp>
#include <quor/core/hash/hash.hpp>
#include <quor/std/collections/hash/default_hasher.hpp>

namespace quor::std::hash::random {

/// The keys for the next RandomState of the calling thread: the thread's
/// pair (from hashmap_random_keys, on first use), whose k0 then moves on
/// by one. Never blocks; panics only where fill_bytes does.
QUOR_API void next_keys(u64& k0, u64& k1);

class RandomState {
   public:
    /// Fresh keys (see next_keys).
    RandomState() { next_keys(k0, k1); }
    static RandomState new_() { return RandomState(); }

    /// A DefaultHasher keyed with this state's keys.
    collections::hash_map::DefaultHasher build_hasher() const {
        return collections::hash_map::DefaultHasher(core::hash::sip::SipHasher13::new_with_keys(k0, k1));
    }
    /// The digest of `v` under build_hasher().
    template <class T>
    u64 hash_one(const T& v) const {
        return core::hash::hash_one(*this, v);
    }

    u64 k0;
    u64 k1;
};

/// A builder of default-constructed hashers: a fixed, unkeyed hash for a
/// hasher type `H` chosen by the user (tests, benchmarks, trusted keys).
template <class H>
struct BuildHasherDefault {
    H build_hasher() const { return H(); }
};

}  // namespace quor::std::hash::random

namespace quor::std::collections::hash_map {
using ::quor::std::hash::random::RandomState;
}  // namespace quor::std::collections::hash_map

namespace quor::std::hash {
using random::BuildHasherDefault;
using random::RandomState;
}  // namespace quor::std::hash

namespace quor::core::fmt {
/// "RandomState { .. }": the keys are never shown.
template <>
struct Debug<std::hash::random::RandomState> {
    static Result fmt(const std::hash::random::RandomState&, Formatter& f) {
        return f.debug_struct("RandomState").finish_non_exhaustive();
    }
};
}  // namespace quor::core::fmt

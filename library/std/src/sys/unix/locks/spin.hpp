// Bounded spinning shared by the futex locks.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::std::sys::unix::locks {

/// Load-and-pause rounds before a contended path sleeps.
/// NOTE: measured (bench/std/sync_bench.cpp, 15-core virtual machine), 4 and
/// 8 threads incrementing under one mutex run about twice as fast with no
/// spinning at all: the spinners' loads pull the line away from the holder.
/// The spin saves two system calls whenever the holder leaves within it.
inline constexpr int SPIN_LIMIT = 100;

/// Re-reads `*word` until `done(state)` holds or SPIN_LIMIT rounds pass;
/// returns the last state read. Plain loads only, so the cache line stays
/// shared while the holder works.
template <class Done>
inline u32 spin_until(const u32* word, Done done) {
    int spin = SPIN_LIMIT;
    for (;;) {
        u32 state = __atomic_load_n(word, __ATOMIC_RELAXED);
        if (done(state) || spin == 0) return state;
        __builtin_ia32_pause();
        --spin;
    }
}

}  // namespace quor::std::sys::unix::locks

// The kernel's random generator: the bytes behind the hash maps' keys.
//
// fill_bytes never blocks: it asks getrandom for bytes that need not wait
// for the entropy pool (GRND_INSECURE, or GRND_NONBLOCK on kernels that do
// not know that flag) and reads "/dev/urandom" when getrandom is missing,
// forbidden or not ready yet.
#pragma once

#include <quor/core/slice.hpp>

namespace quor::std::sys::unix::rand {

/// Bytes of randomness per key pair.
inline constexpr usize KEY_LEN = 16;

/// Fills `buf` with random bytes. Panics "unexpected getrandom error: {errno}"
/// on an error getrandom is not documented to give, and "failed to open
/// /dev/urandom: {error:?}" / "failed to read /dev/urandom: {error:?}" when
/// the fallback fails. Never allocates beyond the fallback's file handle.
QUOR_API void fill_bytes(Slice<u8> buf);

/// Two 64-bit keys from 16 random bytes: the first 8 and the last 8, each
/// little-endian.
struct Keys {
    u64 k0;
    u64 k1;
};
QUOR_API Keys hashmap_random_keys();

/// The test seam: while a thread has a `RandProbe` installed, its getrandom
/// calls and "/dev/urandom" reads are counted, and getrandom may be made
/// to fail before reaching the kernel. Off (null) by default.
struct RandProbe {
    u32 getrandom_calls = 0;   // getrandom calls issued, injected failures included
    u32 last_flags = 0;        // flags of the last getrandom call
    u32 urandom_reads = 0;     // times the "/dev/urandom" fallback ran
    int fail_errno = 0;        // when non-zero, every getrandom call fails with it...
    bool only_insecure = false;  // ...or only those asking for GRND_INSECURE
};
/// Installs `probe` for the calling thread (null removes it); returns the
/// previous one.
QUOR_API RandProbe* set_rand_probe(RandProbe* probe);

/// The process-wide flags, for tests: whether getrandom was found missing
/// and whether GRND_INSECURE is still believed to work.
QUOR_API bool getrandom_unavailable();
QUOR_API bool grnd_insecure_available();

}  // namespace quor::std::sys::unix::rand

// SipHash-1-3 and SipHash-2-4 of 8, 64 and 4096 bytes: core::hash::sip's
// hashers (a keyed hasher, one write, finish) against highwayhash's
// portable SipHash, both as its header template (compiled here, inlined
// into the loop) and as the function compiled into libhighwayhash.
//
// Each operation hashes the next message of a 64 KiB pool with a fixed key,
// so the data differs from one operation to the next but stays hot.
#include "bench.hpp"

#if defined(QUOR_BENCH_QUOR)
#include <quor/core/hash/sip.hpp>
#else
#include <highwayhash/c_bindings.h>
#include <highwayhash/sip_hash.h>
#endif

namespace {

using bench::u64;
using bench::u8;

constexpr size_t POOL = 64 * 1024;  // a power of two
constexpr u64 KEY0 = 0x0706050403020100ull;
constexpr u64 KEY1 = 0x0F0E0D0C0B0A0908ull;

// A case's argument: rounds (13 or 24) * 10000 + message length.
constexpr int arg_of(int rounds, int len) { return rounds * 10000 + len; }

alignas(64) u8 g_pool[POOL];
bool g_ready = false;

const u8* pool() {
    if (g_ready) return g_pool;
    bench::Rng rng(0x51F);
    for (size_t i = 0; i < POOL; i += 8) {
        u64 v = rng.next();
        for (int k = 0; k < 8; ++k) g_pool[i + k] = u8(v >> (8 * k));
    }
    g_ready = true;
    return g_pool;
}

// Times hash(msg, len) over the messages of the pool in turn.
template <class Hash>
void run(bench::State& s, Hash&& hash) {
    const u8* p = pool();
    const size_t len = size_t(s.arg() % 10000);
    const size_t count = POOL / len;  // messages in the pool
    u64 sum = 0;
    for (size_t i = 0; i < count; ++i) sum = bench::mix(sum, hash(p + i * len, len));
    s.set_checksum(sum);
    s.set_bytes_per_op(double(len));
    size_t at = 0;
    s.measure([&](u64) {
        bench::keep(hash(p + at, len));
        at += len;
        if (at + len > POOL) at = 0;
    });
}

#if defined(QUOR_BENCH_QUOR)
template <class Hasher>
void quor_sip(bench::State& s) {
    run(s, [](const u8* m, size_t n) {
        Hasher h = Hasher::new_with_keys(KEY0, KEY1);
        h.write(quor::Bytes(m, n));
        return h.finish();
    });
}
void quor_sip13(bench::State& s) { quor_sip<quor::core::hash::sip::SipHasher13>(s); }
void quor_sip24(bench::State& s) { quor_sip<quor::core::hash::sip::SipHasher24>(s); }

#define CASES(name, rounds, len) {name, "quor", rounds == 13 ? quor_sip13 : quor_sip24, arg_of(rounds, len)},
#else
const highwayhash::HH_U64 KEY[2] = {KEY0, KEY1};  // the template's key type
const uint64_t KEY_C[2] = {KEY0, KEY1};

void hh_sip13(bench::State& s) {
    run(s, [](const u8* m, size_t n) { return u64(highwayhash::SipHash13(KEY, reinterpret_cast<const char*>(m), n)); });
}
void hh_sip24(bench::State& s) {
    run(s, [](const u8* m, size_t n) { return u64(highwayhash::SipHash(KEY, reinterpret_cast<const char*>(m), n)); });
}
void hh_c_sip13(bench::State& s) {
    run(s, [](const u8* m, size_t n) { return u64(SipHash13C(KEY_C, reinterpret_cast<const char*>(m), n)); });
}
void hh_c_sip24(bench::State& s) {
    run(s, [](const u8* m, size_t n) { return u64(SipHashC(KEY_C, reinterpret_cast<const char*>(m), n)); });
}

#define CASES(name, rounds, len)                                                   \
    {name, "hh_inline", rounds == 13 ? hh_sip13 : hh_sip24, arg_of(rounds, len)}, \
        {name, "hh_lib", rounds == 13 ? hh_c_sip13 : hh_c_sip24, arg_of(rounds, len)},
#endif

bench::Registrar regs[] = {
    CASES("hash/sip13/8", 13, 8)
    CASES("hash/sip13/64", 13, 64)
    CASES("hash/sip13/4096", 13, 4096)
    CASES("hash/sip24/8", 24, 8)
    CASES("hash/sip24/64", 24, 64)
    CASES("hash/sip24/4096", 24, 4096)
};

}  // namespace

BENCH_MAIN()

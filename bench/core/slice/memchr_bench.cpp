// Byte search: core::slice::memchr's memchr and memrchr against the C
// libraries' (musl's in the libquor build, glibc's in the peer build) and a
// plain byte loop (the same code in both builds).
//
// The long cases search 64 KiB of English-like prose for a byte found only
// at the far end. The short cases take the next of 4096 pieces of the prose
// (0 to 64 bytes, at any alignment), each searched for one of its own bytes
// or, one time in four, for a byte it does not hold.
#include "bench.hpp"
#include "corpus.hpp"

#include <string.h>

#if defined(QUOR_BENCH_QUOR)
#include <quor/core/slice/memchr.hpp>
#endif

namespace {

using bench::u64;
using bench::u8;

constexpr size_t LONG_LEN = 64 * 1024;
constexpr size_t N_PIECES = 4096;  // a power of two
constexpr size_t MAX_PIECE = 64;
constexpr u8 RARE = '#';  // never in the prose

enum Arg : int { Long = 0, Short = 1 };

struct Piece {
    const u8* ptr;
    size_t len;
    u8 byte;
};

struct Inputs {
    alignas(64) u8 forward[LONG_LEN];   // RARE only at the last byte
    alignas(64) u8 backward[LONG_LEN];  // RARE only at the first byte
    Piece pieces[N_PIECES];
    size_t piece_bytes;  // total over the pool
};

Inputs g_in;
bool g_ready = false;

const Inputs& inputs() {
    if (g_ready) return g_in;
    bench::Rng rng(0x3E3C);
    bench::corpus::english(g_in.forward, LONG_LEN, rng);
    memcpy(g_in.backward, g_in.forward, LONG_LEN);
    g_in.forward[LONG_LEN - 1] = RARE;
    g_in.backward[0] = RARE;
    g_in.piece_bytes = 0;
    const u8* prose = g_in.forward;
    for (Piece& p : g_in.pieces) {
        p.ptr = prose + rng.range(0, LONG_LEN - MAX_PIECE - 1);
        p.len = size_t(rng.range(0, MAX_PIECE));
        p.byte = p.len == 0 || rng.range(0, 3) == 0 ? RARE : p.ptr[rng.range(0, p.len - 1)];
        g_in.piece_bytes += p.len;
    }
    g_ready = true;
    return g_in;
}

// Times find(ptr, len, byte) -> index, or len when absent, on the long
// text or the next piece.
template <bool BACKWARD, class Find>
void run(bench::State& s, Find&& find) {
    const Inputs& in = inputs();
    if (s.arg() == Long) {
        const u8* text = BACKWARD ? in.backward : in.forward;
        s.set_bytes_per_op(double(LONG_LEN));
        s.set_checksum(u64(find(text, LONG_LEN, RARE)));
        s.measure([&](u64) {
            bench::clobber();
            bench::keep(find(text, LONG_LEN, RARE));
        });
    } else {
        u64 sum = 0;
        for (const Piece& p : in.pieces) sum = bench::mix(sum, u64(find(p.ptr, p.len, p.byte)));
        s.set_bytes_per_op(double(in.piece_bytes) / double(N_PIECES));
        s.set_checksum(sum);
        s.measure([&](u64 i) {
            const Piece& p = in.pieces[i & (N_PIECES - 1)];
            bench::keep(find(p.ptr, p.len, p.byte));
        });
    }
}

REFERENCE_LOOP size_t byte_loop_memchr(const u8* s, size_t n, u8 x) {
    for (size_t i = 0; i < n; ++i)
        if (s[i] == x) return i;
    return n;
}
REFERENCE_LOOP size_t byte_loop_memrchr(const u8* s, size_t n, u8 x) {
    for (size_t i = n; i > 0; --i)
        if (s[i - 1] == x) return i - 1;
    return n;
}

void byte_loop_forward(bench::State& s) { run<false>(s, byte_loop_memchr); }
void byte_loop_backward(bench::State& s) { run<true>(s, byte_loop_memrchr); }

// The C library's: musl's in the libquor build, glibc's in the other.
void c_memchr(bench::State& s) {
    run<false>(s, [](const u8* p, size_t n, u8 x) {
        const void* r = memchr(p, x, n);
        return r ? size_t(static_cast<const u8*>(r) - p) : n;
    });
}
void c_memrchr(bench::State& s) {
    run<true>(s, [](const u8* p, size_t n, u8 x) {
        const void* r = memrchr(p, x, n);
        return r ? size_t(static_cast<const u8*>(r) - p) : n;
    });
}

#if defined(QUOR_BENCH_QUOR)
void quor_memchr(bench::State& s) {
    run<false>(s, [](const u8* p, size_t n, u8 x) {
        return quor::core::slice::memchr::memchr(x, quor::Bytes(p, n)).unwrap_or(n);
    });
}
void quor_memrchr(bench::State& s) {
    run<true>(s, [](const u8* p, size_t n, u8 x) {
        return quor::core::slice::memchr::memrchr(x, quor::Bytes(p, n)).unwrap_or(n);
    });
}
#define QUOR_CASE(name, fn, arg) {name, "quor", fn, arg},
#else
#define QUOR_CASE(name, fn, arg)
#endif

bench::Registrar regs[] = {
    QUOR_CASE("slice/memchr/64k", quor_memchr, Long)
    {"slice/memchr/64k", "memchr", c_memchr, Long},
    {"slice/memchr/64k", "byteloop", byte_loop_forward, Long},
    QUOR_CASE("slice/memchr/short", quor_memchr, Short)
    {"slice/memchr/short", "memchr", c_memchr, Short},
    {"slice/memchr/short", "byteloop", byte_loop_forward, Short},
    QUOR_CASE("slice/memrchr/64k", quor_memrchr, Long)
    {"slice/memrchr/64k", "memrchr", c_memrchr, Long},
    {"slice/memrchr/64k", "byteloop", byte_loop_backward, Long},
    QUOR_CASE("slice/memrchr/short", quor_memrchr, Short)
    {"slice/memrchr/short", "memrchr", c_memrchr, Short},
    {"slice/memrchr/short", "byteloop", byte_loop_backward, Short},
};

}  // namespace

BENCH_MAIN()

// SipHash (Aumasson and Bernstein, "SipHash: a fast short-input PRF", 2012):
// 8-byte little-endian blocks, each xored into v3, compressed by C rounds
// and xored into v0; the final block carries the length in its top byte;
// then 0xff into v2 and D rounds.
#include <quor/core/hash/sip.hpp>

#include <quor/core/fmt.hpp>
#include <quor/core/fmt/builders.hpp>

namespace quor::core::hash::sip {

namespace {

inline u64 rotl(u64 x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(State& s) {
    s.v0 += s.v1;
    s.v1 = rotl(s.v1, 13);
    s.v1 ^= s.v0;
    s.v0 = rotl(s.v0, 32);
    s.v2 += s.v3;
    s.v3 = rotl(s.v3, 16);
    s.v3 ^= s.v2;
    s.v0 += s.v3;
    s.v3 = rotl(s.v3, 21);
    s.v3 ^= s.v0;
    s.v2 += s.v1;
    s.v1 = rotl(s.v1, 17);
    s.v1 ^= s.v2;
    s.v2 = rotl(s.v2, 32);
}

// Unrolled: at -O2 the compiler keeps a loop of two or four rounds as a
// counted loop, whose counter and branch cost about a fifth of each block.
template <u32 N>
inline void rounds(State& s) {
#pragma GCC unroll 4
    for (u32 i = 0; i < N; ++i) sip_round(s);
}

template <class Rounds>
inline void absorb(State& s, u64 m) {
    s.v3 ^= m;
    rounds<Rounds::C_ROUNDS>(s);
    s.v0 ^= m;
}

inline u64 load_u64_le(const u8* p) {
    u64 v;
    __builtin_memcpy(&v, p, 8);  // x86-64 is little-endian
    return v;
}

// The first `len` (< 8) bytes at `p` as a little-endian number, with as
// few loads as the length allows.
inline u64 load_partial_le(const u8* p, usize len) {
    u64 out = 0;
    usize i = 0;
    if (len >= 4) {
        u32 w;
        __builtin_memcpy(&w, p, 4);
        out = w;
        i = 4;
    }
    if (len - i >= 2) {
        u16 w;
        __builtin_memcpy(&w, p + i, 2);
        out |= u64(w) << (8 * i);
        i += 2;
    }
    if (i < len) out |= u64(p[i]) << (8 * i);
    return out;
}

}  // namespace

template <class Rounds>
void Hasher<Rounds>::write(Bytes msg) {
    const u8* p = msg.as_ptr();
    const usize n = msg.len();
    length += n;

    usize i = 0;
    if (ntail != 0) {
        const usize needed = 8 - ntail;
        const usize take = n < needed ? n : needed;
        tail |= load_partial_le(p, take) << (8 * ntail);
        if (n < needed) {
            ntail += n;
            return;
        }
        absorb<Rounds>(state, tail);
        ntail = 0;
        i = needed;
    }

    State s = state;
    const usize left = (n - i) & 7;
    const usize blocks_end = n - left;
    for (; i < blocks_end; i += 8) absorb<Rounds>(s, load_u64_le(p + i));
    state = s;

    tail = load_partial_le(p + i, left);
    ntail = left;
}

template <class Rounds>
u64 Hasher<Rounds>::finish() const {
    State s = state;
    const u64 b = (u64(length & 0xff) << 56) | tail;
    absorb<Rounds>(s, b);
    s.v2 ^= 0xff;
    rounds<Rounds::D_ROUNDS>(s);
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

template struct Hasher<Sip13Rounds>;
template struct Hasher<Sip24Rounds>;

}  // namespace quor::core::hash::sip

namespace quor::core::fmt {

using namespace hash::sip;

Result Debug<State>::fmt(const State& s, Formatter& f) {
    return f.debug_struct_field4_finish("State", "v0", s.v0, "v2", s.v2, "v1", s.v1, "v3", s.v3);
}
Result Debug<Sip13Rounds>::fmt(const Sip13Rounds&, Formatter& f) { return f.write_str("Sip13Rounds"); }
Result Debug<Sip24Rounds>::fmt(const Sip24Rounds&, Formatter& f) { return f.write_str("Sip24Rounds"); }

namespace {
template <class R>
Result debug_hasher(const Hasher<R>& h, Formatter& f) {
    return f.debug_struct("Hasher")
        .field("k0", h.k0)
        .field("k1", h.k1)
        .field("length", h.length)
        .field("state", h.state)
        .field("tail", h.tail)
        .field("ntail", h.ntail)
        .field("_marker", h._marker)
        .finish();
}
}  // namespace

Result Debug<Hasher<Sip13Rounds>>::fmt(const Hasher<Sip13Rounds>& h, Formatter& f) { return debug_hasher(h, f); }
Result Debug<Hasher<Sip24Rounds>>::fmt(const Hasher<Sip24Rounds>& h, Formatter& f) { return debug_hasher(h, f); }
Result Debug<SipHasher13>::fmt(const SipHasher13& h, Formatter& f) {
    return f.debug_struct_field1_finish("SipHasher13", "hasher", h.hasher);
}
Result Debug<SipHasher24>::fmt(const SipHasher24& h, Formatter& f) {
    return f.debug_struct_field1_finish("SipHasher24", "hasher", h.hasher);
}
Result Debug<SipHasher>::fmt(const SipHasher& h, Formatter& f) {
    return f.debug_tuple_field1_finish("SipHasher", h.hasher);
}

}  // namespace quor::core::fmt

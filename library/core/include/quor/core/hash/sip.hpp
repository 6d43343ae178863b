// SipHash, the keyed 64-bit hash of hash maps: SipHash-1-3 and SipHash-2-4.
//
//   SipHasher13 h = SipHasher13::new_with_keys(k0, k1);
//   h.write(bytes);
//   u64 digest = h.finish();
//
// Input may arrive in pieces of any size: the result depends only on the
// concatenated bytes. Hashers are plain values; nothing here allocates or
// fails.
#pragma once

#include <quor/core/fmt/argument.hpp>
#include <quor/core/slice.hpp>

namespace quor::core::hash::sip {

/// The four words of SipHash's internal state, in this order.
struct State {
    u64 v0;
    u64 v2;
    u64 v1;
    u64 v3;
};

/// SipHash-1-3: one compression round per 8-byte block, three finalisation rounds.
struct QUOR_API Sip13Rounds {
    static constexpr u32 C_ROUNDS = 1;
    static constexpr u32 D_ROUNDS = 3;
};
/// SipHash-2-4: two compression rounds, four finalisation rounds.
struct QUOR_API Sip24Rounds {
    static constexpr u32 C_ROUNDS = 2;
    static constexpr u32 D_ROUNDS = 4;
};

/// SipHash with the round counts of `Rounds` (Sip13Rounds or Sip24Rounds).
template <class Rounds>
struct Hasher {
    u64 k0;
    u64 k1;
    usize length;  // bytes hashed so far
    State state;
    u64 tail;      // up to 7 bytes not yet absorbed, little-endian
    usize ntail;   // how many bytes `tail` holds
    [[no_unique_address]] Rounds _marker;

    /// A hasher keyed with `key0` and `key1`, with no input yet.
    static constexpr Hasher new_with_keys(u64 key0, u64 key1) {
        Hasher h{key0, key1, 0, {0, 0, 0, 0}, 0, 0, {}};
        h.reset();
        return h;
    }
    /// Forgets all input, keeping the keys.
    constexpr void reset() {
        length = 0;
        state.v0 = k0 ^ 0x736f6d6570736575;
        state.v1 = k1 ^ 0x646f72616e646f6d;
        state.v2 = k0 ^ 0x6c7967656e657261;
        state.v3 = k1 ^ 0x7465646279746573;
        ntail = 0;
        tail = 0;
    }
    /// Absorbs `msg`.
    QUOR_API void write(Bytes msg);
    /// The hash of everything written so far; the hasher is unchanged and
    /// may take more input.
    QUOR_API u64 finish() const;
};

extern template struct Hasher<Sip13Rounds>;
extern template struct Hasher<Sip24Rounds>;

/// The integer writes shared by the hashers: the value's bytes in memory order.
template <class Self>
struct WriteIntegers {
    void write_u8(u8 v) { self().write(Bytes(&v, 1)); }
    void write_u16(u16 v) { write_raw(v); }
    void write_u32(u32 v) { write_raw(v); }
    void write_u64(u64 v) { write_raw(v); }
    void write_u128(u128 v) { write_raw(v); }
    void write_usize(usize v) { write_raw(v); }
    void write_i8(i8 v) { write_u8(static_cast<u8>(v)); }
    void write_i16(i16 v) { write_raw(v); }
    void write_i32(i32 v) { write_raw(v); }
    void write_i64(i64 v) { write_raw(v); }
    void write_i128(i128 v) { write_raw(v); }
    void write_isize(isize v) { write_raw(v); }

   private:
    Self& self() { return static_cast<Self&>(*this); }
    template <class T>
    void write_raw(T v) {
        u8 bytes[sizeof(T)];
        __builtin_memcpy(bytes, &v, sizeof(T));
        self().write(Bytes(bytes, sizeof(T)));
    }
};

/// SipHash-1-3.
struct SipHasher13 : WriteIntegers<SipHasher13> {
    Hasher<Sip13Rounds> hasher;

    constexpr SipHasher13() : hasher(Hasher<Sip13Rounds>::new_with_keys(0, 0)) {}
    constexpr explicit SipHasher13(Hasher<Sip13Rounds> h) : hasher(h) {}
    /// Keys 0 and 0.
    static constexpr SipHasher13 new_() { return SipHasher13(); }
    static constexpr SipHasher13 new_with_keys(u64 key0, u64 key1) {
        return SipHasher13(Hasher<Sip13Rounds>::new_with_keys(key0, key1));
    }
    void write(Bytes msg) { hasher.write(msg); }
    u64 finish() const { return hasher.finish(); }
};

/// SipHash-2-4.
struct SipHasher24 : WriteIntegers<SipHasher24> {
    Hasher<Sip24Rounds> hasher;

    constexpr SipHasher24() : hasher(Hasher<Sip24Rounds>::new_with_keys(0, 0)) {}
    constexpr explicit SipHasher24(Hasher<Sip24Rounds> h) : hasher(h) {}
    /// Keys 0 and 0.
    static constexpr SipHasher24 new_() { return SipHasher24(); }
    static constexpr SipHasher24 new_with_keys(u64 key0, u64 key1) {
        return SipHasher24(Hasher<Sip24Rounds>::new_with_keys(key0, key1));
    }
    void write(Bytes msg) { hasher.write(msg); }
    u64 finish() const { return hasher.finish(); }
};

/// SipHash-2-4 under its plain name.
struct SipHasher : WriteIntegers<SipHasher> {
    SipHasher24 hasher;

    constexpr SipHasher() = default;
    constexpr explicit SipHasher(SipHasher24 h) : hasher(h) {}
    /// Keys 0 and 0.
    static constexpr SipHasher new_() { return SipHasher(); }
    static constexpr SipHasher new_with_keys(u64 key0, u64 key1) {
        return SipHasher(SipHasher24::new_with_keys(key0, key1));
    }
    void write(Bytes msg) { hasher.write(msg); }
    u64 finish() const { return hasher.finish(); }
};

}  // namespace quor::core::hash::sip

namespace quor::core::fmt {
// Debug forms show every field, keys included: hashers are debugging aids,
// not secrets kept from their owner.
template <>
struct Debug<hash::sip::State> {
    QUOR_API static Result fmt(const hash::sip::State& s, Formatter& f);
};
template <>
struct Debug<hash::sip::Sip13Rounds> {
    QUOR_API static Result fmt(const hash::sip::Sip13Rounds&, Formatter& f);
};
template <>
struct Debug<hash::sip::Sip24Rounds> {
    QUOR_API static Result fmt(const hash::sip::Sip24Rounds&, Formatter& f);
};
/// "Hasher { k0: .., k1: .., length: .., state: State { .. }, tail: .., ntail: .., _marker: Sip13Rounds }".
template <>
struct Debug<hash::sip::Hasher<hash::sip::Sip13Rounds>> {
    QUOR_API static Result fmt(const hash::sip::Hasher<hash::sip::Sip13Rounds>& h, Formatter& f);
};
template <>
struct Debug<hash::sip::Hasher<hash::sip::Sip24Rounds>> {
    QUOR_API static Result fmt(const hash::sip::Hasher<hash::sip::Sip24Rounds>& h, Formatter& f);
};
/// "SipHasher13 { hasher: Hasher { .. } }".
template <>
struct Debug<hash::sip::SipHasher13> {
    QUOR_API static Result fmt(const hash::sip::SipHasher13& h, Formatter& f);
};
template <>
struct Debug<hash::sip::SipHasher24> {
    QUOR_API static Result fmt(const hash::sip::SipHasher24& h, Formatter& f);
};
/// "SipHasher(SipHasher24 { .. })".
template <>
struct Debug<hash::sip::SipHasher> {
    QUOR_API static Result fmt(const hash::sip::SipHasher& h, Formatter& f);
};
}  // namespace quor::core::fmt

namespace quor::core::hash {
using sip::SipHasher;
using sip::SipHasher13;
using sip::SipHasher24;
}  // namespace quor::core::hash

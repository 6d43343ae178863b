// The hash map: insertion, lookup of present and absent keys, removal and
// iteration of 1e3, 1e5 and 1e6 entries with u64 and string keys, against
// Abseil's flat_hash_map and std::unordered_map. Each case runs twice: with
// SipHash-1-3 (the default of HashMap; highwayhash's SipHash13 for the
// peers) and with the same cheap multiply-fold hash on every side, which
// compares the tables rather than the hash functions. Every operation of a
// case handles the whole key set once (ns/op divided by the size is the
// time per entry); the maps of the lookup and iteration cases are built
// once per process.
#include "bench.hpp"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#if defined(QUOR_BENCH_QUOR)
#include <quor/alloc/string.hpp>
#include <quor/std/collections/hash_map.hpp>
#else
#include <absl/container/flat_hash_map.h>
#include <highwayhash/sip_hash.h>

#include <string>
#include <unordered_map>
#endif

namespace {

using bench::u64;
using bench::u8;

constexpr u64 SEED = 0x243F6A8885A308D3ull;
// The enumerators index SIZE and the per-size static caches below, so SIZES must stay last as the
// array length. Each registered case also carries one as its argument, which comes back through
// st.arg().
enum Size { Small, Medium, Large, SIZES };
constexpr size_t SIZE[SIZES] = {1000, 100000, 1000000};
enum HashKind { Sip13, Cheap };

// ---- the cheap hash, identical on every side ----------------------------------

// The 128-bit product of `a` and a constant, folded: one mulq. (Written
// in assembly because g++ 12 spills an __int128 product to the stack in
// one of the two builds and not in the other.)
inline u64 mum(u64 a) {
    u64 lo, hi;
    // mulq multiplies RAX by the operand and leaves the low half of the product in RAX and the
    // high half in RDX. That fixes the "a" and "d" constraints and ties the code to x86-64. An
    // input of 0 folds to 0.
    asm("mulq %3" : "=a"(lo), "=d"(hi) : "a"(a), "r"(0x9E3779B97F4A7C15ull) : "cc");
    return lo ^ hi;
}
inline u64 cheap_word(u64 h, u64 v) { return mum(h ^ v); }
inline u64 cheap_bytes(u64 h, const u8* p, size_t n) {
    // Whole words are folded in first: a 20-byte string takes two rounds and leaves n = 4 for the
    // tail. memcpy makes the load valid at any alignment.
    for (; n >= 8; p += 8, n -= 8) {
        u64 w;
        memcpy(&w, p, 8);
        h = mum(h ^ w);
    }
    // t starts at zero so that the bytes the tail doesn't fill are defined. Here n is the
    // remainder, 0 to 7, and goes into the top byte, which a tail of at most 7 bytes never reaches
    // on little-endian x86. A tail ending in zero bytes therefore mixes in a different word from a
    // shorter one.
    u64 t = 0;
    memcpy(&t, p, n);
    return mum(h ^ t ^ (u64(n) << 56));
}

// ---- inputs, identical in both builds ------------------------------------------

struct U64Keys {
    u64* insert_order;
    u64* probe_order;
    u64* absent;  // keys never inserted
};

// Fisher-Yates from the end: each round swaps a random one of the first i elements into slot i -
// 1, which is then final. Lengths 0 and 1 are left alone.
void shuffle(u64* v, size_t n, bench::Rng& rng) {
    for (size_t i = n; i > 1; --i) {
        size_t j = rng.next() % i;
        u64 t = v[i - 1];
        v[i - 1] = v[j];
        v[j] = t;
    }
}

const U64Keys& u64_keys(Size s) {
    static U64Keys keys[SIZES];
    U64Keys& k = keys[s];
    // Static storage starts zeroed, so a null insert_order means this size hasn't been built yet.
    // The arrays are kept for the life of the process, and callers may hold the pointers.
    if (!k.insert_order) {
        size_t n = SIZE[s];
        // The seed depends only on the size, and the draws below (base, first shuffle, second
        // shuffle) come in a fixed order. Reordering them would change the keys and with them the
        // insert checksum.
        bench::Rng rng(SEED + s);
        k.insert_order = static_cast<u64*>(malloc(n * sizeof(u64)));
        k.probe_order = static_cast<u64*>(malloc(n * sizeof(u64)));
        k.absent = static_cast<u64*>(malloc(n * sizeof(u64)));
        // Distinct: an odd multiplier permutes the 64-bit numbers.
        u64 base = rng.next();
        for (size_t i = 0; i < n; ++i) k.insert_order[i] = (base + i) * 0x9E3779B97F4A7C15ull;
        // These multiply base + n to base + 2n - 1, a range disjoint from the inserted base to
        // base + n - 1. As the multiplication is one-to-one, no absent key can equal an inserted
        // one.
        for (size_t i = 0; i < n; ++i) k.absent[i] = (base + n + i) * 0x9E3779B97F4A7C15ull;
        shuffle(k.insert_order, n, rng);
        // probe_order holds the same keys in a second, separate shuffle, so lookups don't walk the
        // table in insertion order.
        for (size_t i = 0; i < n; ++i) k.probe_order[i] = k.insert_order[i];
        shuffle(k.probe_order, n, rng);
    }
    return k;
}

// The string form of a key: its decimal digits.
size_t key_text(u64 k, char* out) {
    char tmp[20];
    size_t n = 0;
    do {
        tmp[n++] = char('0' + k % 10);
        k /= 10;
    } while (k);
    for (size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
    return n;
}

// ---- the implementations ----------------------------------------------------------

#if defined(QUOR_BENCH_QUOR)
using String = quor::String;
String make_string(u64 k) {
    char buf[20];
    size_t n = key_text(k, buf);
    // Skipping the UTF-8 check is valid because the buffer holds only ASCII digits.
    return String::from(quor::Str::from_utf8_unchecked(buf, n));
}

// Keeps a running state from 0, each write folding into the last. A single write_u64(k) thus ends
// at cheap_word(0, k), the same value CheapHash gives for a u64 key.
struct CheapHasher {
    u64 h = 0;
    void write(quor::Bytes b) { h = cheap_bytes(h, b.as_ptr(), b.len()); }
    void write_u8(quor::u8 v) { h = cheap_word(h, v); }
    void write_u64(quor::u64 v) { h = cheap_word(h, v); }
    quor::u64 finish() const { return h; }
};

// Static adapter that the case templates use as I. Peer offers the same Map, insert, get, remove
// and sum, so one body of each case serves every map; a change to one interface must be made in
// both.
template <class K, HashKind H>
struct Impl {
    using Builder = std::conditional_t<H == Sip13, quor::std::hash::RandomState,
                                       quor::std::hash::BuildHasherDefault<CheapHasher>>;
    using Map = quor::std::collections::HashMap<K, u64, Builder>;
    // The key is cloned so that the shared key arrays stay intact for later operations. For
    // strings that copy is part of the timed insert, as it is in Peer, where insert_or_assign
    // copies the key.
    static void insert(Map& m, const K& k, u64 v) { (void)m.insert(quor::core::clone::clone(k), v); }
    static u64 get(const Map& m, const K& k) {
        auto v = m.get(k);
        // A missing key reads as 0, which is also the value of the first inserted key, so callers
        // can't tell the two apart by this result.
        return v.is_some() ? *v : 0;
    }
    static u64 remove(Map& m, const K& k) { return m.remove(k).unwrap_or(0); }
    static u64 sum(const Map& m) {
        u64 s = 0;
        for (auto [k, v] : m) s += v;
        return s;
    }
};
#else
using String = std::string;
String make_string(u64 k) {
    char buf[20];
    size_t n = key_text(k, buf);
    return String(buf, n);
}

constexpr highwayhash::HH_U64 SIP_KEY[2] = {0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull};
struct Sip13Hash {
    size_t operator()(u64 k) const { return highwayhash::SipHash13(SIP_KEY, reinterpret_cast<const char*>(&k), 8); }
    size_t operator()(const std::string& s) const { return highwayhash::SipHash13(SIP_KEY, s.data(), s.size()); }
};
// The cheap hash as the Quor side computes it (a string's bytes, then the
// 0xFF end mark its Hash adds).
struct CheapHash {
    size_t operator()(u64 k) const { return cheap_word(0, k); }
    size_t operator()(const std::string& s) const {
        return cheap_word(cheap_bytes(0, reinterpret_cast<const u8*>(s.data()), s.size()), 0xFF);
    }
};

// MapT takes a parameter pack so that both peer maps fit, with their equality and allocator
// parameters left at the defaults.
template <template <class...> class MapT, class K, HashKind H>
struct Peer {
    using Hash = std::conditional_t<H == Sip13, Sip13Hash, CheapHash>;
    using Map = MapT<K, u64, Hash>;
    static void insert(Map& m, const K& k, u64 v) { m.insert_or_assign(k, v); }
    static u64 get(const Map& m, const K& k) {
        auto it = m.find(k);
        return it != m.end() ? it->second : 0;
    }
    static u64 remove(Map& m, const K& k) {
        auto it = m.find(k);
        if (it == m.end()) return 0;
        // The value is read before erase, which invalidates the iterator.
        u64 v = it->second;
        m.erase(it);
        return v;
    }
    static u64 sum(const Map& m) {
        u64 s = 0;
        for (const auto& [k, v] : m) s += v;
        return s;
    }
};
template <class K, HashKind H>
using Abseil = Peer<absl::flat_hash_map, K, H>;
template <class K, HashKind H>
using StdUnordered = Peer<std::unordered_map, K, H>;
#endif

template <class K>
struct Keys;
template <>
struct Keys<u64> {
    const u64* insert_order;
    const u64* probe_order;
    const u64* absent;
    static Keys get(Size s) {
        const U64Keys& k = u64_keys(s);
        return {k.insert_order, k.probe_order, k.absent};
    }
};
template <>
struct Keys<String> {
    String* insert_order;
    String* probe_order;
    String* absent;
    static Keys get(Size s) {
        static Keys keys[SIZES];
        Keys& k = keys[s];
        if (!k.insert_order) {
            const U64Keys& raw = u64_keys(s);
            size_t n = SIZE[s];
            k.insert_order = static_cast<String*>(malloc(n * sizeof(String)));
            k.probe_order = static_cast<String*>(malloc(n * sizeof(String)));
            k.absent = static_cast<String*>(malloc(n * sizeof(String)));
            for (size_t i = 0; i < n; ++i) {
                // The arrays are raw malloc storage, so each String is constructed in place.
                // String i is the text of number i, which keeps the insertion and probe orders of
                // both key types alike. They are never destroyed.
                new (&k.insert_order[i]) String(make_string(raw.insert_order[i]));
                new (&k.probe_order[i]) String(make_string(raw.probe_order[i]));
                new (&k.absent[i]) String(make_string(raw.absent[i]));
            }
        }
        return k;
    }
};

template <class I, class K>
const typename I::Map& full_map(Size s) {
    // The static belongs to one instantiation, so every pairing of map, hash and key type has its
    // own cache of three maps. They are handed out const because later cases reuse them.
    static typename I::Map* maps[SIZES];
    if (!maps[s]) {
        maps[s] = new typename I::Map();
        Keys<K> keys = Keys<K>::get(s);
        // Each value is the insertion index, 0 to n - 1, which makes the checksums below
        // predictable.
        for (size_t i = 0; i < SIZE[s]; ++i) I::insert(*maps[s], keys.insert_order[i], i);
    }
    return *maps[s];
}

// ---- the cases ----------------------------------------------------------------------

template <class I, class K>
void insert(bench::State& st) {
    Size s = Size(st.arg());
    Keys<K> keys = Keys<K>::get(s);
    size_t n = SIZE[s];
    u64 check = 0;
    st.measure([&](u64) {
        // The map starts empty with no capacity reserved and dies inside the lambda, so an
        // operation includes growth and destruction as well as the insertions.
        typename I::Map m;
        for (size_t i = 0; i < n; ++i) I::insert(m, keys.insert_order[i], i);
        check = I::get(m, keys.probe_order[0]);
        bench::keep(m);
    });
    st.set_checksum(check);
}

template <class I, class K>
void lookup_hit(bench::State& st) {
    Size s = Size(st.arg());
    Keys<K> keys = Keys<K>::get(s);
    size_t n = SIZE[s];
    const typename I::Map& m = full_map<I, K>(s);
    u64 sum = 0;
    st.measure([&](u64) {
        u64 acc = 0;
        for (size_t i = 0; i < n; ++i) acc += I::get(m, keys.probe_order[i]);
        // acc restarts in each operation, so the checksum doesn't depend on the iteration count.
        // With every key found it is n(n - 1)/2, or 499500 for 1000 entries.
        sum = acc;
        bench::keep(acc);
    });
    st.set_checksum(sum);
}

template <class I, class K>
void lookup_miss(bench::State& st) {
    Size s = Size(st.arg());
    Keys<K> keys = Keys<K>::get(s);
    size_t n = SIZE[s];
    const typename I::Map& m = full_map<I, K>(s);
    u64 sum = 0;
    st.measure([&](u64) {
        u64 acc = 0;
        // A miss yields 0, so the + 1 makes each lookup count: 1000 misses sum to 1000, and
        // wrongly finding an entry of value v would add v to that.
        for (size_t i = 0; i < n; ++i) acc += I::get(m, keys.absent[i]) + 1;
        sum = acc;
        bench::keep(acc);
    });
    st.set_checksum(sum);
}

template <class I, class K>
void remove(bench::State& st) {
    Size s = Size(st.arg());
    Keys<K> keys = Keys<K>::get(s);
    size_t n = SIZE[s];
    u64 iters = st.iterations();
    // Removal empties a map, so each iteration needs its own full one, built here outside the
    // measured part. All of them are in memory at once, and the index passed to the lambda must
    // stay below iterations().
    auto* maps = static_cast<typename I::Map*>(malloc(iters * sizeof(typename I::Map)));
    for (u64 j = 0; j < iters; ++j) {
        new (&maps[j]) typename I::Map();
        for (size_t i = 0; i < n; ++i) I::insert(maps[j], keys.insert_order[i], i);
    }
    u64 sum = 0;
    st.measure([&](u64 j) {
        u64 acc = 0;
        for (size_t i = 0; i < n; ++i) acc += I::remove(maps[j], keys.probe_order[i]);
        sum = acc;
    });
    using Map = typename I::Map;
    // Placement new into malloc storage requires explicit destructor calls before free. The maps
    // are destroyed after measuring, so that cost isn't in the result.
    for (u64 j = 0; j < iters; ++j) maps[j].~Map();
    free(maps);
    st.set_checksum(sum);
}

template <class I, class K>
void iterate(bench::State& st) {
    Size s = Size(st.arg());
    const typename I::Map& m = full_map<I, K>(s);
    u64 sum = 0;
    st.measure([&](u64) {
        // Visits all entries through the adapter; the sum is n(n - 1)/2 again, whatever order the
        // map iterates in.
        sum = I::sum(m);
        bench::keep(sum);
    });
    st.set_checksum(sum);
}

#if defined(QUOR_BENCH_QUOR)
#define IMPLS(op, K, H, name, size) {name, "quor", op<Impl<K, H>, K>, size},
#else
// Both peers register under the same name as the Quor row, which lets results be matched by name
// across the two builds. The trailing comma lets expansions follow one another in the initializer
// list.
#define IMPLS(op, K, H, name, size) \
    {name, "absl::flat_hash_map", op<Abseil<K, H>, K>, size}, {name, "std::unordered_map", op<StdUnordered<K, H>, K>, size},
#endif

// #op puts the function's name into the case name, as in "hash_map/lookup_hit/u64/sip13/1e3", so
// renaming a case function renames its benchmarks.
#define SIZES_OF(op, K, kname, H, hname)                                     \
    IMPLS(op, K, H, "hash_map/" #op "/" kname "/" hname "/1e3", Small)       \
    IMPLS(op, K, H, "hash_map/" #op "/" kname "/" hname "/1e5", Medium)      \
    IMPLS(op, K, H, "hash_map/" #op "/" kname "/" hname "/1e6", Large)
#define BOTH_HASHES(op, K, kname) SIZES_OF(op, K, kname, Sip13, "sip13") SIZES_OF(op, K, kname, Cheap, "cheap")

bench::Registrar regs[] = {
    BOTH_HASHES(lookup_hit, u64, "u64")
    BOTH_HASHES(lookup_hit, String, "string")
    BOTH_HASHES(lookup_miss, u64, "u64")
    BOTH_HASHES(lookup_miss, String, "string")
    BOTH_HASHES(insert, u64, "u64")
    BOTH_HASHES(insert, String, "string")
    BOTH_HASHES(remove, u64, "u64")
    BOTH_HASHES(remove, String, "string")
    BOTH_HASHES(iterate, u64, "u64")
    BOTH_HASHES(iterate, String, "string")
};

}  // namespace

BENCH_MAIN()

// The ordered map: insertion, lookup, removal and iteration of 1e3, 1e5 and
// 1e6 entries with u64 and string keys, against Abseil's btree_map and
// std::map. Every operation of a case handles the whole key set once (so
// ns/op divided by the size is the time per entry); the maps of the lookup
// and iteration cases are built once per process. The memory per entry of
// each map (the bytes its nodes ask the allocator for, without the string
// bytes every key owns alike) is printed as a note, for the same keys
// inserted in the same order on both sides: in random order and sorted.
#include "bench.hpp"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#if defined(QUOR_BENCH_QUOR)
#include <quor/alloc/collections/btree_map.hpp>
#include <quor/alloc/string.hpp>
#else
#include <absl/container/btree_map.h>

#include <map>
#include <string>
#endif

namespace {

using bench::u64;

constexpr u64 SEED = 0x243F6A8885A308D3ull;
enum Size { Small, Medium, Large, SIZES };
constexpr size_t SIZE[SIZES] = {1000, 100000, 1000000};
const char* const SIZE_NAME[SIZES] = {"1e3", "1e5", "1e6"};

// ---- inputs, identical in both builds --------------------------------------

// n distinct random keys in random order, and the same keys in a second
// random order for lookups and removals.
struct U64Keys {
    u64* insert_order;
    u64* probe_order;
};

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
    if (!k.insert_order) {
        size_t n = SIZE[s];
        bench::Rng rng(SEED + s);
        k.insert_order = static_cast<u64*>(malloc(n * sizeof(u64)));
        k.probe_order = static_cast<u64*>(malloc(n * sizeof(u64)));
        // Distinct: an odd multiplier permutes the 64-bit numbers.
        u64 base = rng.next();
        for (size_t i = 0; i < n; ++i) k.insert_order[i] = (base + i) * 0x9E3779B97F4A7C15ull;
        shuffle(k.insert_order, n, rng);
        for (size_t i = 0; i < n; ++i) k.probe_order[i] = k.insert_order[i];
        shuffle(k.probe_order, n, rng);
    }
    return k;
}

// The string form of a key: its decimal digits, 1 to 20 characters, so
// that neighbours in a large map share long prefixes.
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

// The keys of a size sorted as u64 numbers (by_text false) or as their
// decimal texts, byte-wise (by_text true): the order in which each map
// type sorts them.
int compare_u64(const void* a, const void* b) {
    u64 x = *static_cast<const u64*>(a), y = *static_cast<const u64*>(b);
    return x < y ? -1 : x > y;
}
int compare_text(const void* a, const void* b) {
    char x[20], y[20];
    size_t nx = key_text(*static_cast<const u64*>(a), x), ny = key_text(*static_cast<const u64*>(b), y);
    int c = memcmp(x, y, nx < ny ? nx : ny);
    return c ? c : nx < ny ? -1 : nx > ny;
}
const u64* sorted_keys(Size s, bool by_text) {
    static u64* sorted[2][SIZES];
    u64*& k = sorted[by_text][s];
    if (!k) {
        size_t n = SIZE[s];
        k = static_cast<u64*>(malloc(n * sizeof(u64)));
        memcpy(k, u64_keys(s).insert_order, n * sizeof(u64));
        qsort(k, n, sizeof(u64), by_text ? compare_text : compare_u64);
    }
    return k;
}

// ---- the implementations ------------------------------------------------------

#if defined(QUOR_BENCH_QUOR)
using String = quor::String;
String make_string(u64 k) {
    char buf[20];
    size_t n = key_text(k, buf);
    return String::from(quor::Str::from_utf8_unchecked(buf, n));
}

template <class K>
struct Quor {
    using Map = quor::BTreeMap<K, u64>;
    static void insert(Map& m, const K& k, u64 v) { (void)m.insert(quor::core::clone::clone(k), v); }
    static u64 get(const Map& m, const K& k) {
        auto v = m.get(k);
        return v.is_some() ? *v : 0;
    }
    static u64 remove(Map& m, const K& k) { return m.remove(k).unwrap_or(0); }
    static u64 sum(const Map& m) {
        u64 s = 0;
        for (auto [k, v] : m) s += v;
        return s;
    }
    // The bytes of the nodes of a map of the keys inserted in this order,
    // found by walking the tree.
    static double bytes_per_entry(const K* keys, size_t n) {
        Map m;
        for (size_t i = 0; i < n; ++i) insert(m, keys[i], i);
        return bytes_per_entry(m);
    }
    static double bytes_per_entry(const Map& m) {
        using N = quor::alloc::collections::btree::navigate::Nodes<K, u64>;
        struct Walk {
            static size_t bytes(quor::u8* n, size_t h) {
                size_t b = h ? N::layout.internal_size : N::layout.leaf_size;
                if (h)
                    for (size_t i = 0; i <= N::len(n); ++i) b += bytes(N::edge(n, i), h - 1);
                return b;
            }
        };
        auto r = m.raw_root();
        return r.node ? double(Walk::bytes(r.node, r.height)) / double(m.len()) : 0;
    }
};
#else
using String = std::string;
String make_string(u64 k) {
    char buf[20];
    size_t n = key_text(k, buf);
    return String(buf, n);
}

// Counts the bytes a container asks its allocator for.
inline size_t g_allocated = 0;
template <class T>
struct Counting {
    using value_type = T;
    Counting() = default;
    template <class U>
    Counting(const Counting<U>&) {}
    T* allocate(size_t n) {
        g_allocated += n * sizeof(T);
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, size_t n) {
        g_allocated -= n * sizeof(T);
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const Counting<U>&) const { return true; }
};

template <template <class...> class MapT, class K>
struct Peer {
    using Map = MapT<K, u64>;
    using Counted = MapT<K, u64, std::less<K>, Counting<std::pair<const K, u64>>>;
    static void insert(Map& m, const K& k, u64 v) { m.insert_or_assign(k, v); }
    static u64 get(const Map& m, const K& k) {
        auto it = m.find(k);
        return it != m.end() ? it->second : 0;
    }
    static u64 remove(Map& m, const K& k) {
        auto it = m.find(k);
        if (it == m.end()) return 0;
        u64 v = it->second;
        m.erase(it);
        return v;
    }
    static u64 sum(const Map& m) {
        u64 s = 0;
        for (const auto& [k, v] : m) s += v;
        return s;
    }
    // The bytes a map of the keys inserted in this order asks for.
    static double bytes_per_entry(const K* keys, size_t n) {
        size_t before = g_allocated;
        double per;
        {
            Counted c;
            for (size_t i = 0; i < n; ++i) c.insert_or_assign(keys[i], i);
            per = double(g_allocated - before) / double(n);
        }
        return per;
    }
};
template <class K>
using Abseil = Peer<absl::btree_map, K>;
template <class K>
using StdMap = Peer<std::map, K>;
#endif

// The keys of a case as the key type.
template <class K>
struct Keys;
template <>
struct Keys<u64> {
    const u64* insert_order;
    const u64* probe_order;
    static Keys get(Size s) {
        const U64Keys& k = u64_keys(s);
        return {k.insert_order, k.probe_order};
    }
    static const u64* sorted(Size s) { return sorted_keys(s, false); }
};
template <>
struct Keys<String> {
    String* insert_order;
    String* probe_order;
    static Keys get(Size s) {
        static Keys keys[SIZES];
        Keys& k = keys[s];
        if (!k.insert_order) {
            const U64Keys& raw = u64_keys(s);
            size_t n = SIZE[s];
            k.insert_order = static_cast<String*>(malloc(n * sizeof(String)));
            k.probe_order = static_cast<String*>(malloc(n * sizeof(String)));
            for (size_t i = 0; i < n; ++i) {
                new (&k.insert_order[i]) String(make_string(raw.insert_order[i]));
                new (&k.probe_order[i]) String(make_string(raw.probe_order[i]));
            }
        }
        return k;
    }
    static const String* sorted(Size s) {
        static String* keys[SIZES];
        String*& k = keys[s];
        if (!k) {
            const u64* raw = sorted_keys(s, true);
            k = static_cast<String*>(malloc(SIZE[s] * sizeof(String)));
            for (size_t i = 0; i < SIZE[s]; ++i) new (&k[i]) String(make_string(raw[i]));
        }
        return k;
    }
};

// The map of all keys of a size, built once per process.
template <class I, class K>
const typename I::Map& full_map(Size s) {
    static typename I::Map* maps[SIZES];
    if (!maps[s]) {
        maps[s] = new typename I::Map();
        Keys<K> keys = Keys<K>::get(s);
        for (size_t i = 0; i < SIZE[s]; ++i) I::insert(*maps[s], keys.insert_order[i], i);
    }
    return *maps[s];
}

// ---- the cases ------------------------------------------------------------------

template <class I, class K>
void insert(bench::State& st) {
    Size s = Size(st.arg());
    Keys<K> keys = Keys<K>::get(s);
    size_t n = SIZE[s];
    u64 check = 0;
    st.measure([&](u64) {
        typename I::Map m;
        for (size_t i = 0; i < n; ++i) I::insert(m, keys.insert_order[i], i);
        check = I::get(m, keys.probe_order[0]);
        bench::keep(m);
    });
    st.set_checksum(check);
}

template <class I, class K>
void lookup(bench::State& st) {
    Size s = Size(st.arg());
    Keys<K> keys = Keys<K>::get(s);
    size_t n = SIZE[s];
    const typename I::Map& m = full_map<I, K>(s);
    static bool noted[SIZES];
    if (!noted[s]) {
        noted[s] = true;
        const char* kind = sizeof(K) == 8 ? "u64" : "string";
        printf("NOTE\tbtree_map memory per entry, %s keys, %s entries, random order: %s %.1f bytes\n", kind,
               SIZE_NAME[s], I::NAME, I::bytes_per_entry(keys.insert_order, n));
        printf("NOTE\tbtree_map memory per entry, %s keys, %s entries, sorted order: %s %.1f bytes\n", kind,
               SIZE_NAME[s], I::NAME, I::bytes_per_entry(Keys<K>::sorted(s), n));
    }
    u64 sum = 0;
    st.measure([&](u64) {
        u64 acc = 0;
        for (size_t i = 0; i < n; ++i) acc += I::get(m, keys.probe_order[i]);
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
    // One full map per operation, built before the clock starts.
    u64 iters = st.iterations();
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
        sum = I::sum(m);
        bench::keep(sum);
    });
    st.set_checksum(sum);
}

#if defined(QUOR_BENCH_QUOR)
template <class K>
struct QuorNamed : Quor<K> {
    static constexpr const char* NAME = QUOR_BENCH_QUOR_IMPL;
};
#define IMPLS(op, K, name, size) {name, QUOR_BENCH_QUOR_IMPL, op<QuorNamed<K>, K>, size},
#else
template <class K>
struct AbseilNamed : Abseil<K> {
    static constexpr const char* NAME = "absl::btree_map";
};
template <class K>
struct StdNamed : StdMap<K> {
    static constexpr const char* NAME = "std::map";
};
#define IMPLS(op, K, name, size) {name, "absl::btree_map", op<AbseilNamed<K>, K>, size}, {name, "std::map", op<StdNamed<K>, K>, size},
#endif

#define SIZES_OF(op, K, kname)                                           \
    IMPLS(op, K, "btree_map/" #op "/" kname "/1e3", Small)               \
    IMPLS(op, K, "btree_map/" #op "/" kname "/1e5", Medium)              \
    IMPLS(op, K, "btree_map/" #op "/" kname "/1e6", Large)

bench::Registrar regs[] = {
    SIZES_OF(lookup, u64, "u64")
    SIZES_OF(lookup, String, "string")
    SIZES_OF(insert, u64, "u64")
    SIZES_OF(insert, String, "string")
    SIZES_OF(remove, u64, "u64")
    SIZES_OF(remove, String, "string")
    SIZES_OF(iterate, u64, "u64")
    SIZES_OF(iterate, String, "string")
};

}  // namespace

BENCH_MAIN()

// Finding a key in a B-tree: a linear scan of each node's keys (at most
// eleven, so a scan beats bisection), then down the edge where the scan
// stopped. Searches only read the tree, so a comparison that panics leaves
// it as it was.
//
// Keys that are 64-bit integers, in maps larger than a first-level data
// cache, are searched by compiled code that compares a node's whole key
// array at once with vector instructions (search.cpp): where the scan
// stops is then the lowest bit of a mask, so a level costs no mispredicted
// branch and the processor overlaps the cache misses of consecutive
// lookups. A smaller map stays in that cache, where the inlined scan,
// running ahead of its predicted branches, is faster.
#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <type_traits>

#include <quor/alloc/collections/btree/navigate.hpp>
#include <quor/core/detail/vector_kernel.hpp>

namespace quor::alloc::collections::btree::search {

/// A key type with a total order through `<=>`: strong or weak ordering,
/// not a partial one (no floating-point keys).
template <class K>
concept Ord = requires(const K& a, const K& b) {
    { a <=> b } -> ::std::convertible_to<::std::weak_ordering>;
};

/// A value that can be compared with keys of type K, such as a Str for
/// String keys; it must order like the key it stands for.
template <class Q, class K>
concept Comparable = requires(const Q& q, const K& k) {
    { q <=> k } -> ::std::convertible_to<::std::weak_ordering>;
};

using node::Handle;

/// Where a search ended: the entry with an equal key, or the leaf edge
/// where the key would go.
struct SearchResult {
    Handle handle;
    bool found;
};

/// Where the fields of a node of 64-bit integer keys lie, for the compiled
/// search: the keys always start 8 bytes in, after the parent pointer.
struct WordNodes {
    u32 len_at;
    u32 edges_at;
};
inline constexpr usize WORD_KEYS_AT = 8;

/// Searches the tree below `n` (at `height`) for `key`, in a tree of 64-bit
/// keys laid out as `at` says; signed keys order as signed numbers. Uses
/// the best vector instructions the processor has; the answer is the
/// scan's. Reads each node's whole key array and 8 bytes past it (the
/// first value, which every node has); the slots past a node's length
/// count for nothing.
QUOR_API SearchResult search_words(u8* n, usize height, u64 key, WordNodes at, bool is_signed);
/// search_words with the given kernel, which the processor must have (a
/// kernel below AVX2 is the plain scan), for tests.
QUOR_API SearchResult search_words_with(core::detail::VectorKernel kernel, u8* n, usize height, u64 key,
                                        WordNodes at, bool is_signed);

namespace detail {

/// Keys that the compiled search handles: 64-bit integers looked up by
/// their own type.
template <class K, class Q>
inline constexpr bool word_keys = ::std::is_integral_v<K> && sizeof(K) == 8 && ::std::is_same_v<K, Q>;

/// Maps whose entries take more bytes than this go to the compiled
/// search: about the size of a first-level data cache.
inline constexpr usize WORD_SEARCH_MIN_BYTES = 32 * 1024;

/// The linear scan, inlined: compares the sought key with each key of a
/// node in turn.
template <class K, class V, class Q>
[[gnu::always_inline]] inline SearchResult scan_tree(u8* n, usize height, const Q& key) {
    using N = navigate::Nodes<K, V>;
    for (;;) {
        auto* leaf = N::leaf(n);
        const K* keys = leaf->keys();
        usize len = leaf->len;
        usize i = 0;
        for (; i < len; ++i) {
            auto c = key <=> keys[i];
            if (c > 0) continue;
            if (c == 0) return {{n, height, i}, true};
            break;
        }
        if (height == 0) return {{n, 0, i}, false};
        n = N::edge(n, i);
        --height;
    }
}

/// The layout of the nodes of K and V for search_words.
template <class K, class V>
constexpr WordNodes word_nodes() {
    using N = navigate::Nodes<K, V>;
    static_assert(offsetof(typename N::Leaf, key_bytes) == WORD_KEYS_AT, "the keys follow the parent pointer");
    return {u32(offsetof(typename N::Leaf, len)), u32(offsetof(typename N::Internal, edges))};
}

}  // namespace detail

/// Searches the tree below `n` (at `height`), which holds `length`
/// entries, for `key`.
template <class K, class V, class Q>
[[gnu::always_inline]] inline SearchResult search_tree(u8* n, usize height, usize length, const Q& key) {
    if constexpr (detail::word_keys<K, Q>) {
        if (length * (sizeof(K) + sizeof(V)) > detail::WORD_SEARCH_MIN_BYTES)
            return search_words(n, height, u64(key), detail::word_nodes<K, V>(), ::std::is_signed_v<K>);
    }
    return detail::scan_tree<K, V>(n, height, key);
}

/// The leaf edge left of the first key that is not below `key` (when
/// `past_equal` is false) or not above it (when true): the front of a range
/// that includes or excludes `key`, or the back of one that excludes or
/// includes it.
template <class K, class V, class Q>
Handle lower_edge(u8* n, usize height, const Q& key, bool past_equal) {
    using N = navigate::Nodes<K, V>;
    for (;;) {
        auto* leaf = N::leaf(n);
        const K* keys = leaf->keys();
        usize len = leaf->len;
        usize i = 0;
        for (; i < len; ++i) {
            auto c = key <=> keys[i];
            if (c > 0 || (past_equal && c == 0)) continue;
            break;
        }
        if (height == 0) return {n, 0, i};
        n = N::edge(n, i);
        --height;
    }
}

}  // namespace quor::alloc::collections::btree::search

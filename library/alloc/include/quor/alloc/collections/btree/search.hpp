// Finding a key in a B-tree: a linear scan of each node's keys (at most
// eleven, so a scan beats bisection), then down the edge where the scan
// stopped. Searches only read the tree, so a comparison that panics leaves
// it as it was.
#pragma once

#include <compare>
#include <concepts>

#include <quor/alloc/collections/btree/navigate.hpp>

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

/// Searches the tree below `n` (at `height`) for `key`.
template <class K, class V, class Q>
[[gnu::always_inline]] inline SearchResult search_tree(u8* n, usize height, const Q& key) {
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

// Nodes of the B-tree behind BTreeMap: geometry, layout, and the
// structural operations (split, steal, merge, root growth and shrinkage).
//
// Every node holds up to CAPACITY entries; every node but the root holds at
// least MIN_LEN. A leaf is
//
//     parent | keys[CAPACITY] | vals[CAPACITY] | parent_idx (u16) | len (u16)
//
// and an internal node is a leaf followed by CAPACITY + 1 child pointers.
// Children know their parent and their position in it, so that positions
// can climb without a stack.
//
// Entries are relocated by copying their bytes (the library's rule for
// every element type), so the structural work does not depend on the key
// and value types: it is compiled once, in the library, and told the
// layout of each instantiation by a NodeLayout. The typed code in the
// headers does what must see the types: comparing keys, building and
// dropping entries, and the hot paths of search, iteration and the common
// insertions and removals. No operation here calls user code, so a panic of
// a comparison or a destructor always finds the tree consistent.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>

#include <quor/core/primitives.hpp>

namespace quor::alloc::collections::btree::node {

inline constexpr usize B = 6;
/// The most entries a node holds.
inline constexpr usize CAPACITY = 2 * B - 1;
/// The fewest entries a node other than the root holds.
inline constexpr usize MIN_LEN = B - 1;
/// Each half of a split holds at least this many entries.
inline constexpr usize MIN_LEN_AFTER_SPLIT = B - 1;
inline constexpr usize KV_IDX_CENTER = B - 1;
inline constexpr usize EDGE_IDX_LEFT_OF_CENTER = B - 1;
inline constexpr usize EDGE_IDX_RIGHT_OF_CENTER = B;

template <class K, class V>
struct InternalNode;

/// A leaf node. Keys and values are raw storage: only the first `len`
/// slots hold live objects.
template <class K, class V>
struct LeafNode {
    InternalNode<K, V>* parent;
    alignas(K) u8 key_bytes[CAPACITY * sizeof(K)];
    alignas(V) u8 val_bytes[CAPACITY * sizeof(V)];
    u16 parent_idx;
    u16 len;

    K* keys() { return ::std::launder(reinterpret_cast<K*>(key_bytes)); }
    const K* keys() const { return ::std::launder(reinterpret_cast<const K*>(key_bytes)); }
    V* vals() { return ::std::launder(reinterpret_cast<V*>(val_bytes)); }
    const V* vals() const { return ::std::launder(reinterpret_cast<const V*>(val_bytes)); }
};

/// An internal node: a leaf's fields, then `len + 1` children one level
/// lower.
template <class K, class V>
struct InternalNode {
    LeafNode<K, V> data;
    LeafNode<K, V>* edges[CAPACITY + 1];
};

/// Where the fields of one instantiation's nodes lie, for the compiled
/// structural code. The parent pointer is always at offset 0.
struct NodeLayout {
    u32 key_size;
    u32 val_size;
    u32 keys;
    u32 vals;
    u32 parent_idx;
    u32 len;
    u32 edges;
    u32 leaf_size;
    u32 internal_size;
    u32 align;
};

namespace detail {
template <class K, class V>
struct LayoutOf {
    using Leaf = LeafNode<K, V>;
    using Internal = InternalNode<K, V>;
    static constexpr NodeLayout value = {
        u32(sizeof(K)),
        u32(sizeof(V)),
        u32(offsetof(Leaf, key_bytes)),
        u32(offsetof(Leaf, val_bytes)),
        u32(offsetof(Leaf, parent_idx)),
        u32(offsetof(Leaf, len)),
        u32(offsetof(Internal, edges)),
        u32(sizeof(Leaf)),
        u32(sizeof(Internal)),
        u32(alignof(Internal)),
    };
};
}  // namespace detail

/// The layout of the nodes for keys K and values V.
template <class K, class V>
inline constexpr NodeLayout layout_of = detail::LayoutOf<K, V>::value;

namespace detail {
struct ThreeWords {
    u64 w[3];
};
}  // namespace detail
static_assert(sizeof(LeafNode<detail::ThreeWords, detail::ThreeWords>) == 544, "leaf of three-word keys and values");
static_assert(sizeof(InternalNode<detail::ThreeWords, detail::ThreeWords>) == 640,
              "internal node of three-word keys and values");
static_assert(layout_of<detail::ThreeWords, detail::ThreeWords>.keys == 8 &&
                  layout_of<detail::ThreeWords, detail::ThreeWords>.vals == 272 &&
                  layout_of<detail::ThreeWords, detail::ThreeWords>.parent_idx == 536 &&
                  layout_of<detail::ThreeWords, detail::ThreeWords>.len == 538 &&
                  layout_of<detail::ThreeWords, detail::ThreeWords>.edges == 544,
              "fields in their order: parent, keys, values, parent index, length, children");

/// A position in a tree: the entry (or, for an edge, the gap left of the
/// entry) `idx` of `node`, which lies `height` levels above the leaves.
/// Edge positions run from 0 to len, entry positions from 0 to len - 1.
struct Handle {
    u8* node;
    usize height;
    usize idx;
    friend constexpr bool operator==(const Handle& a, const Handle& b) { return a.node == b.node && a.idx == b.idx; }
};

/// A tree: its root (null when the map has never held an entry) and the
/// root's height (0 when the root is a leaf).
struct Root {
    u8* node;
    usize height;
};

/// Where a full node splits when an entry is inserted at edge `edge_idx`:
/// the entry at `middle` moves up, and the new entry goes into the left
/// half (or the right half when `insert_right`) at edge `insert_idx`.
/// Both halves then hold at least MIN_LEN_AFTER_SPLIT entries.
struct SplitPoint {
    usize middle;
    bool insert_right;
    usize insert_idx;
    friend constexpr bool operator==(const SplitPoint&, const SplitPoint&) = default;
};
constexpr SplitPoint splitpoint(usize edge_idx) {
    if (edge_idx < EDGE_IDX_LEFT_OF_CENTER) return {KV_IDX_CENTER - 1, false, edge_idx};
    if (edge_idx == EDGE_IDX_LEFT_OF_CENTER) return {KV_IDX_CENTER, false, edge_idx};
    if (edge_idx == EDGE_IDX_RIGHT_OF_CENTER) return {KV_IDX_CENTER, true, 0};
    return {KV_IDX_CENTER + 1, true, edge_idx - (KV_IDX_CENTER + 1 + 1)};
}

// ---- the compiled structural operations --------------------------------
// Keys and values pass as pointers to their bytes: an entry handed in is
// relocated into the tree (the caller must not destroy its source), an
// entry handed out is relocated into the caller's storage.

/// A new leaf with no entries and no parent, its key slots zeroed (a
/// search may read all of them). Allocation failure ends in
/// handle_alloc_error (leaf size, alignment of the layout).
QUOR_API u8* new_leaf(const NodeLayout& l);
/// Frees a node that lies `height` levels above the leaves (a leaf when 0);
/// its entries must already be gone.
QUOR_API void free_node(const NodeLayout& l, u8* node, usize height);
/// Adds a level above the root: a new internal root whose only child is
/// the old root. Allocates one internal node.
QUOR_API void push_internal_level(const NodeLayout& l, Root& root);
/// Removes the root level of a tree whose internal root has no entries:
/// its only child becomes the root. Panics "assertion failed: self.height
/// > 0" when the root is a leaf.
QUOR_API void pop_internal_level(const NodeLayout& l, Root& root);
/// Appends an entry, with `edge` right of it, to the internal node `node`
/// (not full) of height `height`; `edge` (height `edge_height`) gets its
/// parent link.
QUOR_API void push_with_edge(const NodeLayout& l, u8* node, usize height, const void* key, const void* val, u8* edge,
                             usize edge_height);
/// Inserts an entry at the leaf edge `edge` of the tree `root`, splitting
/// full nodes up to the root as needed (the root may grow a level).
/// Returns the position where the entry now lies. Allocates only for
/// splits.
QUOR_API Handle insert_recursing(const NodeLayout& l, Root& root, Handle edge, const void* key, const void* val);
/// Removes the entry at `kv`, relocating its key and value into `key_out`
/// and `val_out`, then rebalances the nodes that fell below MIN_LEN by
/// stealing or merging, and lowers the root when it emptied. Returns the
/// leaf edge where the removed entry was (the position between its
/// neighbours). Frees merged nodes; never allocates.
QUOR_API Handle remove_kv_tracking(const NodeLayout& l, Root& root, Handle kv, void* key_out, void* val_out);

namespace detail {
/// Copies `n` bytes between possibly overlapping ranges with 16-byte moves.
/// (The C library's memmove copies backwards one byte at a time, and node
/// shifts to the right are exactly that direction.)
__attribute__((optimize("no-tree-loop-distribute-patterns"))) inline void move_bytes(u8* dst, const u8* src,
                                                                                      usize n) {
    struct Chunk {
        u8 b[16];
    };
    if (n <= 16) {
        if (n >= 8) {
            u64 a, b;
            __builtin_memcpy(&a, src, 8);
            __builtin_memcpy(&b, src + n - 8, 8);
            __builtin_memcpy(dst, &a, 8);
            __builtin_memcpy(dst + n - 8, &b, 8);
        } else if (n >= 4) {
            u32 a, b;
            __builtin_memcpy(&a, src, 4);
            __builtin_memcpy(&b, src + n - 4, 4);
            __builtin_memcpy(dst, &a, 4);
            __builtin_memcpy(dst + n - 4, &b, 4);
        } else if (n > 0) {
            u8 a = src[0], b = src[n / 2], c = src[n - 1];
            dst[0] = a;
            dst[n / 2] = b;
            dst[n - 1] = c;
        }
        return;
    }
    Chunk head, tail;
    __builtin_memcpy(&head, src, 16);
    __builtin_memcpy(&tail, src + n - 16, 16);
    if (dst <= src) {
        // Forward: each chunk is read before anything at or beyond it is written.
        for (usize i = 16; i + 16 < n; i += 16) {
            Chunk c;
            __builtin_memcpy(&c, src + i, 16);
            __builtin_memcpy(dst + i, &c, 16);
        }
    } else {
        // Backward in whole steps: each chunk is read before the chunks
        // above it are written, and those writes start above its end.
        for (isize i = isize(n) - 32; i > 0; i -= 16) {
            Chunk c;
            __builtin_memcpy(&c, src + i, 16);
            __builtin_memcpy(dst + i, &c, 16);
        }
    }
    __builtin_memcpy(dst, &head, 16);
    __builtin_memcpy(dst + n - 16, &tail, 16);
}

/// Storage for one T that is never destroyed implicitly: the slot an entry
/// is relocated through.
template <class T>
union Uninit {
    Uninit() {}
    ~Uninit() {}
    T value;
};
}  // namespace detail

}  // namespace quor::alloc::collections::btree::node

// Removal of an entry from a B-tree: from its leaf, or through its in-order
// predecessor, then rebalancing up to the root.
#include <quor/alloc/collections/btree/node.hpp>

#include "raw.hpp"

namespace quor::alloc::collections::btree::node {

using namespace raw;

namespace {

// Removes the entry `idx` of a leaf into the buffers and restores the fill
// of the leaf and its ancestors. Returns the gap the entry left, in the
// leaf where it now lies.
Tracked remove_leaf_kv(const NodeLayout& l, Root& root, u8* leaf, usize idx, void* k, void* v) {
    usize n = len(l, leaf);
    read_kv(l, leaf, idx, k, v);
    move_kvs(l, leaf, idx, leaf, idx + 1, n - idx - 1);
    len(l, leaf) = u16(n - 1);
    Tracked pos{leaf, idx};
    if (n - 1 >= MIN_LEN || !parent(leaf)) return pos;

    // A merge takes an entry from the parent, which may then be short too.
    u8* node = fix_node_locally(l, leaf, 0, &pos);
    usize height = 1;
    while (node && len(l, node) < MIN_LEN && parent(node)) {
        node = fix_node_locally(l, node, height, nullptr);
        ++height;
    }
    // A merge below the root may have taken the root's last entry.
    if (root.height > 0 && len(l, root.node) == 0) pop_internal_level(l, root);
    return pos;
}

}  // namespace

Handle remove_kv_tracking(const NodeLayout& l, Root& root, Handle kv, void* k, void* v) {
    if (kv.height == 0) {
        Tracked pos = remove_leaf_kv(l, root, kv.node, kv.idx, k, v);
        return {pos.node, 0, pos.idx};
    }
    // An entry above the leaves swaps with its in-order predecessor, the
    // last entry of the rightmost leaf of its left subtree, which is the
    // one physically removed.
    u8* leaf = edges(l, kv.node)[kv.idx];
    for (usize h = kv.height - 1; h > 0; --h) leaf = edges(l, leaf)[len(l, leaf)];
    u8* pred = static_cast<u8*>(__builtin_alloca(usize(l.key_size) + l.val_size));
    Tracked pos = remove_leaf_kv(l, root, leaf, usize(len(l, leaf)) - 1, pred, pred + l.key_size);

    // Rebalancing may have moved the entry: it is the next one after the
    // predecessor's gap.
    u8* node = pos.node;
    usize idx = pos.idx;
    usize height = 0;
    while (idx == len(l, node)) {
        idx = parent_idx(l, node);
        node = parent(node);
        ++height;
    }
    read_kv(l, node, idx, k, v);
    write_kv(l, node, idx, pred, pred + l.key_size);
    // The gap right of that entry, down in the leaves.
    ++idx;
    while (height > 0) {
        node = edges(l, node)[idx];
        idx = 0;
        --height;
    }
    return {node, 0, idx};
}

}  // namespace quor::alloc::collections::btree::node

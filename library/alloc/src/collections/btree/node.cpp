// The structural operations on B-tree nodes: allocation, insertion with
// splitting, stealing and merging between siblings, and the root's growth
// and shrinkage. Entries are moved as bytes; nothing here calls user code.
#include <quor/alloc/alloc.hpp>
#include <quor/alloc/collections/btree/node.hpp>
#include <quor/core/panicking.hpp>

#include "raw.hpp"

namespace quor::alloc::collections::btree::node {

using namespace raw;

namespace raw {

// Inserts into and rebalances nodes whose keys and values are known only by the sizes and offsets
// in a NodeLayout. insert_recursing works upward from a leaf: it fits the entry in or splits, then
// carries the separator and the new right node to the parent until one has room or the root grows.
// For a node that has become short, fix_node_locally picks between merge and the two steals.
// Children that change place get their parent link and index rewritten, because the upward walks
// depend on both.
void assertion_failed(core::panicking::StaticStr what) { core::panicking::panic(what); }

void empty_internal_node() {
    auto bound = core::fmt::format_args("empty internal node"_f);
    core::fmt::Arguments args = bound.get();
    core::panicking::unreachable_display(&args);
}

// Gives `count` consecutive children of `node`, from `first` on, their
// parent link and position.
void correct_parent_links(const NodeLayout& l, u8* node, usize first, usize end) {
    // The range counts children, not entries, and excludes end: a node with n entries has n + 1
    // children, so a full pass runs from 0 to n + 1.
    u8** e = edges(l, node);
    for (usize i = first; i < end; ++i) {
        parent(e[i]) = node;
        parent_idx(l, e[i]) = u16(i);
    }
}

// Source and destination may overlap within one node, as when a gap is opened or closed. Lengths
// are left to the caller.
void move_kvs(const NodeLayout& l, u8* dst, usize dst_idx, const u8* src, usize src_idx, usize count) {
    detail::move_bytes(key(l, dst, dst_idx), key(l, const_cast<u8*>(src), src_idx), count * l.key_size);
    detail::move_bytes(val(l, dst, dst_idx), val(l, const_cast<u8*>(src), src_idx), count * l.val_size);
}

// Moves `src_len` slots to a range of `dst_len` slots; the two must agree.
void move_to_slice(const NodeLayout& l, u8* dst, usize dst_idx, usize dst_len, const u8* src, usize src_idx,
                   usize src_len) {
    if (src_len != dst_len) [[unlikely]]
        assertion_failed("assertion failed: src.len() == dst.len()");
    move_kvs(l, dst, dst_idx, src, src_idx, src_len);
}

// Moves only the pointers; the children still name their old parent and index until
// correct_parent_links covers the new range.
void move_edges(const NodeLayout& l, u8* dst, usize dst_idx, u8* src, usize src_idx, usize count) {
    detail::move_bytes(reinterpret_cast<u8*>(edges(l, dst) + dst_idx), reinterpret_cast<u8*>(edges(l, src) + src_idx),
                       count * sizeof(u8*));
}

void write_kv(const NodeLayout& l, u8* node, usize idx, const void* k, const void* v) {
    __builtin_memcpy(key(l, node, idx), k, l.key_size);
    __builtin_memcpy(val(l, node, idx), v, l.val_size);
}

void read_kv(const NodeLayout& l, u8* node, usize idx, void* k, void* v) {
    __builtin_memcpy(k, key(l, node, idx), l.key_size);
    __builtin_memcpy(v, val(l, node, idx), l.val_size);
}

// The key slots of a fresh node hold zeroes, so that a search may read the
// whole key array without looking at indeterminate bytes.
static void clear_keys(const NodeLayout& l, u8* n) { __builtin_memset(n + l.keys, 0, CAPACITY * usize(l.key_size)); }

// The edge slots stay uninitialised, and even a node of length 0 has an edge 0, so the caller must
// fill that in before anything descends through the node.
u8* new_internal(const NodeLayout& l) {
    u8* n = ::__quor_alloc(l.internal_size, l.align);
    if (!n) [[unlikely]]
        quor::alloc::alloc::handle_alloc_error(core::alloc::Layout::from_size_align_unchecked(l.internal_size, l.align));
    parent(n) = nullptr;
    len(l, n) = 0;
    clear_keys(l, n);
    return n;
}

}  // namespace raw

namespace {

// Inserts an entry at `idx` of a leaf that has room.
void leaf_insert_fit(const NodeLayout& l, u8* node, usize idx, const void* k, const void* v) {
    usize n = len(l, node);
    // With n = 3 and idx = 1, entries 1 and 2 move to 2 and 3. At idx == n nothing moves and this
    // is an append.
    move_kvs(l, node, idx + 1, node, idx, n - idx);
    write_kv(l, node, idx, k, v);
    len(l, node) = u16(n + 1);
}

// Inserts an entry at `idx` of an internal node that has room, with `edge`
// as the child right of it.
void internal_insert_fit(const NodeLayout& l, u8* node, usize height, usize idx, const void* k, const void* v,
                         u8* edge, usize edge_height) {
    if (edge_height != height - 1) [[unlikely]]
        assertion_failed("assertion failed: edge.height == self.node.height - 1");
    usize n = len(l, node);
    move_kvs(l, node, idx + 1, node, idx, n - idx);
    write_kv(l, node, idx, k, v);
    // Edges shift from idx + 1, because the child left of the new entry stays put. With n = 3 and
    // idx = 1, edges 2 and 3 move to 3 and 4 and the new child takes 2.
    move_edges(l, node, idx + 2, node, idx + 1, n - idx);
    edges(l, node)[idx + 1] = edge;
    len(l, node) = u16(n + 1);
    correct_parent_links(l, node, idx + 1, n + 2);
}

// Splits a full node at entry `middle`: the entries after it (and, above
// the leaves, the children after it) move to a new right node, the middle
// entry moves into `k`/`v`. Returns the right node.
u8* split(const NodeLayout& l, u8* node, usize height, usize middle, void* k, void* v) {
    usize old_len = len(l, node);
    // The middle entry stays in neither half: 11 entries split at 5 leave 5 on each side.
    usize new_len = old_len - middle - 1;
    u8* right = height == 0 ? new_leaf(l) : new_internal(l);
    read_kv(l, node, middle, k, v);
    move_to_slice(l, right, 0, new_len, node, middle + 1, old_len - middle - 1);
    if (height > 0) {
        move_edges(l, right, 0, node, middle + 1, new_len + 1);
        correct_parent_links(l, right, 0, new_len + 1);
    }
    // Lowering the length is what takes the moved entries away from the left node; their old bytes
    // remain but no longer count.
    len(l, node) = u16(middle);
    len(l, right) = u16(new_len);
    return right;
}

}  // namespace

// The parent index is left unset, since it means something only once a parent is linked.
u8* new_leaf(const NodeLayout& l) {
    u8* n = ::__quor_alloc(l.leaf_size, l.align);
    if (!n) [[unlikely]]
        quor::alloc::alloc::handle_alloc_error(core::alloc::Layout::from_size_align_unchecked(l.leaf_size, l.align));
    parent(n) = nullptr;
    len(l, n) = 0;
    clear_keys(l, n);
    return n;
}

// The size must match the one allocated, so height has to tell leaf from internal node. Entries
// are not destroyed; they must have been moved out before.
void free_node(const NodeLayout& l, u8* node, usize height) {
    ::__quor_dealloc(node, height == 0 ? l.leaf_size : l.internal_size, l.align);
}

// Leaves a root with one child and no entries, which insert_recursing fills at once through
// push_with_edge.
void push_internal_level(const NodeLayout& l, Root& root) {
    u8* top = new_internal(l);
    edges(l, top)[0] = root.node;
    parent(root.node) = top;
    parent_idx(l, root.node) = 0;
    root.node = top;
    root.height += 1;
}

void pop_internal_level(const NodeLayout& l, Root& root) {
    if (root.height == 0) [[unlikely]]
        assertion_failed("assertion failed: self.height > 0");
    u8* top = root.node;
    // Only edge 0 survives, so the root must have no entries left. Clearing the child's parent
    // link below marks it as the root, where upward walks stop.
    root.node = edges(l, top)[0];
    root.height -= 1;
    parent(root.node) = nullptr;
    free_node(l, top, 1);
}

// Appends without checking for room, so the node must hold fewer than CAPACITY entries. Nothing
// shifts, so only the new child needs its link and index.
void push_with_edge(const NodeLayout& l, u8* node, usize height, const void* k, const void* v, u8* edge,
                    usize edge_height) {
    if (edge_height != height - 1) [[unlikely]]
        assertion_failed("assertion failed: edge.height == self.height - 1");
    usize n = len(l, node);
    write_kv(l, node, n, k, v);
    edges(l, node)[n + 1] = edge;
    len(l, node) = u16(n + 1);
    parent(edge) = node;
    parent_idx(l, edge) = u16(n + 1);
}

Handle insert_recursing(const NodeLayout& l, Root& root, Handle edge, const void* k, const void* v) {
    u8* leaf = edge.node;
    if (len(l, leaf) < CAPACITY) {
        leaf_insert_fit(l, leaf, edge.idx, k, v);
        return {leaf, 0, edge.idx};
    }
    // Two pairs of buffers for the separators on their way up: the one
    // being inserted into the parent and the one its split produces.
    u8* bufs = static_cast<u8*>(__builtin_alloca(2 * (usize(l.key_size) + l.val_size)));
    // The four areas are packed without padding, which is fine because they are filled and read
    // with memcpy.
    u8* up_k = bufs;
    u8* up_v = up_k + l.key_size;
    u8* next_k = up_v + l.val_size;
    u8* next_v = next_k + l.key_size;

    SplitPoint sp = splitpoint(edge.idx);
    u8* right = split(l, leaf, 0, sp.middle, up_k, up_v);
    u8* target = sp.insert_right ? right : leaf;
    leaf_insert_fit(l, target, sp.insert_idx, k, v);
    // Stays valid through the splits above, which move whole leaves between parents but no entries
    // within a leaf.
    Handle result{target, 0, sp.insert_idx};

    u8* node = leaf;  // the left half of the last split
    usize height = 0;
    for (;;) {
        u8* p = parent(node);
        if (!p) {
            // The split reached the root: the tree grows a level.
            push_internal_level(l, root);
            push_with_edge(l, root.node, root.height, up_k, up_v, right, height);
            return result;
        }
        // The left half kept its place in the parent, so the separator goes in at that index and
        // the right half becomes edge idx + 1.
        usize idx = parent_idx(l, node);
        usize p_height = height + 1;
        if (len(l, p) < CAPACITY) {
            internal_insert_fit(l, p, p_height, idx, up_k, up_v, right, height);
            return result;
        }
        sp = splitpoint(idx);
        u8* p_right = split(l, p, p_height, sp.middle, next_k, next_v);
        internal_insert_fit(l, sp.insert_right ? p_right : p, p_height, sp.insert_idx, up_k, up_v, right, height);
        // The old separator is now placed, so its buffers can take the next split's output; two
        // pairs therefore suffice at any height.
        u8* t = up_k;
        up_k = next_k;
        next_k = t;
        t = up_v;
        up_v = next_v;
        next_v = t;
        right = p_right;
        node = p;
        height = p_height;
    }
}

namespace raw {

void bulk_steal_left(const NodeLayout& l, u8* parent_node, usize sep, u8* left, u8* right, usize height,
                     usize count) {
    usize old_right_len = len(l, right);
    usize old_left_len = len(l, left);
    if (old_right_len + count > CAPACITY) [[unlikely]]
        assertion_failed("assertion failed: old_right_len + count <= CAPACITY");
    if (old_left_len < count) [[unlikely]]
        assertion_failed("assertion failed: old_left_len >= count");
    // Needs count of at least 1. With 6 entries left, 2 right and count 2, left entry 5 goes to
    // right slot 0, the separator to slot 1, and left entry 4 becomes the separator.
    usize new_left_len = old_left_len - count;
    usize new_right_len = old_right_len + count;
    // Make room at the front of the right node, move the left node's last
    // count - 1 entries there, then rotate through the parent's separator.
    move_kvs(l, right, count, right, 0, old_right_len);
    move_kvs(l, right, 0, left, new_left_len + 1, count - 1);
    __builtin_memcpy(key(l, right, count - 1), key(l, parent_node, sep), l.key_size);
    __builtin_memcpy(val(l, right, count - 1), val(l, parent_node, sep), l.val_size);
    __builtin_memcpy(key(l, parent_node, sep), key(l, left, new_left_len), l.key_size);
    __builtin_memcpy(val(l, parent_node, sep), val(l, left, new_left_len), l.val_size);
    len(l, left) = u16(new_left_len);
    len(l, right) = u16(new_right_len);
    if (height > 0) {
        move_edges(l, right, count, right, 0, old_right_len + 1);
        // The child right of the entry that went up becomes edge 0 of the right node, so count
        // children move although only count - 1 entries move directly.
        move_edges(l, right, 0, left, new_left_len + 1, count);
        correct_parent_links(l, right, 0, new_right_len + 1);
    }
}

void bulk_steal_right(const NodeLayout& l, u8* parent_node, usize sep, u8* left, u8* right, usize height,
                      usize count) {
    usize old_left_len = len(l, left);
    usize old_right_len = len(l, right);
    if (old_left_len + count > CAPACITY) [[unlikely]]
        assertion_failed("assertion failed: old_left_len + count <= CAPACITY");
    if (old_right_len < count) [[unlikely]]
        assertion_failed("assertion failed: old_right_len >= count");
    usize new_left_len = old_left_len + count;
    usize new_right_len = old_right_len - count;
    // The separator must come down before it is overwritten, and right entry count - 1 must go up
    // before the right node closes its gap.
    __builtin_memcpy(key(l, left, old_left_len), key(l, parent_node, sep), l.key_size);
    __builtin_memcpy(val(l, left, old_left_len), val(l, parent_node, sep), l.val_size);
    __builtin_memcpy(key(l, parent_node, sep), key(l, right, count - 1), l.key_size);
    __builtin_memcpy(val(l, parent_node, sep), val(l, right, count - 1), l.val_size);
    move_kvs(l, left, old_left_len + 1, right, 0, count - 1);
    move_kvs(l, right, 0, right, count, new_right_len);
    len(l, left) = u16(new_left_len);
    len(l, right) = u16(new_right_len);
    if (height > 0) {
        move_edges(l, left, old_left_len + 1, right, 0, count);
        move_edges(l, right, 0, right, count, new_right_len + 1);
        correct_parent_links(l, left, old_left_len + 1, new_left_len + 1);
        correct_parent_links(l, right, 0, new_right_len + 1);
    }
}

void merge(const NodeLayout& l, u8* parent_node, usize sep, u8* left, u8* right, usize height) {
    usize old_left_len = len(l, left);
    usize right_len = len(l, right);
    // The extra one is the separator: 4 and 5 entries make 10.
    usize new_left_len = old_left_len + 1 + right_len;
    if (new_left_len > CAPACITY) [[unlikely]]
        assertion_failed("assertion failed: new_left_len <= CAPACITY");
    usize old_parent_len = len(l, parent_node);
    // The separator comes down, the parent closes the gap it leaves.
    __builtin_memcpy(key(l, left, old_left_len), key(l, parent_node, sep), l.key_size);
    __builtin_memcpy(val(l, left, old_left_len), val(l, parent_node, sep), l.val_size);
    move_kvs(l, parent_node, sep, parent_node, sep + 1, old_parent_len - sep - 1);
    // Overwrites the edge to the right child. With 5 parent entries and sep 2, edges 4 and 5 move
    // to 3 and 4.
    move_edges(l, parent_node, sep + 1, parent_node, sep + 2, old_parent_len - sep - 1);
    correct_parent_links(l, parent_node, sep + 1, old_parent_len);
    len(l, parent_node) = u16(old_parent_len - 1);
    move_to_slice(l, left, old_left_len + 1, new_left_len - old_left_len - 1, right, 0, right_len);
    if (height > 0) {
        move_edges(l, left, old_left_len + 1, right, 0, right_len + 1);
        correct_parent_links(l, left, old_left_len + 1, new_left_len + 1);
    }
    len(l, left) = u16(new_left_len);
    free_node(l, right, height);
}

u8* fix_node_locally(const NodeLayout& l, u8* node, usize height, Tracked* tracked) {
    u8* p = parent(node);
    usize idx = parent_idx(l, node);
    if (len(l, p) == 0) [[unlikely]]
        empty_internal_node();
    // The left sibling is preferred; only child 0 turns to the right one, across separator 0.
    bool node_is_right = idx > 0;
    usize sep = node_is_right ? idx - 1 : 0;
    u8* left = node_is_right ? edges(l, p)[sep] : node;
    u8* right = node_is_right ? node : edges(l, p)[1];
    usize left_len = len(l, left);
    if (left_len + len(l, right) + 1 <= CAPACITY) {
        merge(l, p, sep, left, right, height);
        if (tracked && node_is_right) {
            tracked->node = left;
            // The gap now lies behind the left node's entries and the separator: gap 2 with
            // left_len 5 becomes 8.
            tracked->idx += left_len + 1;
        }
        return p;
    }
    if (node_is_right) {
        bulk_steal_left(l, p, sep, left, right, height, 1);
        // The stolen entry came in at the front. A steal from the right appends instead and leaves
        // the gap's index alone.
        if (tracked) tracked->idx += 1;
    } else {
        bulk_steal_right(l, p, sep, left, right, height, 1);
    }
    // A steal leaves the parent's entry count unchanged, so rebalancing need not go further up.
    return nullptr;
}

}  // namespace raw

}  // namespace quor::alloc::collections::btree::node

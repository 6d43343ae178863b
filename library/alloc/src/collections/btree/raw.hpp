// Field access on type-erased B-tree nodes, and the rebalancing steps that
// the removal code shares with the node code.
#pragma once

#include <quor/alloc/collections/btree/node.hpp>
#include <quor/core/fmt.hpp>

namespace quor::alloc::collections::btree::node::raw {

inline u8*& parent(u8* n) { return *reinterpret_cast<u8**>(n); }
inline u16& len(const NodeLayout& l, u8* n) { return *reinterpret_cast<u16*>(n + l.len); }
inline u16& parent_idx(const NodeLayout& l, u8* n) { return *reinterpret_cast<u16*>(n + l.parent_idx); }
inline u8* key(const NodeLayout& l, u8* n, usize i) { return n + l.keys + i * l.key_size; }
inline u8* val(const NodeLayout& l, u8* n, usize i) { return n + l.vals + i * l.val_size; }
inline u8** edges(const NodeLayout& l, u8* n) { return reinterpret_cast<u8**>(n + l.edges); }

[[noreturn]] QUOR_COLD void assertion_failed(core::panicking::StaticStr what);
/// "internal error: entered unreachable code: empty internal node".
[[noreturn]] QUOR_COLD void empty_internal_node();

void correct_parent_links(const NodeLayout& l, u8* node, usize first, usize end);
void move_kvs(const NodeLayout& l, u8* dst, usize dst_idx, const u8* src, usize src_idx, usize count);
void write_kv(const NodeLayout& l, u8* node, usize idx, const void* k, const void* v);
void read_kv(const NodeLayout& l, u8* node, usize idx, void* k, void* v);
u8* new_internal(const NodeLayout& l);

/// A leaf position that rebalancing keeps pointing at the same gap.
struct Tracked {
    u8* node;
    usize idx;
};

/// Moves `count` entries from the left sibling through the parent's
/// separator `sep` into the front of the right sibling (children along).
void bulk_steal_left(const NodeLayout& l, u8* parent, usize sep, u8* left, u8* right, usize height, usize count);
/// Moves `count` entries from the right sibling through the parent's
/// separator `sep` onto the end of the left sibling.
void bulk_steal_right(const NodeLayout& l, u8* parent, usize sep, u8* left, u8* right, usize height, usize count);
/// Joins `right` into `left` around the parent's separator `sep`, removes
/// the separator and the right child from the parent, frees `right`.
void merge(const NodeLayout& l, u8* parent, usize sep, u8* left, u8* right, usize height);
/// Brings a non-root node (height `height`) below MIN_LEN back up by
/// stealing from a sibling or merging with it; `tracked`, when given, is a
/// position in `node` that follows the moved entries. Returns the parent
/// when the nodes merged (it lost an entry), else null.
u8* fix_node_locally(const NodeLayout& l, u8* node, usize height, Tracked* tracked);

}  // namespace quor::alloc::collections::btree::node::raw

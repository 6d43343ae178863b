// Moving between positions of a B-tree: down to the leaves, to the next
// and previous entry, across a range, and the freeing walk that takes
// every entry out in order and frees each node once it is left behind.
#pragma once

#include <quor/alloc/collections/btree/node.hpp>
#include <quor/core/option.hpp>

namespace quor::alloc::collections::btree::navigate {

using node::Handle;
using node::Root;

/// Typed access to the nodes of a tree with keys K and values V.
template <class K, class V>
struct Nodes {
    using Leaf = node::LeafNode<K, V>;
    using Internal = node::InternalNode<K, V>;
    static constexpr const node::NodeLayout& layout = node::layout_of<K, V>;

    static Leaf* leaf(u8* n) { return reinterpret_cast<Leaf*>(n); }
    static Internal* internal(u8* n) { return reinterpret_cast<Internal*>(n); }
    static u8* raw(const void* n) { return static_cast<u8*>(const_cast<void*>(n)); }
    static usize len(u8* n) { return leaf(n)->len; }
    static u8* edge(u8* n, usize i) { return raw(internal(n)->edges[i]); }
    static K& key(const Handle& h) { return leaf(h.node)->keys()[h.idx]; }
    static V& val(const Handle& h) { return leaf(h.node)->vals()[h.idx]; }

    /// The leftmost leaf edge below `n`.
    static Handle first_leaf_edge(u8* n, usize height) {
        for (; height > 0; --height) n = edge(n, 0);
        return {n, 0, 0};
    }
    /// The rightmost leaf edge below `n`.
    static Handle last_leaf_edge(u8* n, usize height) {
        for (; height > 0; --height) n = edge(n, len(n));
        return {n, 0, len(n)};
    }
    /// The entry right of an edge, climbing while the edge is the last of
    /// its node; None past the last entry of the tree.
    static Option<Handle> next_kv(Handle e) {
        while (e.idx == len(e.node)) {
            Internal* p = leaf(e.node)->parent;
            if (!p) return None;
            e = {raw(p), e.height + 1, leaf(e.node)->parent_idx};
        }
        return e;
    }
    /// The entry left of an edge; None before the first entry.
    static Option<Handle> prev_kv(Handle e) {
        while (e.idx == 0) {
            Internal* p = leaf(e.node)->parent;
            if (!p) return None;
            e = {raw(p), e.height + 1, leaf(e.node)->parent_idx};
        }
        return Handle{e.node, e.height, e.idx - 1};
    }
    /// The leaf edge just right of an entry. `Whole` says every node of the
    /// tree is still allocated (not so in a freeing walk), so that the
    /// prefetch may look into the parent's neighbour.
    template <bool Whole = true>
    static Handle next_leaf_edge(Handle kv) {
        if (kv.height == 0) return {kv.node, 0, kv.idx + 1};
        u8* p = kv.node;
        usize c = kv.idx + 1;
        for (usize h = kv.height; h > 1; --h) {
            p = edge(p, c);
            c = 0;
        }
        usize n = len(p);
        if (c == 0)
            for (usize j = 1; j < PREFETCH_AHEAD && j <= n; ++j) prefetch_node(edge(p, j));
        if (c + PREFETCH_AHEAD <= n) {
            prefetch_node(edge(p, c + PREFETCH_AHEAD));
        } else if (u8* q = Whole ? neighbour(p, 1) : nullptr) {
            usize j = c + PREFETCH_AHEAD - n - 1;
            if (j <= len(q)) prefetch_node(edge(q, j));
        }
        return {edge(p, c), 0, 0};
    }
    /// The leaf edge just left of an entry (`Whole` as above).
    template <bool Whole = true>
    static Handle prev_leaf_edge(Handle kv) {
        if (kv.height == 0) return kv;
        u8* p = kv.node;
        usize c = kv.idx;
        for (usize h = kv.height; h > 1; --h) {
            p = edge(p, c);
            c = len(p);
        }
        if (c == len(p))
            for (usize j = 1; j < PREFETCH_AHEAD && j <= c; ++j) prefetch_node(edge(p, c - j));
        if (c >= PREFETCH_AHEAD) {
            prefetch_node(edge(p, c - PREFETCH_AHEAD));
        } else if (u8* q = Whole ? neighbour(p, -1) : nullptr) {
            usize back = PREFETCH_AHEAD - c - 1;
            if (back <= len(q)) prefetch_node(edge(q, len(q) - back));
        }
        u8* l = edge(p, c);
        return {l, 0, len(l)};
    }

    // A walk in order reaches the leaves in key order, which is seldom
    // their order in memory, and the address of the next leaf is known
    // only once the walk is back in the parent: without help every leaf
    // costs a full memory latency, one after the other. Stepping into a
    // leaf therefore asks for the leaf four places further on (and, on
    // entering a parent, for the three next to it too), so that their
    // lines arrive while the walk is still busy with the leaves before
    // (nearer, they arrive late; much further, they crowd out the lines
    // still in use). Near the end of a parent, the leaf four places on is
    // under the parent's neighbour, whose children the walk reads to ask
    // for it: without that, the first leaves of every parent came late.
    static constexpr usize PREFETCH_AHEAD = 4;
    static void prefetch_node(u8* n) {
        for (usize off = 0; off < sizeof(Leaf); off += 64) __builtin_prefetch(n + off);
    }
    // The node next to `p` on its level (`dir` 1 right, -1 left) when they
    // share a parent; null otherwise.
    static u8* neighbour(u8* p, isize dir) {
        Internal* up = leaf(p)->parent;
        if (!up) return nullptr;
        usize i = leaf(p)->parent_idx;
        if (dir > 0 ? i >= len(raw(up)) : i == 0) return nullptr;
        return edge(raw(up), usize(isize(i) + dir));
    }
};

/// The entries between two leaf edges, taken from either end. Between two
/// neighbouring entries there is exactly one leaf edge, so the range is
/// empty when the two edges are the same.
template <class K, class V>
struct LeafRange {
    using N = Nodes<K, V>;
    Handle front;
    Handle back;

    bool is_empty() const { return front == back; }
    /// The next entry from the front; the range must not be empty. Both
    /// edges are leaf edges, so a step inside a leaf needs no height.
    Handle next_unchecked() {
        if (front.idx < N::len(front.node)) [[likely]]
            return {front.node, 0, front.idx++};
        Handle kv = N::next_kv(front).unwrap_unchecked();
        front = N::next_leaf_edge(kv);
        return kv;
    }
    Handle next_back_unchecked() {
        if (back.idx > 0) [[likely]]
            return {back.node, 0, --back.idx};
        Handle kv = N::prev_kv(back).unwrap_unchecked();
        back = N::prev_leaf_edge(kv);
        return kv;
    }
};

/// A walk that takes the entries of a tree out in order from either end
/// and frees every node it leaves; `length` entries remain. Whatever it
/// has not taken when dropped is dropped (in order) and freed.
template <class K, class V>
class Dying {
    using N = Nodes<K, V>;

   public:
    Dying() : front_{nullptr, 0, 0}, back_{nullptr, 0, 0}, length_(0) {}
    /// Takes over the tree `root` (null for none) of `length` entries.
    Dying(Root root, usize length) : length_(length) {
        if (root.node) {
            front_ = N::first_leaf_edge(root.node, root.height);
            back_ = N::last_leaf_edge(root.node, root.height);
        } else {
            front_ = back_ = {nullptr, 0, 0};
        }
    }
    Dying(Dying&& o) noexcept : front_(o.front_), back_(o.back_), length_(o.length_) {
        o.front_ = o.back_ = {nullptr, 0, 0};
        o.length_ = 0;
    }
    Dying(const Dying&) = delete;
    Dying& operator=(const Dying&) = delete;
    ~Dying() noexcept(::std::is_nothrow_destructible_v<K> && ::std::is_nothrow_destructible_v<V>) {
        // A destructor that panics leaves the rest to the guard, which
        // drops them and frees the nodes while the panic unwinds.
        struct Guard {
            Dying* d;
            ~Guard() noexcept(::std::is_nothrow_destructible_v<K> && ::std::is_nothrow_destructible_v<V>) {
                if (d) d->drop_all();
            }
        } guard{this};
        drop_all();
        guard.d = nullptr;
    }

    usize len() const { return length_; }
    /// The next entry in place (its node stays allocated until the walk
    /// moves on); the caller takes its key and value out. None at the end.
    Option<Handle> next() {
        if (length_ == 0) return None;
        --length_;
        // Climb out of finished nodes, freeing them.
        Handle e = front_;
        while (e.idx == N::len(e.node)) {
            auto* l = N::leaf(e.node);
            Handle up{N::raw(l->parent), e.height + 1, l->parent_idx};
            node::free_node(N::layout, e.node, e.height);
            e = up;
        }
        // The other end of the walk may have freed the nodes beyond this
        // one's parent.
        front_ = N::template next_leaf_edge<false>(e);
        return e;
    }
    Option<Handle> next_back() {
        if (length_ == 0) return None;
        --length_;
        Handle e = back_;
        while (e.idx == 0) {
            auto* l = N::leaf(e.node);
            Handle up{N::raw(l->parent), e.height + 1, l->parent_idx};
            node::free_node(N::layout, e.node, e.height);
            e = up;
        }
        Handle kv{e.node, e.height, e.idx - 1};
        back_ = N::template prev_leaf_edge<false>(kv);
        return kv;
    }

   private:
    // Drops the entries left and frees the nodes; safe to call again after
    // a panic in a destructor.
    void drop_all() {
        while (Option<Handle> kv = next()) drop_kv(*kv);
        // The front edge now lies in the only nodes not yet freed: it and
        // its ancestors.
        u8* n = front_.node;
        usize h = front_.height;
        front_ = back_ = {nullptr, 0, 0};
        while (n) {
            u8* up = N::raw(N::leaf(n)->parent);
            node::free_node(N::layout, n, h);
            n = up;
            ++h;
        }
    }
    static void drop_kv(const Handle& kv) {
        struct ValueGuard {
            V* v;
            ~ValueGuard() noexcept(::std::is_nothrow_destructible_v<V>) { v->~V(); }
        } g{&N::val(kv)};
        N::key(kv).~K();
    }

    Handle front_;
    Handle back_;
    usize length_;
};

}  // namespace quor::alloc::collections::btree::navigate

// The out-of-line parts of the C++ standard library's containers that its
// headers call: the red-black tree steps of <map>/<set>, the bucket policy
// of <unordered_map>, and make_shared's tag test. Quor programs have no C++
// run-time library, so they live here, written from the data structures'
// published algorithms against the headers' declarations.
#include <map>
#include <memory>
#include <unordered_map>

#include <quor/core/primitives.hpp>

using quor::u64;
using quor::usize;

// ---- red-black trees ----------------------------------------------------
// A tree has a header node: its parent is the root, its left the leftmost
// node, its right the rightmost; it is red, the root is black, and the
// root's parent is the header. end() is the header itself.
namespace std {

namespace {

using Node = _Rb_tree_node_base;

Node* minimum(Node* x) {
    while (x->_M_left != nullptr) x = x->_M_left;
    return x;
}
Node* maximum(Node* x) {
    while (x->_M_right != nullptr) x = x->_M_right;
    return x;
}

Node* increment(Node* x) {
    if (x->_M_right != nullptr) return minimum(x->_M_right);
    Node* y = x->_M_parent;
    while (x == y->_M_right) {
        x = y;
        y = y->_M_parent;
    }
    // Stepping past the rightmost node climbs to the root and then to the
    // header; when the root has no right child the loop ends on the header.
    if (x->_M_right != y) x = y;
    return x;
}

Node* decrement(Node* x) {
    if (x->_M_color == _S_red && x->_M_parent->_M_parent == x) return x->_M_right;  // end(): the rightmost
    if (x->_M_left != nullptr) return maximum(x->_M_left);
    Node* y = x->_M_parent;
    while (x == y->_M_left) {
        x = y;
        y = y->_M_parent;
    }
    return y;
}

void rotate_left(Node* x, Node*& root) {
    Node* y = x->_M_right;
    x->_M_right = y->_M_left;
    if (y->_M_left != nullptr) y->_M_left->_M_parent = x;
    y->_M_parent = x->_M_parent;
    if (x == root) root = y;
    else if (x == x->_M_parent->_M_left) x->_M_parent->_M_left = y;
    else x->_M_parent->_M_right = y;
    y->_M_left = x;
    x->_M_parent = y;
}

void rotate_right(Node* x, Node*& root) {
    Node* y = x->_M_left;
    x->_M_left = y->_M_right;
    if (y->_M_right != nullptr) y->_M_right->_M_parent = x;
    y->_M_parent = x->_M_parent;
    if (x == root) root = y;
    else if (x == x->_M_parent->_M_right) x->_M_parent->_M_right = y;
    else x->_M_parent->_M_left = y;
    y->_M_right = x;
    x->_M_parent = y;
}

bool is_black(const Node* x) { return x == nullptr || x->_M_color == _S_black; }

}  // namespace

QUOR_API _Rb_tree_node_base* _Rb_tree_increment(_Rb_tree_node_base* x) noexcept { return increment(x); }
QUOR_API const _Rb_tree_node_base* _Rb_tree_increment(const _Rb_tree_node_base* x) noexcept {
    return increment(const_cast<Node*>(x));
}
QUOR_API _Rb_tree_node_base* _Rb_tree_decrement(_Rb_tree_node_base* x) noexcept { return decrement(x); }
QUOR_API const _Rb_tree_node_base* _Rb_tree_decrement(const _Rb_tree_node_base* x) noexcept {
    return decrement(const_cast<Node*>(x));
}

// Links the new node x as p's left or right child and restores the colours.
QUOR_API void _Rb_tree_insert_and_rebalance(const bool insert_left, _Rb_tree_node_base* x, _Rb_tree_node_base* p,
                                            _Rb_tree_node_base& header) noexcept {
    Node*& root = header._M_parent;
    x->_M_parent = p;
    x->_M_left = nullptr;
    x->_M_right = nullptr;
    x->_M_color = _S_red;
    if (insert_left) {
        p->_M_left = x;  // also the leftmost when p is the header of an empty tree
        if (p == &header) {
            header._M_parent = x;
            header._M_right = x;
        } else if (p == header._M_left) {
            header._M_left = x;
        }
    } else {
        p->_M_right = x;
        if (p == header._M_right) header._M_right = x;
    }

    while (x != root && x->_M_parent->_M_color == _S_red) {
        Node* grandparent = x->_M_parent->_M_parent;
        if (x->_M_parent == grandparent->_M_left) {
            Node* uncle = grandparent->_M_right;
            if (uncle != nullptr && uncle->_M_color == _S_red) {
                x->_M_parent->_M_color = _S_black;
                uncle->_M_color = _S_black;
                grandparent->_M_color = _S_red;
                x = grandparent;
            } else {
                if (x == x->_M_parent->_M_right) {
                    x = x->_M_parent;
                    rotate_left(x, root);
                }
                x->_M_parent->_M_color = _S_black;
                grandparent->_M_color = _S_red;
                rotate_right(grandparent, root);
            }
        } else {
            Node* uncle = grandparent->_M_left;
            if (uncle != nullptr && uncle->_M_color == _S_red) {
                x->_M_parent->_M_color = _S_black;
                uncle->_M_color = _S_black;
                grandparent->_M_color = _S_red;
                x = grandparent;
            } else {
                if (x == x->_M_parent->_M_left) {
                    x = x->_M_parent;
                    rotate_right(x, root);
                }
                x->_M_parent->_M_color = _S_black;
                grandparent->_M_color = _S_red;
                rotate_left(grandparent, root);
            }
        }
    }
    root->_M_color = _S_black;
}

// Unlinks z, keeping every other node where it is (iterators stay valid),
// restores the colours, and returns z for the caller to free.
QUOR_API _Rb_tree_node_base* _Rb_tree_rebalance_for_erase(_Rb_tree_node_base* const z,
                                                          _Rb_tree_node_base& header) noexcept {
    Node*& root = header._M_parent;
    Node*& leftmost = header._M_left;
    Node*& rightmost = header._M_right;
    Node* y = z;  // the node that leaves its place: z, or z's successor
    Node* x = nullptr;
    Node* x_parent = nullptr;

    if (y->_M_left == nullptr) {
        x = y->_M_right;
    } else if (y->_M_right == nullptr) {
        x = y->_M_left;
    } else {
        y = minimum(y->_M_right);
        x = y->_M_right;
    }

    if (y != z) {
        // z has two children: its successor y takes z's place and colour.
        z->_M_left->_M_parent = y;
        y->_M_left = z->_M_left;
        if (y != z->_M_right) {
            x_parent = y->_M_parent;
            if (x != nullptr) x->_M_parent = y->_M_parent;
            y->_M_parent->_M_left = x;
            y->_M_right = z->_M_right;
            z->_M_right->_M_parent = y;
        } else {
            x_parent = y;
        }
        if (root == z) root = y;
        else if (z->_M_parent->_M_left == z) z->_M_parent->_M_left = y;
        else z->_M_parent->_M_right = y;
        y->_M_parent = z->_M_parent;
        _Rb_tree_color c = y->_M_color;
        y->_M_color = z->_M_color;
        z->_M_color = c;
        y = z;  // the colour z now carries is the one removed
    } else {
        // z has at most one child, x, which takes its place.
        x_parent = y->_M_parent;
        if (x != nullptr) x->_M_parent = y->_M_parent;
        if (root == z) root = x;
        else if (z->_M_parent->_M_left == z) z->_M_parent->_M_left = x;
        else z->_M_parent->_M_right = x;
        if (leftmost == z) leftmost = z->_M_right == nullptr ? z->_M_parent : minimum(x);
        if (rightmost == z) rightmost = z->_M_left == nullptr ? z->_M_parent : maximum(x);
    }

    if (y->_M_color != _S_red) {
        // A black node left: x carries an extra black up until it can be
        // absorbed.
        while (x != root && is_black(x)) {
            if (x == x_parent->_M_left) {
                Node* w = x_parent->_M_right;
                if (w->_M_color == _S_red) {
                    w->_M_color = _S_black;
                    x_parent->_M_color = _S_red;
                    rotate_left(x_parent, root);
                    w = x_parent->_M_right;
                }
                if (is_black(w->_M_left) && is_black(w->_M_right)) {
                    w->_M_color = _S_red;
                    x = x_parent;
                    x_parent = x_parent->_M_parent;
                } else {
                    if (is_black(w->_M_right)) {
                        w->_M_left->_M_color = _S_black;
                        w->_M_color = _S_red;
                        rotate_right(w, root);
                        w = x_parent->_M_right;
                    }
                    w->_M_color = x_parent->_M_color;
                    x_parent->_M_color = _S_black;
                    if (w->_M_right != nullptr) w->_M_right->_M_color = _S_black;
                    rotate_left(x_parent, root);
                    break;
                }
            } else {
                Node* w = x_parent->_M_left;
                if (w->_M_color == _S_red) {
                    w->_M_color = _S_black;
                    x_parent->_M_color = _S_red;
                    rotate_right(x_parent, root);
                    w = x_parent->_M_left;
                }
                if (is_black(w->_M_right) && is_black(w->_M_left)) {
                    w->_M_color = _S_red;
                    x = x_parent;
                    x_parent = x_parent->_M_parent;
                } else {
                    if (is_black(w->_M_left)) {
                        w->_M_right->_M_color = _S_black;
                        w->_M_color = _S_red;
                        rotate_left(w, root);
                        w = x_parent->_M_left;
                    }
                    w->_M_color = x_parent->_M_color;
                    x_parent->_M_color = _S_black;
                    if (w->_M_left != nullptr) w->_M_left->_M_color = _S_black;
                    rotate_right(x_parent, root);
                    break;
                }
            }
        }
        if (x != nullptr) x->_M_color = _S_black;
    }
    return y;
}

// The black nodes from node up to root, for the headers' consistency check.
QUOR_API unsigned int _Rb_tree_black_count(const _Rb_tree_node_base* node, const _Rb_tree_node_base* root) noexcept {
    if (node == nullptr) return 0;
    unsigned int n = 0;
    for (;;) {
        if (node->_M_color == _S_black) ++n;
        if (node == root) break;
        node = node->_M_parent;
    }
    return n;
}

// ---- hash tables: prime bucket counts -----------------------------------
namespace __detail {

namespace {
bool is_prime(usize n) {
    if (n < 2) return false;
    if (n % 2 == 0) return n == 2;
    if (n % 3 == 0) return n == 3;
    for (usize d = 5; d <= n / d; d += 6)
        if (n % d == 0 || n % (d + 2) == 0) return false;
    return true;
}
}  // namespace

// The least prime bucket count of at least n (1 for n <= 1, the single
// bucket), and the element count at which the table grows again.
QUOR_API usize _Prime_rehash_policy::_M_next_bkt(usize n) const {
    usize buckets = n <= 1 ? 1 : n;
    while (buckets > 1 && !is_prime(buckets)) {
        if (buckets == ~usize(0)) break;
        ++buckets;
    }
    double limit = double(buckets) * double(_M_max_load_factor);
    _M_next_resize = limit >= 18446744073709551615.0 ? ~usize(0) : usize(limit);
    return buckets;
}

// Whether inserting n_ins elements into n_elt elements in n_bkt buckets
// must rehash, and into how many buckets: at least twice as many.
QUOR_API pair<bool, usize> _Prime_rehash_policy::_M_need_rehash(usize n_bkt, usize n_elt, usize n_ins) const {
    if (n_elt + n_ins <= _M_next_resize) return {false, 0};
    double min_buckets = double(n_elt + n_ins) / double(_M_max_load_factor);
    if (min_buckets >= double(n_bkt)) {
        usize wanted = usize(min_buckets) + 1;
        usize grown = n_bkt * _S_growth_factor;
        return {true, _M_next_bkt(wanted > grown ? wanted : grown)};
    }
    _M_next_resize = usize(double(n_bkt) * double(_M_max_load_factor));
    return {false, 0};
}

}  // namespace __detail

// ---- hashing of bytes (std::hash of strings and string views) -----------
// MurmurHash64A (Austin Appleby's published 64-bit MurmurHash2): fast on
// short keys and well mixed, which is what bucket selection needs.
QUOR_API usize _Hash_bytes(const void* ptr, usize len, usize seed) {
    constexpr u64 m = 0xc6a4a7935bd1e995u;
    constexpr int r = 47;
    const unsigned char* p = static_cast<const unsigned char*>(ptr);
    u64 h = seed ^ (len * m);
    usize blocks = len / 8;
    for (usize i = 0; i < blocks; ++i) {
        u64 k;
        __builtin_memcpy(&k, p + 8 * i, 8);
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    const unsigned char* tail = p + 8 * blocks;
    switch (len & 7) {
        case 7: h ^= u64(tail[6]) << 48; [[fallthrough]];
        case 6: h ^= u64(tail[5]) << 40; [[fallthrough]];
        case 5: h ^= u64(tail[4]) << 32; [[fallthrough]];
        case 4: h ^= u64(tail[3]) << 24; [[fallthrough]];
        case 3: h ^= u64(tail[2]) << 16; [[fallthrough]];
        case 2: h ^= u64(tail[1]) << 8; [[fallthrough]];
        case 1:
            h ^= u64(tail[0]);
            h *= m;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

// FNV-1a, the headers' other byte hash.
QUOR_API usize _Fnv_hash_bytes(const void* ptr, usize len, usize seed) {
    const unsigned char* p = static_cast<const unsigned char*>(ptr);
    u64 h = seed;
    for (usize i = 0; i < len; ++i) {
        h ^= p[i];
        h *= 1099511628211u;
    }
    return h;
}

// ---- shared_ptr ----------------------------------------------------------
// make_shared asks whether a type_info is its tag's; without RTTI the
// headers compare addresses first, so this is the test by mangled name.
QUOR_API bool _Sp_make_shared_tag::_S_eq(const type_info& ti) noexcept {
    return __builtin_strcmp(ti.name(), "St19_Sp_make_shared_tag") == 0;
}

}  // namespace std

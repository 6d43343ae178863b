// BTreeMap<K, V>: an ordered map on a B-tree.
//
// Entries are kept sorted by key (any key type with a total order through
// `<=>`) in nodes of up to eleven entries, so lookups, insertions and
// removals visit O(log n) nodes and iteration runs in ascending key order,
// from either end. An empty map allocates nothing; insertion allocates
// only when a node splits, removal never allocates and frees merged nodes
// at once. Lookups accept any value comparable with the keys (a Str for
// String keys).
//
// The map is move-only; clone() copies it. Keys and values are relocated
// by copying their bytes, like every element type of this library.
//
// Panics: a comparison or a destructor that panics leaves the map
// consistent: every entry is dropped exactly once, by the map or by the
// operation that had taken it out, and no node leaks.
#pragma once

#include <initializer_list>
#include <type_traits>

#include <quor/alloc/collections/btree/search.hpp>
#include <quor/core/clone.hpp>
#include <quor/core/detail/borrowed.hpp>
#include <quor/core/fmt/builders.hpp>
#include <quor/core/ops/bound.hpp>
#include <quor/core/panicking.hpp>

namespace quor::alloc::collections::btree::map {

using core::ops::Bound;
using core::ops::BoundKind;
using core::ops::UnboundedT;
using node::Handle;
using core::detail::borrowed;
using core::detail::can_be_key;
using core::detail::Borrowed;
using search::Comparable;
using search::Ord;

/// Q may look up K keys: a value comparable with them once borrowed (text
/// as Str, another integer type as K).
template <class Q, class K>
concept Lookup = Comparable<Borrowed<K, Q>, K>;
/// Q may bound a range of K keys: ordered itself as well.
template <class Q, class K>
concept RangeBound = Lookup<Q, K> && Ord<Borrowed<K, Q>>;
/// The two ends of a range, given as values, in the same borrowed form.
template <class Q, class R, class K>
concept SameBoundAs = ::std::is_same_v<Borrowed<K, Q>, Borrowed<K, R>>;

/// A key and its value: references for the borrowing iterators, values for
/// the consuming ones. Destructures as `auto [k, v]`.
template <class K, class V>
struct KeyValue {
    K key;
    V value;
    friend bool operator==(const KeyValue& a, const KeyValue& b) requires requires(const K& k, const V& v) {
        k == k;
        v == v;
    }
    {
        return a.key == b.key && a.value == b.value;
    }
};

template <class K, class V>
class BTreeMap;

namespace detail {

template <class T>
inline constexpr bool nothrow_drop = ::std::is_nothrow_destructible_v<T>;

/// Destroys a key and a value; the value even when the key's destructor
/// panics.
template <class K, class V>
void drop_pair(K& k, V& v) noexcept(nothrow_drop<K> && nothrow_drop<V>) {
    struct Guard {
        V* v;
        ~Guard() noexcept(nothrow_drop<V>) { v->~V(); }
    } g{&v};
    k.~K();
}

/// The value relocated into `slot`, as an Option.
template <class T>
Option<T> take(node::detail::Uninit<T>& slot) noexcept(nothrow_drop<T>) {
    Option<T> out(static_cast<T&&>(slot.value));
    slot.value.~T();
    return out;
}

/// The pair relocated into two slots.
template <class K, class V>
KeyValue<K, V> take_pair(node::detail::Uninit<K>& k, node::detail::Uninit<V>& v) noexcept(nothrow_drop<K> &&
                                                                                           nothrow_drop<V>) {
    KeyValue<K, V> out{static_cast<K&&>(k.value), static_cast<V&&>(v.value)};
    drop_pair(k.value, v.value);
    return out;
}

/// Range-for over a copy of an iterator whose next() gives an Option;
/// `*it` is the current item (a reference for reference items).
template <class I>
class Cursor {
   public:
    explicit Cursor(const I& it) : iter_(it), cur_(iter_.next()) {}
    decltype(auto) operator*() { return *cur_; }
    Cursor& operator++() {
        cur_ = iter_.next();
        return *this;
    }
    bool operator==(core::detail::NextEnd) const { return cur_.is_none(); }

   private:
    I iter_;
    decltype(::std::declval<I&>().next()) cur_;
};

/// Walks an iterator from its back.
template <class I>
class Rev {
   public:
    explicit Rev(const I& it) : iter_(it) {}
    auto next() { return iter_.next_back(); }
    auto next_back() { return iter_.next(); }
    usize len() const requires requires(const I& i) { i.len(); }
    {
        return iter_.len();
    }
    Cursor<Rev> begin() const { return Cursor<Rev>(*this); }
    core::detail::NextEnd end() const { return {}; }

   private:
    I iter_;
};

/// The borrowing iterators: a leaf range, plus the count of entries left
/// when it is the whole map. `Make` turns an entry into the item.
template <class K, class V, class Make, bool Counted>
class RangeIter {
    using N = navigate::Nodes<K, V>;

   public:
    using Item = decltype(Make::make(::std::declval<const Handle&>()));

    RangeIter(navigate::LeafRange<K, V> r, usize length) : range_(r), length_(length) {}

    /// The next item from the front, or None.
    Option<Item> next() {
        if constexpr (Counted) {
            if (length_ == 0) return None;
            --length_;
        } else {
            if (range_.is_empty()) return None;
        }
        return Make::make(range_.next_unchecked());
    }
    /// The next item from the back, or None.
    Option<Item> next_back() {
        if constexpr (Counted) {
            if (length_ == 0) return None;
            --length_;
        } else {
            if (range_.is_empty()) return None;
        }
        return Make::make(range_.next_back_unchecked());
    }
    /// The number of items left.
    usize len() const requires Counted { return length_; }
    bool is_empty() const {
        if constexpr (Counted)
            return length_ == 0;
        else
            return range_.is_empty();
    }
    Rev<RangeIter> rev() const { return Rev<RangeIter>(*this); }
    Cursor<RangeIter> begin() const { return Cursor<RangeIter>(*this); }
    core::detail::NextEnd end() const { return {}; }

   private:
    navigate::LeafRange<K, V> range_;
    usize length_;
};

template <class K, class V>
struct MakeRef {
    static KeyValue<const K&, const V&> make(const Handle& h) {
        return {navigate::Nodes<K, V>::key(h), navigate::Nodes<K, V>::val(h)};
    }
};
template <class K, class V>
struct MakeMut {
    static KeyValue<const K&, V&> make(const Handle& h) {
        return {navigate::Nodes<K, V>::key(h), navigate::Nodes<K, V>::val(h)};
    }
};
template <class K, class V>
struct MakeKey {
    static const K& make(const Handle& h) { return navigate::Nodes<K, V>::key(h); }
};
template <class K, class V>
struct MakeValue {
    static const V& make(const Handle& h) { return navigate::Nodes<K, V>::val(h); }
};
template <class K, class V>
struct MakeValueMut {
    static V& make(const Handle& h) { return navigate::Nodes<K, V>::val(h); }
};

[[noreturn]] QUOR_API QUOR_COLD void range_start_after_end(const Location& loc);
[[noreturn]] QUOR_API QUOR_COLD void range_equal_and_excluded(const Location& loc);

}  // namespace detail

/// The entries in ascending key order, as KeyValue<const K&, const V&>.
template <class K, class V>
using Iter = detail::RangeIter<K, V, detail::MakeRef<K, V>, true>;
/// The entries with mutable values, as KeyValue<const K&, V&>.
template <class K, class V>
using IterMut = detail::RangeIter<K, V, detail::MakeMut<K, V>, true>;
/// The keys in ascending order.
template <class K, class V>
using Keys = detail::RangeIter<K, V, detail::MakeKey<K, V>, true>;
/// The values in ascending key order.
template <class K, class V>
using Values = detail::RangeIter<K, V, detail::MakeValue<K, V>, true>;
template <class K, class V>
using ValuesMut = detail::RangeIter<K, V, detail::MakeValueMut<K, V>, true>;
/// The entries whose keys lie between two bounds.
template <class K, class V>
using Range = detail::RangeIter<K, V, detail::MakeRef<K, V>, false>;
template <class K, class V>
using RangeMut = detail::RangeIter<K, V, detail::MakeMut<K, V>, false>;

/// The entries taken out of a map in ascending order (or from the back),
/// as KeyValue<K, V>. Nodes are freed as the walk leaves them; destroying
/// the iterator drops the entries left.
template <class K, class V>
class IntoIter {
    using N = navigate::Nodes<K, V>;

   public:
    IntoIter(IntoIter&&) noexcept = default;
    IntoIter(const IntoIter&) = delete;
    IntoIter& operator=(const IntoIter&) = delete;
    ~IntoIter() noexcept(detail::nothrow_drop<K> && detail::nothrow_drop<V>) = default;

    Option<KeyValue<K, V>> next() { return take(dying_.next()); }
    Option<KeyValue<K, V>> next_back() { return take(dying_.next_back()); }
    usize len() const { return dying_.len(); }

    /// Range-for: each item is a KeyValue<K, V>& that may be moved from.
    class Cursor {
       public:
        KeyValue<K, V>& operator*() { return *cur_; }
        Cursor& operator++() {
            cur_ = it_->next();
            return *this;
        }
        bool operator==(core::detail::NextEnd) const { return cur_.is_none(); }

       private:
        friend class IntoIter;
        explicit Cursor(IntoIter* it) : it_(it), cur_(it->next()) {}
        IntoIter* it_;
        Option<KeyValue<K, V>> cur_;
    };
    Cursor begin() { return Cursor(this); }
    core::detail::NextEnd end() const { return {}; }

   private:
    friend class BTreeMap<K, V>;
    explicit IntoIter(navigate::Dying<K, V>&& d) : dying_(static_cast<navigate::Dying<K, V>&&>(d)) {}
    static Option<KeyValue<K, V>> take(Option<Handle> kv) {
        if (kv.is_none()) return None;
        K& k = N::key(*kv);
        V& v = N::val(*kv);
        Option<KeyValue<K, V>> out(KeyValue<K, V>{static_cast<K&&>(k), static_cast<V&&>(v)});
        detail::drop_pair(k, v);
        return out;
    }
    navigate::Dying<K, V> dying_;
};

/// An entry that is in the map: its key and value in place.
template <class K, class V>
class OccupiedEntry {
    using N = navigate::Nodes<K, V>;

   public:
    const K& key() const { return N::key(handle_); }
    const V& get() const { return N::val(handle_); }
    V& get_mut() { return N::val(handle_); }
    /// The value, borrowed for as long as the map.
    V& into_mut() && { return N::val(handle_); }
    /// Stores `value`, returning the previous one.
    V insert(V value) {
        node::detail::Uninit<V> old;
        V& slot = N::val(handle_);
        __builtin_memcpy(static_cast<void*>(&old.value), static_cast<const void*>(&slot), sizeof(V));
        ::new (static_cast<void*>(&slot)) V(static_cast<V&&>(value));
        return detail::take(old).unwrap_unchecked();
    }
    /// Takes the entry out of the map.
    KeyValue<K, V> remove_entry() && {
        node::detail::Uninit<K> k;
        node::detail::Uninit<V> v;
        (void)map_->remove_kv(handle_, k, v);
        return detail::take_pair(k, v);
    }
    /// Takes the entry out of the map, returning its value.
    V remove() && { return static_cast<OccupiedEntry&&>(*this).remove_entry().value; }

   private:
    friend class BTreeMap<K, V>;
    template <class, class>
    friend class Entry;
    OccupiedEntry(BTreeMap<K, V>* map, Handle h) : map_(map), handle_(h) {}
    BTreeMap<K, V>* map_;
    Handle handle_;
};

/// A place in the map where a key is missing: the leaf edge where it
/// belongs (none when the map has no root yet) and the key itself.
template <class K, class V>
class VacantEntry {
    using N = navigate::Nodes<K, V>;

   public:
    VacantEntry(VacantEntry&&) noexcept = default;
    ~VacantEntry() noexcept(detail::nothrow_drop<K>) = default;

    const K& key() const { return key_; }
    /// The key, given back.
    K into_key() && { return static_cast<K&&>(key_); }
    /// Adds the entry where the key belongs and returns its value. Allocates
    /// when the map has no root yet or a node splits.
    V& insert(V value) && {
        BTreeMap<K, V>& m = *map_;
        if (!handle_.node) {
            u8* leaf = node::new_leaf(N::layout);
            m.root_ = {leaf, 0};
            handle_ = {leaf, 0, 0};
        }
        auto* leaf = N::leaf(handle_.node);
        Handle kv = handle_;
        usize n = leaf->len;
        if (n < node::CAPACITY) {
            usize i = handle_.idx;
            K* keys = leaf->keys();
            V* vals = leaf->vals();
            node::detail::move_bytes(reinterpret_cast<u8*>(keys + i + 1), reinterpret_cast<u8*>(keys + i),
                                     (n - i) * sizeof(K));
            node::detail::move_bytes(reinterpret_cast<u8*>(vals + i + 1), reinterpret_cast<u8*>(vals + i),
                                     (n - i) * sizeof(V));
            ::new (static_cast<void*>(keys + i)) K(static_cast<K&&>(key_));
            ::new (static_cast<void*>(vals + i)) V(static_cast<V&&>(value));
            leaf->len = u16(n + 1);
        } else {
            node::detail::Uninit<K> k;
            node::detail::Uninit<V> v;
            ::new (static_cast<void*>(&k.value)) K(static_cast<K&&>(key_));
            ::new (static_cast<void*>(&v.value)) V(static_cast<V&&>(value));
            kv = node::insert_recursing(N::layout, m.root_, handle_, &k.value, &v.value);
        }
        ++m.length_;
        return N::val(kv);
    }

   private:
    friend class BTreeMap<K, V>;
    template <class, class>
    friend class Entry;
    VacantEntry(BTreeMap<K, V>* map, Handle h, K&& key) : map_(map), handle_(h), key_(static_cast<K&&>(key)) {}
    BTreeMap<K, V>* map_;
    Handle handle_;
    K key_;
};

/// The result of BTreeMap::entry: an occupied or a vacant entry.
template <class K, class V>
class Entry {
   public:
    Entry(OccupiedEntry<K, V> o) : occupied_(true), occ_(o) {}
    Entry(VacantEntry<K, V>&& v) : occupied_(false), vac_(static_cast<VacantEntry<K, V>&&>(v)) {}
    Entry(Entry&& o) noexcept : occupied_(o.occupied_) {
        if (occupied_)
            ::new (&occ_) OccupiedEntry<K, V>(o.occ_);
        else
            ::new (&vac_) VacantEntry<K, V>(static_cast<VacantEntry<K, V>&&>(o.vac_));
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() noexcept(detail::nothrow_drop<K>) {
        if (!occupied_) vac_.~VacantEntry();
    }

    bool is_occupied() const { return occupied_; }
    bool is_vacant() const { return !occupied_; }
    /// The occupied entry, or None.
    Option<OccupiedEntry<K, V>> occupied() && {
        if (occupied_) return occ_;
        return None;
    }
    /// The vacant entry, or None.
    Option<VacantEntry<K, V>> vacant() && {
        if (!occupied_) return Option<VacantEntry<K, V>>(static_cast<VacantEntry<K, V>&&>(vac_));
        return None;
    }
    const K& key() const { return occupied_ ? occ_.key() : vac_.key(); }

    /// The value, inserting `fallback` first when the key is missing.
    V& or_insert(V fallback) && {
        if (occupied_) return N::val(occ_.handle_);
        return static_cast<VacantEntry<K, V>&&>(vac_).insert(static_cast<V&&>(fallback));
    }
    /// The value, inserting `make()` first when the key is missing.
    template <class F>
    V& or_insert_with(F&& make) && {
        if (occupied_) return N::val(occ_.handle_);
        return static_cast<VacantEntry<K, V>&&>(vac_).insert(make());
    }
    /// The value, inserting `make(key)` first when the key is missing.
    template <class F>
    V& or_insert_with_key(F&& make) && {
        if (occupied_) return N::val(occ_.handle_);
        V v = make(static_cast<const K&>(vac_.key_));
        return static_cast<VacantEntry<K, V>&&>(vac_).insert(static_cast<V&&>(v));
    }
    /// The value, inserting V() first when the key is missing.
    V& or_default() && requires ::std::is_default_constructible_v<V> {
        if (occupied_) return N::val(occ_.handle_);
        return static_cast<VacantEntry<K, V>&&>(vac_).insert(V());
    }
    /// Runs `f` on the value when the entry is occupied.
    template <class F>
    Entry and_modify(F&& f) && {
        if (occupied_) f(occ_.get_mut());
        return static_cast<Entry&&>(*this);
    }

   private:
    friend class BTreeMap<K, V>;
    using N = navigate::Nodes<K, V>;
    bool occupied_;
    union {
        OccupiedEntry<K, V> occ_;
        VacantEntry<K, V> vac_;
    };
};

template <class K, class V>
class BTreeMap {
    static_assert(Ord<K>, "BTreeMap keys need a total order: a `<=>` giving strong or weak ordering");
    static_assert(!::std::is_reference_v<K> && !::std::is_reference_v<V>, "BTreeMap holds plain object types");
    using N = navigate::Nodes<K, V>;
    static constexpr bool nothrow_drop = detail::nothrow_drop<K> && detail::nothrow_drop<V>;

   public:
    using key_type = K;
    using mapped_type = V;

    /// The empty map; allocates nothing. Constant-initialisable.
    constexpr BTreeMap() : root_{nullptr, 0}, length_(0) {}
    static constexpr BTreeMap new_() { return BTreeMap(); }
    /// A map of the given pairs; a later pair replaces an earlier one with
    /// an equal key.
    static BTreeMap from(::std::initializer_list<KeyValue<K, V>> items) requires core::clone::Clone<K> &&
                                                                           core::clone::Clone<V> {
        BTreeMap m;
        for (const KeyValue<K, V>& kv : items) (void)m.insert(core::clone::clone(kv.key), core::clone::clone(kv.value));
        return m;
    }
    /// `BTreeMap<i32, Str> m{{1, "one"}, {2, "two"}}`: the same as from(...).
    BTreeMap(::std::initializer_list<KeyValue<K, V>> items) requires core::clone::Clone<K> && core::clone::Clone<V>
        : BTreeMap(from(items)) {}

    BTreeMap(const BTreeMap&) = delete;
    BTreeMap& operator=(const BTreeMap&) = delete;
    constexpr BTreeMap(BTreeMap&& o) noexcept : root_(o.root_), length_(o.length_) {
        o.root_ = {nullptr, 0};
        o.length_ = 0;
    }
    BTreeMap& operator=(BTreeMap&& o) noexcept(nothrow_drop) {
        if (this != &o) {
            BTreeMap old(static_cast<BTreeMap&&>(*this));
            root_ = o.root_;
            length_ = o.length_;
            o.root_ = {nullptr, 0};
            o.length_ = 0;
        }
        return *this;
    }
    /// Drops every entry in ascending order and frees every node.
    ~BTreeMap() noexcept(nothrow_drop) { navigate::Dying<K, V> d(root_, length_); }

    /// A copy of the same shape, every key and value cloned. A clone that
    /// panics drops what was copied so far.
    BTreeMap clone() const requires core::clone::Clone<K> && core::clone::Clone<V> {
        BTreeMap out;
        if (length_ == 0) return out;
        Subtree t = clone_subtree(root_.node, root_.height);
        out.root_ = t.root;
        out.length_ = t.length;
        t.root.node = nullptr;
        return out;
    }

    // ---- size ----------------------------------------------------------
    usize len() const { return length_; }
    bool is_empty() const { return length_ == 0; }

    // ---- lookup ----------------------------------------------------------
    /// The value for `key`, or None. Compares; never allocates.
    template <class Q>
        requires Lookup<Q, K>
    Option<const V&> get(const Q& key) const {
        if (!root_.node || !can_be_key<K>(key)) return None;
        auto r = search::search_tree<K, V>(root_.node, root_.height, length_, borrowed<K>(key));
        if (!r.found) return None;
        return Option<const V&>(N::val(r.handle));
    }
    template <class Q>
        requires Lookup<Q, K>
    Option<V&> get_mut(const Q& key) {
        if (!root_.node || !can_be_key<K>(key)) return None;
        auto r = search::search_tree<K, V>(root_.node, root_.height, length_, borrowed<K>(key));
        if (!r.found) return None;
        return Option<V&>(N::val(r.handle));
    }
    /// The stored key and its value for `key`, or None.
    template <class Q>
        requires Lookup<Q, K>
    Option<KeyValue<const K&, const V&>> get_key_value(const Q& key) const {
        if (!root_.node || !can_be_key<K>(key)) return None;
        auto r = search::search_tree<K, V>(root_.node, root_.height, length_, borrowed<K>(key));
        if (!r.found) return None;
        return detail::MakeRef<K, V>::make(r.handle);
    }
    template <class Q>
        requires Lookup<Q, K>
    bool contains_key(const Q& key) const {
        return get(key).is_some();
    }

    /// The entry with the smallest key, or None.
    Option<KeyValue<const K&, const V&>> first_key_value() const {
        if (length_ == 0) return None;
        return detail::MakeRef<K, V>::make(first_kv());
    }
    /// The entry with the largest key, or None.
    Option<KeyValue<const K&, const V&>> last_key_value() const {
        if (length_ == 0) return None;
        return detail::MakeRef<K, V>::make(last_kv());
    }
    Option<OccupiedEntry<K, V>> first_entry() {
        if (length_ == 0) return None;
        return OccupiedEntry<K, V>(this, first_kv());
    }
    Option<OccupiedEntry<K, V>> last_entry() {
        if (length_ == 0) return None;
        return OccupiedEntry<K, V>(this, last_kv());
    }

    // ---- changes -------------------------------------------------------
    /// Adds `key` with `value`. When the key is present, its value is
    /// replaced and the previous one returned; the stored key stays and the
    /// given one is dropped. Allocates when a node splits.
    Option<V> insert(K key, V value) {
        Entry<K, V> e = entry(static_cast<K&&>(key));
        if (e.occupied_) return e.occ_.insert(static_cast<V&&>(value));
        (void)static_cast<VacantEntry<K, V>&&>(e.vac_).insert(static_cast<V&&>(value));
        return None;
    }
    /// The entry of `key`: occupied when present, else vacant (holding the
    /// key). The key is dropped when present.
    Entry<K, V> entry(K key) {
        if (!root_.node) return VacantEntry<K, V>(this, Handle{nullptr, 0, 0}, static_cast<K&&>(key));
        auto r = search::search_tree<K, V>(root_.node, root_.height, length_, borrowed<K>(key));
        if (r.found) return OccupiedEntry<K, V>(this, r.handle);
        return VacantEntry<K, V>(this, r.handle, static_cast<K&&>(key));
    }
    /// Removes the entry of `key`, returning its value, or None.
    template <class Q>
        requires Lookup<Q, K>
    Option<V> remove(const Q& key) {
        if (!root_.node || !can_be_key<K>(key)) return None;
        auto r = search::search_tree<K, V>(root_.node, root_.height, length_, borrowed<K>(key));
        if (!r.found) return None;
        node::detail::Uninit<K> k;
        node::detail::Uninit<V> v;
        (void)remove_kv(r.handle, k, v);
        Option<V> out(static_cast<V&&>(v.value));
        detail::drop_pair(k.value, v.value);
        return out;
    }
    /// Removes the entry of `key`, returning the stored key and its value.
    template <class Q>
        requires Lookup<Q, K>
    Option<KeyValue<K, V>> remove_entry(const Q& key) {
        if (!root_.node || !can_be_key<K>(key)) return None;
        auto r = search::search_tree<K, V>(root_.node, root_.height, length_, borrowed<K>(key));
        if (!r.found) return None;
        return OccupiedEntry<K, V>(this, r.handle).remove_entry();
    }
    /// Removes and returns the entry with the smallest key, or None.
    Option<KeyValue<K, V>> pop_first() {
        if (length_ == 0) return None;
        return OccupiedEntry<K, V>(this, first_kv()).remove_entry();
    }
    /// Removes and returns the entry with the largest key, or None.
    Option<KeyValue<K, V>> pop_last() {
        if (length_ == 0) return None;
        return OccupiedEntry<K, V>(this, last_kv()).remove_entry();
    }
    /// Keeps only the entries for which `keep(key, value)` is true, visiting
    /// them in ascending order. A panic of `keep` leaves the entries not yet
    /// visited in the map.
    template <class F>
    void retain(F&& keep) {
        if (length_ == 0) return;
        Handle edge = N::first_leaf_edge(root_.node, root_.height);
        for (;;) {
            Option<Handle> kv = N::next_kv(edge);
            if (kv.is_none()) return;
            if (keep(static_cast<const K&>(N::key(*kv)), N::val(*kv))) {
                edge = N::next_leaf_edge(*kv);
                continue;
            }
            node::detail::Uninit<K> k;
            node::detail::Uninit<V> v;
            edge = remove_kv(*kv, k, v);
            detail::drop_pair(k.value, v.value);
        }
    }
    /// Drops every entry and frees every node; the map is then empty and
    /// holds no memory.
    void clear() { BTreeMap old(static_cast<BTreeMap&&>(*this)); }

    // ---- iteration ------------------------------------------------------
    Iter<K, V> iter() const { return Iter<K, V>(full_range(), length_); }
    IterMut<K, V> iter_mut() { return IterMut<K, V>(full_range(), length_); }
    Keys<K, V> keys() const { return Keys<K, V>(full_range(), length_); }
    Values<K, V> values() const { return Values<K, V>(full_range(), length_); }
    ValuesMut<K, V> values_mut() { return ValuesMut<K, V>(full_range(), length_); }
    /// Takes the entries out in order, leaving the map empty.
    IntoIter<K, V> into_iter() && {
        navigate::Dying<K, V> d(root_, length_);
        root_ = {nullptr, 0};
        length_ = 0;
        return IntoIter<K, V>(static_cast<navigate::Dying<K, V>&&>(d));
    }
    detail::Cursor<Iter<K, V>> begin() const { return detail::Cursor<Iter<K, V>>(iter()); }
    core::detail::NextEnd end() const { return {}; }

    /// The entries with keys in [lo, hi). Panics "range start is greater
    /// than range end in BTreeMap" when lo > hi. The bounds may be any
    /// lookup form of the keys (`m.range("a", "b")` on String keys), both
    /// the same once borrowed.
    template <class Q, class R>
        requires RangeBound<Q, K> && SameBoundAs<Q, R, K>
    Range<K, V> range(const Q& lo, const R& hi, const Location& loc = Location::caller()) const {
        return Range<K, V>(between<Q>(borrowed<K>(lo), true, borrowed<K>(hi), false, loc), 0);
    }
    /// The entries with keys in [lo, hi].
    template <class Q, class R>
        requires RangeBound<Q, K> && SameBoundAs<Q, R, K>
    Range<K, V> range_inclusive(const Q& lo, const R& hi, const Location& loc = Location::caller()) const {
        return Range<K, V>(between<Q>(borrowed<K>(lo), true, borrowed<K>(hi), true, loc), 0);
    }
    /// The entries with keys ≥ lo.
    template <class Q>
        requires RangeBound<Q, K>
    Range<K, V> range_from(const Q& lo) const {
        using B = Borrowed<K, Q>;
        const B& l = borrowed<K>(lo);
        return Range<K, V>(bounded(Bound<const B&>::Included(l), Bound<const B&>::Unbounded(), Location::caller()),
                           0);
    }
    /// The entries with keys < hi.
    template <class Q>
        requires RangeBound<Q, K>
    Range<K, V> range_to(const Q& hi) const {
        using B = Borrowed<K, Q>;
        const B& h = borrowed<K>(hi);
        return Range<K, V>(bounded(Bound<const B&>::Unbounded(), Bound<const B&>::Excluded(h), Location::caller()),
                           0);
    }
    /// The entries with keys ≤ hi.
    template <class Q>
        requires RangeBound<Q, K>
    Range<K, V> range_to_inclusive(const Q& hi) const {
        using B = Borrowed<K, Q>;
        const B& h = borrowed<K>(hi);
        return Range<K, V>(bounded(Bound<const B&>::Unbounded(), Bound<const B&>::Included(h), Location::caller()),
                           0);
    }
    /// The entries between two bounds (`Included(k)`, `Excluded(k)` or
    /// `Unbounded`). Panics when the start lies after the end, or "range
    /// start and end are equal and excluded in BTreeMap".
    template <class Q, class R>
        requires RangeBound<Q, K> && SameBoundAs<Q, R, K>
    Range<K, V> range(Bound<const Q&> lo, Bound<const R&> hi, const Location& loc = Location::caller()) const {
        return Range<K, V>(rebounded(lo, hi, loc), 0);
    }
    template <class Q>
        requires RangeBound<Q, K>
    Range<K, V> range(Bound<const Q&> lo, UnboundedT, const Location& loc = Location::caller()) const {
        return Range<K, V>(rebounded(lo, Bound<const Q&>::Unbounded(), loc), 0);
    }
    template <class Q>
        requires RangeBound<Q, K>
    Range<K, V> range(UnboundedT, Bound<const Q&> hi, const Location& loc = Location::caller()) const {
        return Range<K, V>(rebounded(Bound<const Q&>::Unbounded(), hi, loc), 0);
    }
    /// range() with mutable values.
    template <class Q, class R>
        requires RangeBound<Q, K> && SameBoundAs<Q, R, K>
    RangeMut<K, V> range_mut(Bound<const Q&> lo, Bound<const R&> hi, const Location& loc = Location::caller()) {
        return RangeMut<K, V>(rebounded(lo, hi, loc), 0);
    }
    template <class Q, class R>
        requires RangeBound<Q, K> && SameBoundAs<Q, R, K>
    RangeMut<K, V> range_mut(const Q& lo, const R& hi, const Location& loc = Location::caller()) {
        return RangeMut<K, V>(between<Q>(borrowed<K>(lo), true, borrowed<K>(hi), false, loc), 0);
    }

    // ---- comparison -------------------------------------------------------
    friend bool operator==(const BTreeMap& a, const BTreeMap& b) requires requires(const K& k, const V& v) {
        k == k;
        v == v;
    }
    {
        if (a.length_ != b.length_) return false;
        Iter<K, V> x = a.iter(), y = b.iter();
        for (;;) {
            auto p = x.next();
            if (p.is_none()) return true;
            auto q = y.next();
            if (!(p->key == q->key) || !(p->value == q->value)) return false;
        }
    }

    /// The root and height, for code that inspects the tree's shape.
    node::Root raw_root() const { return root_; }

   private:
    friend class OccupiedEntry<K, V>;
    friend class VacantEntry<K, V>;

    Handle first_kv() const {
        return N::next_kv(N::first_leaf_edge(root_.node, root_.height)).unwrap_unchecked();
    }
    Handle last_kv() const { return N::prev_kv(N::last_leaf_edge(root_.node, root_.height)).unwrap_unchecked(); }
    navigate::LeafRange<K, V> full_range() const {
        if (!root_.node) return {{nullptr, 0, 0}, {nullptr, 0, 0}};
        return {N::first_leaf_edge(root_.node, root_.height), N::last_leaf_edge(root_.node, root_.height)};
    }

    // The leaf edges between two borrowed keys, each bound included or
    // excluded.
    template <class Q>
    navigate::LeafRange<K, V> between(const Borrowed<K, Q>& lo, bool lo_included, const Borrowed<K, Q>& hi,
                                      bool hi_included, const Location& loc) const {
        using B = Bound<const Borrowed<K, Q>&>;
        return bounded(lo_included ? B::Included(lo) : B::Excluded(lo), hi_included ? B::Included(hi) : B::Excluded(hi),
                       loc);
    }

    // The leaf edges between two bounds given in lookup forms: each bound's
    // value borrowed (held here while the edges are found), then bounded().
    template <class Q, class R>
    navigate::LeafRange<K, V> rebounded(const Bound<const Q&>& lo, const Bound<const R&>& hi,
                                        const Location& loc) const {
        using HeldQ = decltype(borrowed<K>(::std::declval<const Q&>()));
        using HeldR = decltype(borrowed<K>(::std::declval<const R&>()));
        using B = Bound<const Borrowed<K, Q>&>;
        Option<HeldQ> l = lo.is_unbounded() ? Option<HeldQ>() : Option<HeldQ>(borrowed<K>(*lo.value()));
        Option<HeldR> h = hi.is_unbounded() ? Option<HeldR>() : Option<HeldR>(borrowed<K>(*hi.value()));
        B bl = lo.is_unbounded() ? B::Unbounded() : lo.is_included() ? B::Included(*l) : B::Excluded(*l);
        B bh = hi.is_unbounded() ? B::Unbounded() : hi.is_included() ? B::Included(*h) : B::Excluded(*h);
        return bounded(bl, bh, loc);
    }

    // The leaf edges of a range, after the checks on its bounds.
    template <class Q>
    navigate::LeafRange<K, V> bounded(const Bound<const Q&>& lo, const Bound<const Q&>& hi,
                                      const Location& loc) const {
        if (!lo.is_unbounded() && !hi.is_unbounded()) {
            auto c = *lo.value() <=> *hi.value();
            if (c > 0) detail::range_start_after_end(loc);
            if (c == 0 && lo.is_excluded() && hi.is_excluded()) detail::range_equal_and_excluded(loc);
        }
        if (!root_.node) return {{nullptr, 0, 0}, {nullptr, 0, 0}};
        Handle front = lo.is_unbounded()
                           ? N::first_leaf_edge(root_.node, root_.height)
                           : search::lower_edge<K, V>(root_.node, root_.height, *lo.value(), lo.is_excluded());
        Handle back = hi.is_unbounded()
                          ? N::last_leaf_edge(root_.node, root_.height)
                          : search::lower_edge<K, V>(root_.node, root_.height, *hi.value(), hi.is_included());
        return {front, back};
    }

    // Takes the entry at `kv` out into the slots (the map's length counts it
    // gone) and returns the leaf edge where it was.
    Handle remove_kv(Handle kv, node::detail::Uninit<K>& k, node::detail::Uninit<V>& v) {
        auto* leaf = N::leaf(kv.node);
        usize n = leaf->len;
        Handle edge;
        if (kv.height == 0 && (n > node::MIN_LEN || !leaf->parent)) {
            usize i = kv.idx;
            K* keys = leaf->keys();
            V* vals = leaf->vals();
            __builtin_memcpy(static_cast<void*>(&k.value), static_cast<const void*>(keys + i), sizeof(K));
            __builtin_memcpy(static_cast<void*>(&v.value), static_cast<const void*>(vals + i), sizeof(V));
            node::detail::move_bytes(reinterpret_cast<u8*>(keys + i), reinterpret_cast<u8*>(keys + i + 1),
                                     (n - i - 1) * sizeof(K));
            node::detail::move_bytes(reinterpret_cast<u8*>(vals + i), reinterpret_cast<u8*>(vals + i + 1),
                                     (n - i - 1) * sizeof(V));
            leaf->len = u16(n - 1);
            edge = {kv.node, 0, i};
        } else {
            edge = node::remove_kv_tracking(N::layout, root_, kv, &k.value, &v.value);
        }
        --length_;
        return edge;
    }

    // A detached tree under construction by clone(); dropped entries and
    // freed nodes when abandoned.
    struct Subtree {
        node::Root root;
        usize length;
        Subtree(u8* n, usize h, usize len) : root{n, h}, length(len) {}
        Subtree(Subtree&& o) noexcept : root(o.root), length(o.length) { o.root.node = nullptr; }
        Subtree(const Subtree&) = delete;
        ~Subtree() noexcept(nothrow_drop) {
            if (root.node) navigate::Dying<K, V> d(root, length);
        }
    };
    static Subtree clone_subtree(u8* src, usize height) {
        auto* s = N::leaf(src);
        usize n = s->len;
        if (height == 0) {
            Subtree out(node::new_leaf(N::layout), 0, 0);
            auto* d = N::leaf(out.root.node);
            for (usize i = 0; i < n; ++i) {
                ::new (static_cast<void*>(d->keys() + i)) K(core::clone::clone(s->keys()[i]));
                // A value whose clone panics leaves this key uncounted:
                // drop it here.
                struct KeyGuard {
                    K* k;
                    ~KeyGuard() noexcept(detail::nothrow_drop<K>) {
                        if (k) k->~K();
                    }
                } g{d->keys() + i};
                ::new (static_cast<void*>(d->vals() + i)) V(core::clone::clone(s->vals()[i]));
                g.k = nullptr;
                d->len = u16(i + 1);
                out.length = i + 1;
            }
            return out;
        }
        Subtree first = clone_subtree(N::edge(src, 0), height - 1);
        node::Root r{first.root.node, height - 1};
        node::push_internal_level(N::layout, r);
        first.root.node = nullptr;
        Subtree out(r.node, height, first.length);
        for (usize i = 0; i < n; ++i) {
            K k = core::clone::clone(s->keys()[i]);
            V v = core::clone::clone(s->vals()[i]);
            Subtree sub = clone_subtree(N::edge(src, i + 1), height - 1);
            node::detail::Uninit<K> ks;
            node::detail::Uninit<V> vs;
            ::new (static_cast<void*>(&ks.value)) K(static_cast<K&&>(k));
            ::new (static_cast<void*>(&vs.value)) V(static_cast<V&&>(v));
            node::push_with_edge(N::layout, out.root.node, height, &ks.value, &vs.value, sub.root.node, height - 1);
            out.length += 1 + sub.length;
            sub.root.node = nullptr;
        }
        return out;
    }

    node::Root root_;
    usize length_;
};

}  // namespace quor::alloc::collections::btree::map

namespace quor::core::fmt {
/// The entries in key order: "{1: "a", 2: "b"}".
template <class K, class V>
    requires HasDebug<K> && HasDebug<V>
struct Debug<::quor::alloc::collections::btree::map::BTreeMap<K, V>> {
    static Result fmt(const ::quor::alloc::collections::btree::map::BTreeMap<K, V>& m, Formatter& f) {
        auto b = f.debug_map();
        for (auto [k, v] : m) b.entry(k, v);
        return b.finish();
    }
};
}  // namespace quor::core::fmt

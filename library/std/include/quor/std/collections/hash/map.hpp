// HashMap<K, V, S>: an unordered map on the open-addressing table of raw.hpp.
//
//   HashMap<String, u64> m;            // keyed by a fresh RandomState
//   m.insert(String::from("a"), 1);
//   if (auto v = m.get("a")) ...;      // String keys are looked up by Str
//   m.entry(String::from("b")).or_insert(0) += 1;
//   for (auto [k, v] : m) ...;         // in no particular order
//
// Keys hash through `core::hash::Hash` (core/hash/hash.hpp) with hashers
// built by `S` (RandomState by default: SipHash-1-3 with random keys) and
// compare with `==`; a lookup by another type Q needs `Q == K` and the same
// hash for equal values. Entries move by copying their bytes when the table
// grows. A hash or equality that panics leaves the map as it was before
// the call; nothing leaks. Maps are move-only; clone() copies.
#pragma once

#include <initializer_list>
#include <type_traits>

#include <quor/alloc/collections/btree/map.hpp>
#include <quor/core/detail/borrowed.hpp>
#include <quor/core/detail/next_cursor.hpp>
#include <quor/core/hash/hash.hpp>
#include <quor/std/collections/hash/raw.hpp>
#include <quor/std/hash/random.hpp>

namespace quor::std::collections::hash::map {

using ::quor::alloc::collections::btree::map::KeyValue;
using ::quor::std::hash::random::RandomState;

namespace detail {

/// What a map stores: a key and its value, the value taking no room when
/// it is empty (HashSet's Unit).
template <class K, class V>
struct Bucket {
    K key;
    [[no_unique_address]] V value;
};

using core::detail::borrowed;
using core::detail::can_be_key;
using core::detail::Borrowed;

/// Q may look up K keys: comparable with ==.
template <class Q, class K>
concept Equivalent = requires(const Borrowed<K, Q>& q, const K& k) {
    { q == k } -> ::std::convertible_to<bool>;
};

/// Range-for over an iterator whose next() gives Option<T> or Option<T&>.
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

template <class K, class V, class Make>
class Iter {
    using B = Bucket<K, V>;

   public:
    Iter(const raw::RawTable<B>& t) : table_(&t), raw_(t.t) {}
    auto next() -> Option<decltype(Make::make(::std::declval<B&>()))> {
        usize i;
        if (!raw_.next(i)) return None;
        return Make::make(*table_->bucket(i));
    }
    usize len() const { return raw_.remaining; }
    Cursor<Iter> begin() const { return Cursor<Iter>(*this); }
    core::detail::NextEnd end() const { return {}; }

   private:
    const raw::RawTable<B>* table_;
    raw::RawIter raw_;
};

template <class K, class V>
struct MakeRef {
    static KeyValue<const K&, const V&> make(Bucket<K, V>& b) { return {b.key, b.value}; }
};
template <class K, class V>
struct MakeMut {
    static KeyValue<const K&, V&> make(Bucket<K, V>& b) { return {b.key, b.value}; }
};
template <class K, class V>
struct MakeKey {
    static const K& make(Bucket<K, V>& b) { return b.key; }
};
template <class K, class V>
struct MakeValue {
    static const V& make(Bucket<K, V>& b) { return b.value; }
};
template <class K, class V>
struct MakeValueMut {
    static V& make(Bucket<K, V>& b) { return b.value; }
};

}  // namespace detail

template <class K, class V>
using Iter = detail::Iter<K, V, detail::MakeRef<K, V>>;
template <class K, class V>
using IterMut = detail::Iter<K, V, detail::MakeMut<K, V>>;
template <class K, class V>
using Keys = detail::Iter<K, V, detail::MakeKey<K, V>>;
template <class K, class V>
using Values = detail::Iter<K, V, detail::MakeValue<K, V>>;
template <class K, class V>
using ValuesMut = detail::Iter<K, V, detail::MakeValueMut<K, V>>;

/// Takes every entry out of a map, which keeps its allocation. Entries not
/// taken are dropped with the Drain; the map is empty afterwards.
template <class K, class V>
class Drain {
    using B = detail::Bucket<K, V>;

   public:
    explicit Drain(raw::RawTable<B>& t) : table_(&t), raw_(t.t) {}
    Drain(Drain&& o) noexcept : table_(o.table_), raw_(o.raw_) { o.table_ = nullptr; }
    Drain(const Drain&) = delete;
    Drain& operator=(const Drain&) = delete;
    ~Drain() noexcept(raw::RawTable<B>::nothrow_drop) {
        if (!table_) return;
        typename raw::RawTable<B>::template Guard<false> g{table_, &raw_};
        usize i;
        while (raw_.next(i)) table_->bucket(i)->~B();
    }

    Option<KeyValue<K, V>> next() {
        usize i;
        if (!raw_.next(i)) return None;
        B* b = table_->bucket(i);
        struct Destroy {
            B* b;
            ~Destroy() { b->~B(); }
        } d{b};
        return KeyValue<K, V>{static_cast<K&&>(b->key), static_cast<V&&>(b->value)};
    }
    usize len() const { return raw_.remaining; }

    class Cursor {
       public:
        explicit Cursor(Drain* d) : d_(d), cur_(d->next()) {}
        KeyValue<K, V>& operator*() { return *cur_; }
        Cursor& operator++() {
            cur_ = d_->next();
            return *this;
        }
        bool operator==(core::detail::NextEnd) const { return cur_.is_none(); }

       private:
        Drain* d_;
        Option<KeyValue<K, V>> cur_;
    };
    Cursor begin() { return Cursor(this); }
    core::detail::NextEnd end() const { return {}; }

   private:
    raw::RawTable<B>* table_;
    raw::RawIter raw_;
};

template <class K, class V, class S>
class HashMap;

template <class K, class V, class S>
class OccupiedEntry {
   public:
    const K& key() const { return b().key; }
    const V& get() const { return b().value; }
    V& get_mut() { return b().value; }
    V& into_mut() && { return b().value; }
    /// Replaces the value; returns the old one.
    V insert(V value) {
        V old(static_cast<V&&>(b().value));
        b().value = static_cast<V&&>(value);
        return old;
    }
    KeyValue<K, V> remove_entry() && {
        auto x = map_->table_.take(index_);
        return {static_cast<K&&>(x.key), static_cast<V&&>(x.value)};
    }
    V remove() && { return static_cast<OccupiedEntry&&>(*this).remove_entry().value; }

   private:
    friend class HashMap<K, V, S>;
    OccupiedEntry(HashMap<K, V, S>* m, usize i) : map_(m), index_(i) {}
    detail::Bucket<K, V>& b() const { return *map_->table_.bucket(index_); }
    HashMap<K, V, S>* map_;
    usize index_;
};

template <class K, class V, class S>
class VacantEntry {
   public:
    VacantEntry(VacantEntry&&) noexcept = default;
    const K& key() const { return key_; }
    K into_key() && { return static_cast<K&&>(key_); }
    /// Inserts `value` under the entry's key; returns it. May grow the map.
    V& insert(V value) && {
        auto hasher = map_->rehasher();
        map_->table_.reserve(1, hasher);
        usize i = map_->table_.insert_no_grow(hash_, static_cast<K&&>(key_), static_cast<V&&>(value));
        return map_->table_.bucket(i)->value;
    }

   private:
    friend class HashMap<K, V, S>;
    VacantEntry(HashMap<K, V, S>* m, u64 h, K&& k) : map_(m), hash_(h), key_(static_cast<K&&>(k)) {}
    HashMap<K, V, S>* map_;
    u64 hash_;
    K key_;
};

/// A place in a map for one key, occupied or vacant.
template <class K, class V, class S>
class Entry {
   public:
    Entry(OccupiedEntry<K, V, S> o) : occupied_(true), occ_(o) {}
    Entry(VacantEntry<K, V, S>&& v) : occupied_(false), vac_(static_cast<VacantEntry<K, V, S>&&>(v)) {}
    Entry(Entry&& o) noexcept : occupied_(o.occupied_) {
        if (occupied_)
            ::new (&occ_) OccupiedEntry<K, V, S>(o.occ_);
        else
            ::new (&vac_) VacantEntry<K, V, S>(static_cast<VacantEntry<K, V, S>&&>(o.vac_));
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() {
        if (!occupied_) vac_.~VacantEntry<K, V, S>();
    }

    bool is_occupied() const { return occupied_; }
    bool is_vacant() const { return !occupied_; }
    const K& key() const { return occupied_ ? occ_.key() : vac_.key(); }

    /// The value, inserting `fallback` if the entry is vacant.
    V& or_insert(V fallback) && {
        if (occupied_) return static_cast<OccupiedEntry<K, V, S>&&>(occ_).into_mut();
        return static_cast<VacantEntry<K, V, S>&&>(vac_).insert(static_cast<V&&>(fallback));
    }
    /// The value, inserting `make()` if the entry is vacant (called only then).
    template <class F>
    V& or_insert_with(F&& make) && {
        if (occupied_) return static_cast<OccupiedEntry<K, V, S>&&>(occ_).into_mut();
        return static_cast<VacantEntry<K, V, S>&&>(vac_).insert(make());
    }
    template <class F>
    V& or_insert_with_key(F&& make) && {
        if (occupied_) return static_cast<OccupiedEntry<K, V, S>&&>(occ_).into_mut();
        V v = make(vac_.key());
        return static_cast<VacantEntry<K, V, S>&&>(vac_).insert(static_cast<V&&>(v));
    }
    V& or_default() && requires ::std::is_default_constructible_v<V> {
        return static_cast<Entry&&>(*this).or_insert_with([] { return V(); });
    }
    /// Calls `f(value)` if the entry is occupied; returns the entry.
    template <class F>
    Entry and_modify(F&& f) && {
        if (occupied_) f(occ_.get_mut());
        return static_cast<Entry&&>(*this);
    }

   private:
    bool occupied_;
    union {
        OccupiedEntry<K, V, S> occ_;
        VacantEntry<K, V, S> vac_;
    };
};

template <class K, class V, class S = RandomState>
class HashMap {
    static_assert(!::std::is_reference_v<K> && !::std::is_reference_v<V>, "HashMap holds plain object types");
    using B = detail::Bucket<K, V>;
    using Table = raw::RawTable<B>;

   public:
    /// An empty map with a fresh RandomState (or a default `S`); allocates nothing.
    HashMap() = default;
    static HashMap new_() { return HashMap(); }
    /// Room for `capacity` entries without growing.
    static HashMap with_capacity(usize capacity) { return with_capacity_and_hasher(capacity, S()); }
    static HashMap with_hasher(S hash_builder) { return HashMap(Table(), static_cast<S&&>(hash_builder)); }
    static HashMap with_capacity_and_hasher(usize capacity, S hash_builder) {
        return HashMap(Table(raw::with_capacity(Table::LAYOUT, capacity, false).unwrap()),
                       static_cast<S&&>(hash_builder));
    }
    /// The entries of a braced list; a later duplicate key replaces the value.
    HashMap(::std::initializer_list<KeyValue<K, V>> items) requires core::clone::Clone<K> && core::clone::Clone<V>
    {
        reserve(items.size());
        for (const auto& kv : items) (void)insert(core::clone::clone(kv.key), core::clone::clone(kv.value));
    }
    static HashMap from(::std::initializer_list<KeyValue<K, V>> items) requires core::clone::Clone<K> &&
        core::clone::Clone<V>
    {
        return HashMap(items);
    }

    HashMap(HashMap&&) noexcept = default;
    HashMap& operator=(HashMap&&) noexcept(Table::nothrow_drop) = default;
    HashMap(const HashMap&) = delete;
    HashMap& operator=(const HashMap&) = delete;

    /// A copy with the same hasher builder and entries.
    HashMap clone() const requires core::clone::Clone<K> && core::clone::Clone<V> && core::clone::Clone<S>
    {
        HashMap out(Table(raw::clone_ctrl(table_.t, Table::LAYOUT)), core::clone::clone(hash_builder_));
        // Until every bucket is copied, a panicking clone drops the copies
        // made so far and frees the table.
        struct Guard {
            Table* t;
            raw::RawIter done;  // the buckets already cloned, from the start
            usize count;
            ~Guard() {
                if (count == usize(-1)) return;
                usize i;
                while (count-- > 0 && done.next(i)) t->bucket(i)->~B();
                raw::free_buckets(t->t, Table::LAYOUT);
            }
        } g{&out.table_, raw::RawIter(table_.t), 0};
        raw::RawIter it(table_.t);
        usize i;
        while (it.next(i)) {
            const B& src = *table_.bucket(i);
            ::new (static_cast<void*>(out.table_.bucket(i))) B{core::clone::clone(src.key), core::clone::clone(src.value)};
            ++g.count;
        }
        out.table_.t.items = table_.t.items;
        g.count = usize(-1);
        return out;
    }

    // ---- size ----------------------------------------------------------
    usize len() const { return table_.t.items; }
    bool is_empty() const { return table_.t.items == 0; }
    /// Entries the map holds without growing.
    usize capacity() const { return table_.t.capacity(); }
    const S& hasher() const { return hash_builder_; }

    /// Room for `additional` more entries; "capacity overflow" panics or the
    /// allocation-failure handler when that cannot be had.
    void reserve(usize additional) {
        auto h = rehasher();
        table_.reserve(additional, h);
    }
    /// reserve() that reports failure instead; the map is unchanged then.
    [[nodiscard]] Result<Unit, ::quor::alloc::collections::TryReserveError> try_reserve(usize additional) {
        auto h = rehasher();
        return table_.try_reserve(additional, h);
    }
    /// Gives back memory beyond what the entries need.
    void shrink_to_fit() { shrink_to(0); }
    void shrink_to(usize min_capacity) {
        auto h = rehasher();
        table_.shrink_to(min_capacity, h);
    }

    // ---- lookup ----------------------------------------------------------
    /// The value for `key`, or None. Never allocates.
    template <class Q>
        requires detail::Equivalent<Q, K>
    Option<const V&> get(const Q& key) const {
        usize i;
        if (!find(key, i)) return None;
        return Option<const V&>(table_.bucket(i)->value);
    }
    template <class Q>
        requires detail::Equivalent<Q, K>
    Option<V&> get_mut(const Q& key) {
        usize i;
        if (!find(key, i)) return None;
        return Option<V&>(table_.bucket(i)->value);
    }
    template <class Q>
        requires detail::Equivalent<Q, K>
    Option<KeyValue<const K&, const V&>> get_key_value(const Q& key) const {
        usize i;
        if (!find(key, i)) return None;
        const B& b = *table_.bucket(i);
        return KeyValue<const K&, const V&>{b.key, b.value};
    }
    template <class Q>
        requires detail::Equivalent<Q, K>
    bool contains_key(const Q& key) const {
        usize i;
        return find(key, i);
    }

    // ---- changes ---------------------------------------------------------
    /// Inserts or replaces; returns the value that was there. The stored key
    /// stays when the value is replaced.
    Option<V> insert(K key, V value) {
        u64 h = make_hash(key);
        usize i;
        if (table_.find(h, key_eq(key), i)) {
            V& slot = table_.bucket(i)->value;
            Option<V> old(static_cast<V&&>(slot));
            slot = static_cast<V&&>(value);
            return old;
        }
        auto hasher = rehasher();
        table_.reserve(1, hasher);
        table_.insert_no_grow(h, static_cast<K&&>(key), static_cast<V&&>(value));
        return None;
    }
    /// The entry for `key`, to inspect or fill in place.
    Entry<K, V, S> entry(K key) {
        u64 h = make_hash(key);
        usize i;
        if (table_.find(h, key_eq(key), i)) return Entry<K, V, S>(OccupiedEntry<K, V, S>(this, i));
        return Entry<K, V, S>(VacantEntry<K, V, S>(this, h, static_cast<K&&>(key)));
    }
    /// Removes `key`; returns its value, or None.
    template <class Q>
        requires detail::Equivalent<Q, K>
    Option<V> remove(const Q& key) {
        usize i;
        if (!find(key, i)) return None;
        return Option<V>(static_cast<B&&>(table_.take(i)).value);
    }
    template <class Q>
        requires detail::Equivalent<Q, K>
    Option<KeyValue<K, V>> remove_entry(const Q& key) {
        usize i;
        if (!find(key, i)) return None;
        B b = table_.take(i);
        return KeyValue<K, V>{static_cast<K&&>(b.key), static_cast<V&&>(b.value)};
    }
    /// Keeps the entries for which `keep(key, value)` is true. A panic in
    /// `keep` leaves the entries visited so far decided, the rest kept.
    template <class F>
    void retain(F&& keep) {
        raw::RawIter it(table_.t);
        usize i;
        while (it.next(i)) {
            B& b = *table_.bucket(i);
            if (!keep(static_cast<const K&>(b.key), b.value)) table_.erase_drop(i);
        }
    }
    /// Drops every entry, keeping the memory.
    void clear() { table_.clear(); }
    /// Takes every entry out (see Drain).
    Drain<K, V> drain() { return Drain<K, V>(table_); }
    /// Inserts every entry of `items` (KeyValue values or anything with
    /// `key` and `value` members, or with `first` and `second`).
    template <class I>
    void extend(I&& items) {
        if constexpr (requires { items.len(); })
            reserve(is_empty() ? items.len() : (items.len() + 1) / 2);
        for (auto&& kv : items) {
            if constexpr (requires { kv.key; })
                (void)insert(static_cast<K>(static_cast<decltype(kv)&&>(kv).key),
                             static_cast<V>(static_cast<decltype(kv)&&>(kv).value));
            else
                (void)insert(static_cast<K>(static_cast<decltype(kv)&&>(kv).first),
                             static_cast<V>(static_cast<decltype(kv)&&>(kv).second));
        }
    }

    // ---- iteration (in bucket order, which says nothing) ------------------
    map::Iter<K, V> iter() const { return map::Iter<K, V>(table_); }
    map::IterMut<K, V> iter_mut() { return map::IterMut<K, V>(table_); }
    map::Keys<K, V> keys() const { return map::Keys<K, V>(table_); }
    map::Values<K, V> values() const { return map::Values<K, V>(table_); }
    map::ValuesMut<K, V> values_mut() { return map::ValuesMut<K, V>(table_); }
    detail::Cursor<map::Iter<K, V>> begin() const { return iter().begin(); }
    core::detail::NextEnd end() const { return {}; }

    /// Equal when both hold the same keys with equal values.
    friend bool operator==(const HashMap& a, const HashMap& b) requires requires(const K& k, const V& v) {
        k == k;
        v == v;
    }
    {
        if (a.len() != b.len()) return false;
        for (auto [k, v] : a) {
            auto w = b.get(k);
            if (w.is_none() || !(*w == v)) return false;
        }
        return true;
    }

    /// The table itself, for code that inspects its shape.
    const raw::RawTableInner& raw_table() const { return table_.t; }

   private:
    friend class OccupiedEntry<K, V, S>;
    friend class VacantEntry<K, V, S>;

    HashMap(Table t, S s) : table_(static_cast<Table&&>(t)), hash_builder_(static_cast<S&&>(s)) {}

    template <class Q>
    u64 make_hash(const Q& q) const {
        auto h = hash_builder_.build_hasher();
        core::hash::hash(q, h);
        return h.finish();
    }
    template <class Q>
    static auto key_eq(const Q& q) {
        return [&q](const B& b) -> bool { return q == b.key; };
    }
    template <class Q>
    bool find(const Q& key, usize& i) const {
        if (!detail::can_be_key<K>(key)) return false;
        const auto& q = detail::borrowed<K>(key);
        return table_.find(make_hash(q), key_eq(q), i);
    }
    struct Rehasher {
        const S* s;
        u64 operator()(const B& b) const {
            auto h = s->build_hasher();
            core::hash::hash(b.key, h);
            return h.finish();
        }
    };
    Rehasher rehasher() const { return Rehasher{&hash_builder_}; }

    Table table_;
    [[no_unique_address]] S hash_builder_;
};

}  // namespace quor::std::collections::hash::map

namespace quor::std::collections::hash_map {
using hash::map::Drain;
using hash::map::Entry;
using hash::map::HashMap;
using hash::map::Iter;
using hash::map::IterMut;
using hash::map::Keys;
using hash::map::OccupiedEntry;
using hash::map::VacantEntry;
using hash::map::Values;
using hash::map::ValuesMut;
}  // namespace quor::std::collections::hash_map

namespace quor::std::collections {
using hash::map::HashMap;
}  // namespace quor::std::collections

namespace quor::core::fmt {
/// "{k: v, ...}" in iteration order.
template <class K, class V, class S>
    requires HasDebug<K> && HasDebug<V>
struct Debug<::quor::std::collections::hash::map::HashMap<K, V, S>> {
    static Result fmt(const ::quor::std::collections::hash::map::HashMap<K, V, S>& m, Formatter& f) {
        auto b = f.debug_map();
        for (auto [k, v] : m) b.entry(k, v);
        return b.finish();
    }
};
}  // namespace quor::core::fmt

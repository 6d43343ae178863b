// HashSet<T, S>: a set of distinct values on HashMap's table.
//
//   HashSet<String> seen;
//   if (seen.insert(String::from(word))) ...;   // true when it was new
//   seen.contains("x");                          // looked up by Str
//
// The elements are the table's keys with no value beside them (a HashSet
// of u64 stores 8 bytes per bucket). Hashing, lookups by another type and
// panic behaviour are HashMap's.
#pragma once

#include <quor/std/collections/hash/map.hpp>

namespace quor::std::collections::hash::set {

using ::quor::std::hash::random::RandomState;

template <class T, class S = RandomState>
class HashSet {
    using Map = map::HashMap<T, Unit, S>;

    template <class Make>
    using IterOf = map::detail::Iter<T, Unit, Make>;

   public:
    using Iter = map::Keys<T, Unit>;

    HashSet() = default;
    static HashSet new_() { return HashSet(); }
    static HashSet with_capacity(usize capacity) { return HashSet(Map::with_capacity(capacity)); }
    static HashSet with_hasher(S s) { return HashSet(Map::with_hasher(static_cast<S&&>(s))); }
    static HashSet with_capacity_and_hasher(usize capacity, S s) {
        return HashSet(Map::with_capacity_and_hasher(capacity, static_cast<S&&>(s)));
    }
    HashSet(::std::initializer_list<T> items) requires core::clone::Clone<T>
    {
        reserve(items.size());
        for (const T& v : items) (void)insert(core::clone::clone(v));
    }
    static HashSet from(::std::initializer_list<T> items) requires core::clone::Clone<T> { return HashSet(items); }
    HashSet(HashSet&&) noexcept = default;
    HashSet& operator=(HashSet&&) = default;
    HashSet clone() const requires core::clone::Clone<T> && core::clone::Clone<S> { return HashSet(map_.clone()); }

    usize len() const { return map_.len(); }
    bool is_empty() const { return map_.is_empty(); }
    usize capacity() const { return map_.capacity(); }
    const S& hasher() const { return map_.hasher(); }
    void reserve(usize additional) { map_.reserve(additional); }
    [[nodiscard]] Result<Unit, ::quor::alloc::collections::TryReserveError> try_reserve(usize additional) {
        return map_.try_reserve(additional);
    }
    void shrink_to_fit() { map_.shrink_to_fit(); }
    void shrink_to(usize min_capacity) { map_.shrink_to(min_capacity); }

    /// Adds `value`; false (and `value` dropped) when an equal one is there.
    bool insert(T value) {
        auto e = map_.entry(static_cast<T&&>(value));
        if (e.is_occupied()) return false;
        static_cast<decltype(e)&&>(e).or_insert(Unit());
        return true;
    }
    /// Adds `value`, returning the equal element it replaced.
    Option<T> replace(T value) {
        auto old = map_.remove_entry(value);
        (void)map_.insert(static_cast<T&&>(value), Unit());
        if (old.is_none()) return None;
        return Option<T>(static_cast<T&&>(old->key));
    }
    template <class Q>
        requires map::detail::Equivalent<Q, T>
    bool contains(const Q& value) const {
        return map_.contains_key(value);
    }
    /// The stored element equal to `value`, or None.
    template <class Q>
        requires map::detail::Equivalent<Q, T>
    Option<const T&> get(const Q& value) const {
        auto kv = map_.get_key_value(value);
        if (kv.is_none()) return None;
        return Option<const T&>(kv->key);
    }
    /// Removes `value`; true when it was there.
    template <class Q>
        requires map::detail::Equivalent<Q, T>
    bool remove(const Q& value) {
        return map_.remove(value).is_some();
    }
    /// Removes and returns the element equal to `value`.
    template <class Q>
        requires map::detail::Equivalent<Q, T>
    Option<T> take(const Q& value) {
        auto kv = map_.remove_entry(value);
        if (kv.is_none()) return None;
        return Option<T>(static_cast<T&&>(kv->key));
    }
    /// Keeps the elements for which `keep(value)` is true.
    template <class F>
    void retain(F&& keep) {
        map_.retain([&](const T& v, Unit&) { return keep(v); });
    }
    void clear() { map_.clear(); }

    /// Takes every element out; the set keeps its memory.
    class Drain {
       public:
        explicit Drain(map::Drain<T, Unit>&& d) : d_(static_cast<map::Drain<T, Unit>&&>(d)) {}
        Option<T> next() {
            auto kv = d_.next();
            if (kv.is_none()) return None;
            return Option<T>(static_cast<T&&>(kv->key));
        }
        usize len() const { return d_.len(); }
        class Cursor {
           public:
            explicit Cursor(Drain* d) : d_(d), cur_(d->next()) {}
            T& operator*() { return *cur_; }
            Cursor& operator++() {
                cur_ = d_->next();
                return *this;
            }
            bool operator==(core::detail::NextEnd) const { return cur_.is_none(); }

           private:
            Drain* d_;
            Option<T> cur_;
        };
        Cursor begin() { return Cursor(this); }
        core::detail::NextEnd end() const { return {}; }

       private:
        map::Drain<T, Unit> d_;
    };
    Drain drain() { return Drain(map_.drain()); }

    /// Adds every element of `items`.
    template <class I>
    void extend(I&& items) {
        if constexpr (requires { items.len(); }) reserve(is_empty() ? items.len() : (items.len() + 1) / 2);
        for (auto&& v : items) (void)insert(static_cast<T>(static_cast<decltype(v)&&>(v)));
    }

    Iter iter() const { return map_.keys(); }
    map::detail::Cursor<Iter> begin() const { return iter().begin(); }
    core::detail::NextEnd end() const { return {}; }

    /// True when every element of this set is in `other`.
    bool is_subset(const HashSet& other) const {
        if (len() > other.len()) return false;
        for (const T& v : *this)
            if (!other.contains(v)) return false;
        return true;
    }
    bool is_superset(const HashSet& other) const { return other.is_subset(*this); }
    /// True when no element is in both.
    bool is_disjoint(const HashSet& other) const {
        const HashSet& small = len() <= other.len() ? *this : other;
        const HashSet& big = len() <= other.len() ? other : *this;
        for (const T& v : small)
            if (big.contains(v)) return false;
        return true;
    }

    friend bool operator==(const HashSet& a, const HashSet& b) requires requires(const T& v) { v == v; }
    {
        return a.len() == b.len() && a.is_subset(b);
    }

   private:
    explicit HashSet(Map m) : map_(static_cast<Map&&>(m)) {}
    Map map_;
};

}  // namespace quor::std::collections::hash::set

namespace quor::std::collections::hash_set {
using hash::set::HashSet;
}  // namespace quor::std::collections::hash_set

namespace quor::std::collections {
using hash::set::HashSet;
}  // namespace quor::std::collections

namespace quor::core::fmt {
/// "{a, b, ...}" in iteration order.
template <class T, class S>
    requires HasDebug<T>
struct Debug<::quor::std::collections::hash::set::HashSet<T, S>> {
    static Result fmt(const ::quor::std::collections::hash::set::HashSet<T, S>& s, Formatter& f) {
        auto b = f.debug_set();
        for (const T& v : s) b.entry(v);
        return b.finish();
    }
};
}  // namespace quor::core::fmt

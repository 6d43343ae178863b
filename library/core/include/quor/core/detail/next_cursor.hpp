// Range-for over the library's iterators, which step with `next()`.
#pragma once

#include <quor/core/option.hpp>

namespace quor::core::detail {

/// The end of a NextCursor range.
struct NextEnd {};

/// A C++ input iterator over a copy of an iterator `I` whose `next()`
/// returns Option<T>: it holds the item that the last `next()` produced
/// and meets NextEnd once that was None.
template <class I>
class NextCursor {
   public:
    using Item = typename decltype(::std::declval<I&>().next())::value_type;

    constexpr explicit NextCursor(const I& it) : iter_(it), cur_(iter_.next()) {}

    constexpr const Item& operator*() const { return *cur_; }
    constexpr const Item* operator->() const { return &*cur_; }
    constexpr NextCursor& operator++() {
        cur_ = iter_.next();
        return *this;
    }
    constexpr bool operator==(NextEnd) const { return cur_.is_none(); }

   private:
    I iter_;
    Option<Item> cur_;
};

/// A double-ended iterator walked from its back: `next()` is the
/// underlying `next_back()`, and the reverse again gives the original.
template <class I>
class Rev {
   public:
    constexpr explicit Rev(const I& it) : iter_(it) {}
    constexpr auto next() { return iter_.next_back(); }
    constexpr auto next_back() { return iter_.next(); }
    constexpr I rev() const { return iter_; }
    constexpr NextCursor<Rev> begin() const { return NextCursor<Rev>(*this); }
    constexpr NextEnd end() const { return {}; }

   private:
    I iter_;
};

}  // namespace quor::core::detail

// LazyLock<T, F>: a value made by `F` on first access, from any thread.
//
//   constinit quor::std::sync::LazyLock<Table> TABLE([] { return build_table(); });
//   TABLE->lookup(k);
//
// An initializer that panics poisons the LazyLock: every later access
// panics with "Lazy instance has previously been poisoned".
#pragma once

#include <quor/core/option.hpp>
#include <quor/core/panicking.hpp>
#include <quor/std/sync/once_lock.hpp>

namespace quor::std::sync {

/// Panics with "Lazy instance has previously been poisoned".
[[noreturn]] QUOR_API QUOR_COLD void lazy_poisoned(const Location& loc = Location::caller());

template <class T, class F = T (*)()>
class LazyLock {
   public:
    constexpr explicit LazyLock(F f) : init_(static_cast<F&&>(f)) {}
    static constexpr LazyLock new_(F f) { return LazyLock(static_cast<F&&>(f)); }
    LazyLock(const LazyLock&) = delete;
    LazyLock& operator=(const LazyLock&) = delete;

    /// The value, running the initializer if no call has yet.
    static T& force(LazyLock& self) { return self.get(); }
    T& operator*() { return get(); }
    T* operator->() { return &get(); }

   private:
    [[gnu::always_inline]] T& get() {
        return cell_.get_or_init([this] {
            // Taken out before it runs: a panic in it leaves nothing to retry.
            Option<F> f = init_.take();
            if (f.is_none()) lazy_poisoned();
            return (*f)();
        });
    }

    OnceLock<T> cell_;
    Option<F> init_;
};

}  // namespace quor::std::sync

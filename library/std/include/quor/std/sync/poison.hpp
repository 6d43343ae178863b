// Lock poisoning: a lock whose guard was released by a panicking thread is
// marked, and later lockers learn it through the result types below (and
// may still take the data out of the error and carry on).
//
//   auto g = m.lock().unwrap_or_else([](auto e) { return static_cast<decltype(e)&&>(e).into_inner(); });
#pragma once

#include <quor/core/fmt.hpp>
#include <quor/core/option.hpp>
#include <quor/core/result.hpp>
#include <quor/std/panicking.hpp>

namespace quor::std::sync::poison {

/// Whether the thread was already panicking when a guard was taken.
struct Guard {
    bool panicking;
};

/// The poison mark of one lock; all-zero when clean.
class Flag {
   public:
    constexpr Flag() = default;
    Flag(const Flag&) = delete;
    Flag& operator=(const Flag&) = delete;

    /// Records the thread's panicking state for done().
    Guard guard() const { return Guard{panicking::panicking()}; }
    /// Called when a guard is released: a thread that began panicking while
    /// holding it poisons the lock. A guard taken during a panic never does.
    void done(const Guard& g) {
        if (!g.panicking && panicking::panicking()) __atomic_store_n(&failed, true, __ATOMIC_RELAXED);
    }
    bool get() const { return __atomic_load_n(&failed, __ATOMIC_RELAXED); }
    void clear() { __atomic_store_n(&failed, false, __ATOMIC_RELAXED); }

    bool failed = false;
};

/// The text of a poisoned lock.
inline constexpr Str POISONED_TEXT = "poisoned lock: another task failed inside";
/// The text of a try_lock that would block.
inline constexpr Str WOULD_BLOCK_TEXT = "try_lock failed because the operation would block";

/// A lock was poisoned; holds what the operation would have returned.
template <class T>
class PoisonError {
   public:
    explicit PoisonError(T value) : value_(static_cast<T&&>(value)) {}
    static PoisonError new_(T value) { return PoisonError(static_cast<T&&>(value)); }
    T into_inner() && { return static_cast<T&&>(value_); }
    const T& get_ref() const { return value_; }
    T& get_mut() { return value_; }
    Str description() const { return POISONED_TEXT; }

   private:
    T value_;
};

/// A try_lock failed: the lock is poisoned (holding the guard) or held.
template <class T>
class TryLockError {
   public:
    static TryLockError Poisoned(PoisonError<T> e) { return TryLockError(Option<PoisonError<T>>(static_cast<PoisonError<T>&&>(e))); }
    static TryLockError WouldBlock() { return TryLockError(Option<PoisonError<T>>()); }

    bool is_poisoned() const { return poisoned_.is_some(); }
    bool is_would_block() const { return poisoned_.is_none(); }
    /// The poison error of a Poisoned value; None for WouldBlock.
    Option<PoisonError<T>> into_poisoned() && { return static_cast<Option<PoisonError<T>>&&>(poisoned_); }
    Str description() const { return is_poisoned() ? POISONED_TEXT : WOULD_BLOCK_TEXT; }

   private:
    explicit TryLockError(Option<PoisonError<T>> p) : poisoned_(static_cast<Option<PoisonError<T>>&&>(p)) {}
    Option<PoisonError<T>> poisoned_;
};

template <class G>
using LockResult = Result<G, PoisonError<G>>;
template <class G>
using TryLockResult = Result<G, TryLockError<G>>;

/// Transforms the value inside either side of a LockResult.
template <class G, class F>
auto map_result(LockResult<G> result, F&& f) -> LockResult<::std::invoke_result_t<F, G&&>> {
    using U = ::std::invoke_result_t<F, G&&>;
    if (result.is_ok()) return Ok(f(static_cast<LockResult<G>&&>(result).unwrap_unchecked()));
    return Err(PoisonError<U>(f(static_cast<LockResult<G>&&>(result).unwrap_err_unchecked().into_inner())));
}

}  // namespace quor::std::sync::poison

namespace quor::std::sync {
using poison::LockResult;
using poison::PoisonError;
using poison::TryLockError;
using poison::TryLockResult;
}  // namespace quor::std::sync

namespace quor::core::fmt {
template <class T>
struct Debug<std::sync::poison::PoisonError<T>> {
    static Result fmt(const std::sync::poison::PoisonError<T>&, Formatter& f) {
        return f.debug_struct("PoisonError").finish_non_exhaustive();
    }
};
template <class T>
struct Display<std::sync::poison::PoisonError<T>> {
    static Result fmt(const std::sync::poison::PoisonError<T>&, Formatter& f) {
        return f.write_str(std::sync::poison::POISONED_TEXT);
    }
};
template <class T>
struct Debug<std::sync::poison::TryLockError<T>> {
    static Result fmt(const std::sync::poison::TryLockError<T>& e, Formatter& f) {
        return f.write_str(e.is_poisoned() ? Str("Poisoned(..)") : Str("WouldBlock"));
    }
};
template <class T>
struct Display<std::sync::poison::TryLockError<T>> {
    static Result fmt(const std::sync::poison::TryLockError<T>& e, Formatter& f) { return f.write_str(e.description()); }
};
}  // namespace quor::core::fmt

namespace quor::std::sync::detail {
/// Shown in place of a value whose lock is held elsewhere.
struct LockedPlaceholder {};
}  // namespace quor::std::sync::detail

namespace quor::core::fmt {
template <>
struct Debug<std::sync::detail::LockedPlaceholder> {
    static Result fmt(const std::sync::detail::LockedPlaceholder&, Formatter& f) { return f.write_str("<locked>"); }
};
}  // namespace quor::core::fmt

namespace quor::std::sync::detail {
/// The Debug form of a lock, `name { data: .., poisoned: .., .. }`, from a
/// try-lock `attempt`: the data of a poisoned lock is shown too, and
/// "<locked>" while another thread holds it.
template <class TryResult>
core::fmt::Result debug_lock(core::fmt::Formatter& f, Str name, TryResult attempt, bool poisoned) {
    auto d = f.debug_struct(name);
    if (attempt.is_ok()) {
        d.field("data", *attempt.value());
    } else if (attempt.error().is_poisoned()) {
        auto e = static_cast<TryResult&&>(attempt).unwrap_err_unchecked();
        auto guard = static_cast<decltype(e)&&>(e).into_poisoned();
        d.field("data", *guard->get_ref());
    } else {
        d.field("data", LockedPlaceholder{});
    }
    d.field("poisoned", poisoned);
    return d.finish_non_exhaustive();
}
}  // namespace quor::std::sync::detail

// Mutex<T>: a value that one thread at a time reaches through a guard.
//
//   constinit quor::std::sync::Mutex<u64> COUNTER(0);
//   { auto g = COUNTER.lock().unwrap(); *g += 1; }   // unlocked at scope end
//
// Constant-initialised (usable as a constinit static), never allocates,
// needs no destruction. A guard dropped while its thread unwinds from a
// panic poisons the mutex: lock() then returns the guard inside a
// PoisonError until clear_poison().
#pragma once

#include <quor/std/sync/poison.hpp>
#include <quor/std/sys/unix/locks/futex_mutex.hpp>

namespace quor::std::sync {

template <class T>
class Mutex;
template <class T>
class MutexGuard;

template <class T>
sys::unix::locks::futex_mutex::Mutex& guard_lock(const MutexGuard<T>& g);
template <class T>
poison::Flag& guard_poison(const MutexGuard<T>& g);

/// Exclusive access to a Mutex's value; unlocks when destroyed. Move-only;
/// a moved-from guard holds nothing, and `*g`, `g->` or waiting on it
/// panics "called `*` on a moved-from MutexGuard" (at the caller's line for
/// `*`) instead of reaching the value without the lock.
template <class T>
class [[nodiscard]] MutexGuard {
   public:
    MutexGuard(MutexGuard&& o) noexcept : lock_(o.lock_), poison_(o.poison_) { o.lock_ = nullptr; }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;
    /// Releases the held lock (if any) and takes over o's.
    MutexGuard& operator=(MutexGuard&& o) noexcept {
        if (this != &o) {
            release();
            lock_ = o.lock_;
            poison_ = o.poison_;
            o.lock_ = nullptr;
        }
        return *this;
    }
    ~MutexGuard() { release(); }

    friend T& operator*(core::detail::DerefAt<MutexGuard> d) {
        return d.o->value("called `*` on a moved-from MutexGuard", d.loc);
    }
    friend T& operator*(core::detail::DerefConstAt<MutexGuard> d) {
        return d.o->value("called `*` on a moved-from MutexGuard", d.loc);
    }
    T* operator->() const { return &value("called `->` on a moved-from MutexGuard", Location::caller()); }

   private:
    friend class Mutex<T>;
    const Mutex<T>& held(core::panicking::StaticStr message, const Location& loc) const {
        if (lock_ == nullptr) [[unlikely]]
            core::detail::access_failed(message, loc);
        return *lock_;
    }
    T& value(core::panicking::StaticStr message, const Location& loc) const { return held(message, loc).data_; }
    friend sys::unix::locks::futex_mutex::Mutex& guard_lock<T>(const MutexGuard<T>& g);
    friend poison::Flag& guard_poison<T>(const MutexGuard<T>& g);
    MutexGuard(const Mutex<T>* lock, poison::Guard p) : lock_(lock), poison_(p) {}
    void release() {
        if (lock_ != nullptr) {
            lock_->poison_.done(poison_);
            lock_->inner_.unlock();
            lock_ = nullptr;
        }
    }

    const Mutex<T>* lock_;
    poison::Guard poison_;
};

/// The inner mutex and poison flag of a guard, for Condvar.
template <class T>
sys::unix::locks::futex_mutex::Mutex& guard_lock(const MutexGuard<T>& g) {
    return g.held("called `Condvar::wait()` with a moved-from MutexGuard", Location::caller()).inner_;
}
template <class T>
poison::Flag& guard_poison(const MutexGuard<T>& g) {
    return g.held("called `Condvar::wait()` with a moved-from MutexGuard", Location::caller()).poison_;
}

template <class T>
class Mutex {
   public:
    constexpr explicit Mutex(T value) : data_(static_cast<T&&>(value)) {}
    constexpr Mutex() requires ::std::is_default_constructible_v<T> : data_() {}
    static constexpr Mutex new_(T value) { return Mutex(static_cast<T&&>(value)); }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    /// Blocks until the lock is free, then returns the guard (inside a
    /// PoisonError when the mutex is poisoned).
    LockResult<MutexGuard<T>> lock() const {
        inner_.lock();
        return guard();
    }
    /// The guard if the lock is free now; WouldBlock when it is held,
    /// Poisoned (holding the guard) when poisoned. Never blocks.
    TryLockResult<MutexGuard<T>> try_lock() const {
        if (!inner_.try_lock()) return Err(TryLockError<MutexGuard<T>>::WouldBlock());
        LockResult<MutexGuard<T>> r = guard();
        if (r.is_ok()) return Ok(static_cast<LockResult<MutexGuard<T>>&&>(r).unwrap_unchecked());
        return Err(TryLockError<MutexGuard<T>>::Poisoned(static_cast<LockResult<MutexGuard<T>>&&>(r).unwrap_err_unchecked()));
    }
    bool is_poisoned() const { return poison_.get(); }
    void clear_poison() { poison_.clear(); }
    /// The value, inside a PoisonError when poisoned.
    LockResult<T> into_inner() && {
        if (poison_.get()) return Err(PoisonError<T>(static_cast<T&&>(data_)));
        return Ok(static_cast<T&&>(data_));
    }
    /// The value without locking (the caller holds the only reference).
    LockResult<T*> get_mut() {
        if (poison_.get()) return Err(PoisonError<T*>(&data_));
        return Ok(&data_);
    }

   private:
    friend class MutexGuard<T>;
    friend sys::unix::locks::futex_mutex::Mutex& guard_lock<T>(const MutexGuard<T>& g);
    friend poison::Flag& guard_poison<T>(const MutexGuard<T>& g);

    LockResult<MutexGuard<T>> guard() const {
        MutexGuard<T> g(this, poison_.guard());
        if (poison_.get()) return Err(PoisonError<MutexGuard<T>>(static_cast<MutexGuard<T>&&>(g)));
        return Ok(static_cast<MutexGuard<T>&&>(g));
    }

    // Locking is allowed through a shared reference (an Arc<Mutex<T>> hands
    // out only those); the lock word, the flag and the value it guards change
    // under it.
    mutable sys::unix::locks::futex_mutex::Mutex inner_;
    mutable poison::Flag poison_;
    mutable T data_;
};

}  // namespace quor::std::sync

namespace quor::core::fmt {
template <class T>
struct Debug<std::sync::MutexGuard<T>> {
    static Result fmt(const std::sync::MutexGuard<T>& g, Formatter& f) { return Debug<T>::fmt(*g, f); }
};
/// "Mutex { data: 5, poisoned: false, .. }", taken with try_lock.
template <class T>
struct Debug<std::sync::Mutex<T>> {
    static Result fmt(const std::sync::Mutex<T>& m, Formatter& f) {
        return std::sync::detail::debug_lock(f, "Mutex", m.try_lock(), m.is_poisoned());
    }
};
}  // namespace quor::core::fmt

// RwLock<T>: many readers or one writer. Writers have priority: once a
// writer waits, new readers wait behind it.
//
//   constinit quor::std::sync::RwLock<Config> CONFIG;
//   { auto r = CONFIG.read().unwrap(); use(*r); }
//   { auto w = CONFIG.write().unwrap(); w->level = 3; }
//
// Constant-initialised, never allocates. Only a write guard released by a
// panicking thread poisons the lock; a read guard never does.
#pragma once

#include <quor/std/sync/mutex.hpp>
#include <quor/std/sync/poison.hpp>
#include <quor/std/sys/unix/locks/futex_rwlock.hpp>

namespace quor::std::sync {

template <class T>
class RwLock;

/// Shared access to an RwLock's value; releases the read lock when destroyed.
/// A moved-from guard holds nothing: `*g` and `g->` on it panic "called `*`
/// on a moved-from RwLockReadGuard" rather than read without the lock.
template <class T>
class [[nodiscard]] RwLockReadGuard {
   public:
    RwLockReadGuard(RwLockReadGuard&& o) noexcept : data_(o.data_), inner_(o.inner_) { o.inner_ = nullptr; }
    RwLockReadGuard(const RwLockReadGuard&) = delete;
    RwLockReadGuard& operator=(const RwLockReadGuard&) = delete;
    RwLockReadGuard& operator=(RwLockReadGuard&&) = delete;
    ~RwLockReadGuard() {
        if (inner_ != nullptr) inner_->read_unlock();
    }
    friend const T& operator*(core::detail::DerefAt<RwLockReadGuard> d) {
        return *d.o->held("called `*` on a moved-from RwLockReadGuard", d.loc);
    }
    friend const T& operator*(core::detail::DerefConstAt<RwLockReadGuard> d) {
        return *d.o->held("called `*` on a moved-from RwLockReadGuard", d.loc);
    }
    const T* operator->() const { return held("called `->` on a moved-from RwLockReadGuard", Location::caller()); }

   private:
    friend class RwLock<T>;
    RwLockReadGuard(const T* data, sys::unix::locks::futex_rwlock::RwLock* inner) : data_(data), inner_(inner) {}
    const T* held(core::panicking::StaticStr message, const Location& loc) const {
        if (inner_ == nullptr) [[unlikely]]
            core::detail::access_failed(message, loc);
        return data_;
    }
    const T* data_;
    sys::unix::locks::futex_rwlock::RwLock* inner_;
};

/// Exclusive access to an RwLock's value; releases the write lock when
/// destroyed, poisoning the lock if the thread began panicking meanwhile.
/// A moved-from guard holds nothing: `*g` and `g->` on it panic.
template <class T>
class [[nodiscard]] RwLockWriteGuard {
   public:
    RwLockWriteGuard(RwLockWriteGuard&& o) noexcept : lock_(o.lock_), poison_(o.poison_) { o.lock_ = nullptr; }
    RwLockWriteGuard(const RwLockWriteGuard&) = delete;
    RwLockWriteGuard& operator=(const RwLockWriteGuard&) = delete;
    RwLockWriteGuard& operator=(RwLockWriteGuard&&) = delete;
    ~RwLockWriteGuard() {
        if (lock_ != nullptr) {
            lock_->poison_.done(poison_);
            lock_->inner_.write_unlock();
        }
    }
    friend T& operator*(core::detail::DerefAt<RwLockWriteGuard> d) {
        return d.o->value("called `*` on a moved-from RwLockWriteGuard", d.loc);
    }
    friend T& operator*(core::detail::DerefConstAt<RwLockWriteGuard> d) {
        return d.o->value("called `*` on a moved-from RwLockWriteGuard", d.loc);
    }
    T* operator->() const { return &value("called `->` on a moved-from RwLockWriteGuard", Location::caller()); }

   private:
    friend class RwLock<T>;
    RwLockWriteGuard(const RwLock<T>* lock, poison::Guard p) : lock_(lock), poison_(p) {}
    const RwLock<T>& held(core::panicking::StaticStr message, const Location& loc) const {
        if (lock_ == nullptr) [[unlikely]]
            core::detail::access_failed(message, loc);
        return *lock_;
    }
    T& value(core::panicking::StaticStr message, const Location& loc) const { return held(message, loc).data_; }
    const RwLock<T>* lock_;
    poison::Guard poison_;
};

template <class T>
class RwLock {
    using ReadResult = LockResult<RwLockReadGuard<T>>;
    using WriteResult = LockResult<RwLockWriteGuard<T>>;

   public:
    constexpr explicit RwLock(T value) : data_(static_cast<T&&>(value)) {}
    constexpr RwLock() requires ::std::is_default_constructible_v<T> : data_() {}
    static constexpr RwLock new_(T value) { return RwLock(static_cast<T&&>(value)); }
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    /// Blocks until no writer holds or waits for the lock. Panics with "too
    /// many active read locks on RwLock" at 0x3FFFFFFE concurrent readers.
    ReadResult read() const {
        inner_.read();
        return read_guard();
    }
    TryLockResult<RwLockReadGuard<T>> try_read() const {
        if (!inner_.try_read()) return Err(TryLockError<RwLockReadGuard<T>>::WouldBlock());
        return to_try(read_guard());
    }
    WriteResult write() const {
        inner_.write();
        return write_guard();
    }
    TryLockResult<RwLockWriteGuard<T>> try_write() const {
        if (!inner_.try_write()) return Err(TryLockError<RwLockWriteGuard<T>>::WouldBlock());
        return to_try(write_guard());
    }
    bool is_poisoned() const { return poison_.get(); }
    void clear_poison() { poison_.clear(); }
    LockResult<T> into_inner() && {
        if (poison_.get()) return Err(PoisonError<T>(static_cast<T&&>(data_)));
        return Ok(static_cast<T&&>(data_));
    }
    LockResult<T*> get_mut() {
        if (poison_.get()) return Err(PoisonError<T*>(&data_));
        return Ok(&data_);
    }

   private:
    friend class RwLockWriteGuard<T>;

    ReadResult read_guard() const {
        RwLockReadGuard<T> g(&data_, &inner_);
        if (poison_.get()) return Err(PoisonError<RwLockReadGuard<T>>(static_cast<RwLockReadGuard<T>&&>(g)));
        return Ok(static_cast<RwLockReadGuard<T>&&>(g));
    }
    WriteResult write_guard() const {
        RwLockWriteGuard<T> g(this, poison_.guard());
        if (poison_.get()) return Err(PoisonError<RwLockWriteGuard<T>>(static_cast<RwLockWriteGuard<T>&&>(g)));
        return Ok(static_cast<RwLockWriteGuard<T>&&>(g));
    }
    template <class G>
    static TryLockResult<G> to_try(LockResult<G> r) {
        if (r.is_ok()) return Ok(static_cast<LockResult<G>&&>(r).unwrap_unchecked());
        return Err(TryLockError<G>::Poisoned(static_cast<LockResult<G>&&>(r).unwrap_err_unchecked()));
    }

    // Locked through shared references, as Mutex is.
    mutable sys::unix::locks::futex_rwlock::RwLock inner_;
    mutable poison::Flag poison_;
    mutable T data_;
};

}  // namespace quor::std::sync

namespace quor::core::fmt {
template <class T>
struct Debug<std::sync::RwLockReadGuard<T>> {
    static Result fmt(const std::sync::RwLockReadGuard<T>& g, Formatter& f) { return Debug<T>::fmt(*g, f); }
};
template <class T>
struct Debug<std::sync::RwLockWriteGuard<T>> {
    static Result fmt(const std::sync::RwLockWriteGuard<T>& g, Formatter& f) { return Debug<T>::fmt(*g, f); }
};
/// "RwLock { data: 5, poisoned: false, .. }", taken with try_read.
template <class T>
struct Debug<std::sync::RwLock<T>> {
    static Result fmt(const std::sync::RwLock<T>& l, Formatter& f) {
        return std::sync::detail::debug_lock(f, "RwLock", l.try_read(), l.is_poisoned());
    }
};
}  // namespace quor::core::fmt

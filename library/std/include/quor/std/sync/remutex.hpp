// ReentrantMutex<T>: a mutex that the owning thread may lock again; the
// lock is released when the outermost guard goes. Guards give shared
// access only: put an interior-mutable cell inside for changes. Used by
// the standard streams. Constant-initialised, never allocates, never
// poisons.
#pragma once

#include <quor/core/option.hpp>
#include <quor/std/sys/unix/locks/futex_mutex.hpp>

namespace quor::std::sync::remutex {

/// A non-zero word distinct for every live thread: the address of a
/// per-thread byte without a destructor, so it stays valid while the
/// thread's other thread-local values are destroyed.
QUOR_API usize current_thread_unique_ptr();
/// Panics with "lock count overflow in reentrant mutex".
[[noreturn]] QUOR_API QUOR_COLD void lock_count_overflow();

template <class T>
class ReentrantMutex;

/// Shared access to a ReentrantMutex's value; unlocks (one level) when
/// destroyed. A moved-from guard holds nothing: `*g` and `g->` on it panic.
template <class T>
class [[nodiscard]] ReentrantMutexGuard {
   public:
    ReentrantMutexGuard(ReentrantMutexGuard&& o) noexcept : lock_(o.lock_) { o.lock_ = nullptr; }
    ReentrantMutexGuard(const ReentrantMutexGuard&) = delete;
    ReentrantMutexGuard& operator=(const ReentrantMutexGuard&) = delete;
    ReentrantMutexGuard& operator=(ReentrantMutexGuard&&) = delete;
    ~ReentrantMutexGuard() {
        if (lock_ != nullptr) lock_->unlock();
    }
    friend const T& operator*(core::detail::DerefAt<ReentrantMutexGuard> d) {
        return d.o->value("called `*` on a moved-from ReentrantMutexGuard", d.loc);
    }
    friend const T& operator*(core::detail::DerefConstAt<ReentrantMutexGuard> d) {
        return d.o->value("called `*` on a moved-from ReentrantMutexGuard", d.loc);
    }
    const T* operator->() const {
        return &value("called `->` on a moved-from ReentrantMutexGuard", Location::caller());
    }

   private:
    friend class ReentrantMutex<T>;
    explicit ReentrantMutexGuard(ReentrantMutex<T>* lock) : lock_(lock) {}
    const ReentrantMutex<T>& held(core::panicking::StaticStr message, const Location& loc) const {
        if (lock_ == nullptr) [[unlikely]]
            core::detail::access_failed(message, loc);
        return *lock_;
    }
    const T& value(core::panicking::StaticStr message, const Location& loc) const { return held(message, loc).data_; }
    ReentrantMutex<T>* lock_;
};

template <class T>
class ReentrantMutex {
   public:
    constexpr explicit ReentrantMutex(T value) : data_(static_cast<T&&>(value)) {}
    constexpr ReentrantMutex() requires ::std::is_default_constructible_v<T> : data_() {}
    static constexpr ReentrantMutex new_(T value) { return ReentrantMutex(static_cast<T&&>(value)); }
    ReentrantMutex(const ReentrantMutex&) = delete;
    ReentrantMutex& operator=(const ReentrantMutex&) = delete;

    /// Locks (or nests, when this thread already owns it). Never fails.
    ReentrantMutexGuard<T> lock() {
        usize self = current_thread_unique_ptr();
        // Only this thread can have stored `self`, so a relaxed load that
        // sees it is exact; any other value means another owner or none.
        if (__atomic_load_n(&owner_, __ATOMIC_RELAXED) == self) {
            increment_lock_count();
        } else {
            mutex_.lock();
            __atomic_store_n(&owner_, self, __ATOMIC_RELAXED);
            lock_count_ = 1;
        }
        return ReentrantMutexGuard<T>(this);
    }
    /// As lock, but None instead of blocking when another thread owns it.
    Option<ReentrantMutexGuard<T>> try_lock() {
        usize self = current_thread_unique_ptr();
        if (__atomic_load_n(&owner_, __ATOMIC_RELAXED) == self) {
            increment_lock_count();
        } else if (mutex_.try_lock()) {
            __atomic_store_n(&owner_, self, __ATOMIC_RELAXED);
            lock_count_ = 1;
        } else {
            return {};
        }
        return Option<ReentrantMutexGuard<T>>(ReentrantMutexGuard<T>(this));
    }

   private:
    friend class ReentrantMutexGuard<T>;
    void increment_lock_count() {
        if (__builtin_add_overflow(lock_count_, u32(1), &lock_count_)) [[unlikely]]
            lock_count_overflow();
    }
    void unlock() {
        if (--lock_count_ == 0) {
            __atomic_store_n(&owner_, usize(0), __ATOMIC_RELAXED);
            mutex_.unlock();
        }
    }

    sys::unix::locks::futex_mutex::Mutex mutex_;
    usize owner_ = 0;
    u32 lock_count_ = 0;
    T data_;
};

}  // namespace quor::std::sync::remutex

namespace quor::std::sync {
using remutex::ReentrantMutex;
using remutex::ReentrantMutexGuard;
}  // namespace quor::std::sync

// OnceLock<T>: a cell written at most once, read without locking after.
//
//   constinit quor::std::sync::OnceLock<Config> CONFIG;
//   const Config& c = CONFIG.get_or_init([] { return load_config(); });
//
// The value is present exactly when the inner Once is complete. An
// initializer that panics or fails leaves the cell empty for a later call
// (in this or another thread) to fill. Constant-initialised, no
// allocation of its own; the value is destroyed with the cell.
#pragma once

#include <new>
#include <type_traits>

#include <quor/core/option.hpp>
#include <quor/core/result.hpp>
#include <quor/std/sync/once.hpp>

namespace quor::std::sync {

template <class T>
class OnceLock {
   public:
    constexpr OnceLock() : empty_() {}
    static constexpr OnceLock new_() { return OnceLock(); }
    OnceLock(const OnceLock&) = delete;
    OnceLock& operator=(const OnceLock&) = delete;
    ~OnceLock() {
        if (once_.is_completed()) value_.~T();
    }

    /// The value, or None while the cell is empty (or being filled).
    Option<T&> get() {
        if (once_.is_completed()) [[likely]]
            return Option<T&>(value_);
        return {};
    }
    Option<const T&> get() const {
        if (once_.is_completed()) [[likely]]
            return Option<const T&>(value_);
        return {};
    }
    /// The value through exclusive access (no synchronisation needed).
    Option<T&> get_mut() { return get(); }

    /// Stores `value` if the cell is empty; otherwise hands it back as the
    /// error, unused.
    Result<Unit, T> set(T value) {
        bool stored = false;
        (void)get_or_init([&] {
            stored = true;
            return static_cast<T&&>(value);
        });
        if (stored) return Ok(Unit{});
        return Err(static_cast<T&&>(value));
    }

    /// The value, running f() to make it when the cell is empty. f runs at
    /// most once at a time; other callers wait for it.
    template <class F>
    [[gnu::always_inline]] T& get_or_init(F&& f) {
        if (once_.is_completed()) [[likely]]
            return value_;
        initialize_infallible(f);
        return value_;
    }

    /// As get_or_init with an initializer returning Result<T, E>: its error
    /// is returned and the cell stays empty, so a later call tries again.
    template <class F>
    auto get_or_try_init(F&& f) -> Result<T*, typename ::std::invoke_result_t<F&>::error_type> {
        using E = typename ::std::invoke_result_t<F&>::error_type;
        if (once_.is_completed()) return Ok(&value_);
        Option<E> error;
        once_.call_once_force([&](const OnceState& state) {
            auto r = f();
            if (r.is_ok()) {
                ::new (static_cast<void*>(&value_)) T(static_cast<decltype(r)&&>(r).unwrap_unchecked());
            } else {
                error = Option<E>(static_cast<decltype(r)&&>(r).unwrap_err_unchecked());
                state.poison();
            }
        });
        if (error.is_some()) return Err(static_cast<Option<E>&&>(error).unwrap_unchecked());
        return Ok(&value_);
    }

    /// The value, if any; consumes the cell.
    Option<T> into_inner() && { return take(); }
    /// Moves the value out and leaves the cell empty and reusable.
    Option<T> take() {
        if (!once_.is_completed()) return {};
        Option<T> out(static_cast<T&&>(value_));
        value_.~T();
        __atomic_store_n(&once_.inner_.state, sys_common::once::futex::INCOMPLETE, __ATOMIC_RELAXED);
        return out;
    }

   private:
    template <class F>
    QUOR_COLD void initialize_infallible(F& f) {
        once_.call_once_force([&](const OnceState&) { ::new (static_cast<void*>(&value_)) T(f()); });
    }

    Once once_;
    union {
        u8 empty_;  // the active member while empty, so the cell can be constinit
        T value_;
    };
};

}  // namespace quor::std::sync

namespace quor::core::fmt {
/// "Once(Uninit)" while empty, else "Once(value)".
template <class T>
struct Debug<std::sync::OnceLock<T>> {
    static Result fmt(const std::sync::OnceLock<T>& c, Formatter& f) {
        Option<const T&> v = c.get();
        if (v.is_none()) return f.write_str("Once(Uninit)");
        return f.debug_tuple("Once").field(*v).finish();
    }
};
}  // namespace quor::core::fmt

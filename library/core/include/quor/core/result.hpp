// Result<T, E>: a value or an error.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include <quor/core/fmt/argument.hpp>
#include <quor/core/option.hpp>
#include <quor/core/panicking.hpp>
#include <quor/core/str.hpp>

namespace quor::core::result {

/// The messages of unwrap and unwrap_err.
QUOR_API const Str& unwrap_message();
QUOR_API const Str& unwrap_err_message();

}  // namespace quor::core::result

namespace quor::core::detail {
/// unwrap() and its friends on a named Result copy the value (or the
/// error) out; a move-only one must be moved out instead.
template <class T>
constexpr bool result_copyable() {
    static_assert(::std::is_copy_constructible_v<T>,
                  "this Result's value cannot be copied: write std::move(r).unwrap() to move it out");
    return ::std::is_copy_constructible_v<T>;
}
}  // namespace quor::core::detail

namespace quor::core::result {

template <class T>
struct OkValue {
    T value;
};
template <class E>
struct ErrValue {
    E error;
};

/// The outcome of a fallible operation: the value (Ok) or the error (Err).
/// Build one with `Ok(v)` and `Err(e)`; trivially copyable when T and E are.
template <class T, class E>
class [[nodiscard]] Result {
   public:
    using value_type = T;
    using error_type = E;

    template <class U>
    constexpr Result(OkValue<U>&& v) : ok_(static_cast<U&&>(v.value)), is_ok_(true) {}
    template <class U>
    constexpr Result(ErrValue<U>&& e) : err_(static_cast<U&&>(e.error)), is_ok_(false) {}

    constexpr Result(const Result&) requires(::std::is_trivially_copy_constructible_v<T> &&
                                             ::std::is_trivially_copy_constructible_v<E>) = default;
    constexpr Result(const Result& o) requires(!(::std::is_trivially_copy_constructible_v<T> &&
                                                 ::std::is_trivially_copy_constructible_v<E>) &&
                                               ::std::is_copy_constructible_v<T> && ::std::is_copy_constructible_v<E>)
        : is_ok_(o.is_ok_) {
        if (is_ok_)
            ::new (&ok_) T(o.ok_);
        else
            ::new (&err_) E(o.err_);
    }
    constexpr Result(Result&&) requires(::std::is_trivially_move_constructible_v<T> &&
                                        ::std::is_trivially_move_constructible_v<E>) = default;
    constexpr Result(Result&& o) noexcept requires(!(::std::is_trivially_move_constructible_v<T> &&
                                                     ::std::is_trivially_move_constructible_v<E>))
        : is_ok_(o.is_ok_) {
        if (is_ok_)
            ::new (&ok_) T(static_cast<T&&>(o.ok_));
        else
            ::new (&err_) E(static_cast<E&&>(o.err_));
    }
    constexpr Result& operator=(const Result&) requires(::std::is_trivially_copy_assignable_v<T> &&
                                                        ::std::is_trivially_copy_assignable_v<E>) = default;
    constexpr Result& operator=(Result&&) requires(::std::is_trivially_move_assignable_v<T> &&
                                                   ::std::is_trivially_move_assignable_v<E>) = default;
    constexpr Result& operator=(Result&& o) noexcept requires(!(::std::is_trivially_move_assignable_v<T> &&
                                                                ::std::is_trivially_move_assignable_v<E>)) {
        if (this != &o) {
            destroy();
            is_ok_ = o.is_ok_;
            if (is_ok_)
                ::new (&ok_) T(static_cast<T&&>(o.ok_));
            else
                ::new (&err_) E(static_cast<E&&>(o.err_));
        }
        return *this;
    }
    constexpr ~Result() requires(::std::is_trivially_destructible_v<T> && ::std::is_trivially_destructible_v<E>) =
        default;
    constexpr ~Result() requires(!(::std::is_trivially_destructible_v<T> && ::std::is_trivially_destructible_v<E>)) {
        destroy();
    }

    constexpr bool is_ok() const { return is_ok_; }
    constexpr bool is_err() const { return !is_ok_; }

    /// The value; panics "called `Result::unwrap()` on an `Err` value: {error:?}".
    constexpr T unwrap(const Location& loc = Location::caller()) && {
        if (!is_ok_) [[unlikely]]
            fail(unwrap_message(), loc);
        return static_cast<T&&>(ok_);
    }
    /// The value; panics "{message}: {error:?}".
    constexpr T expect(const Str& message, const Location& loc = Location::caller()) && {
        if (!is_ok_) [[unlikely]]
            fail(message, loc);
        return static_cast<T&&>(ok_);
    }
    /// unwrap and expect on a named Result: a copy of the value. A
    /// move-only value is a compile-time error that says to move it out.
    constexpr T unwrap(const Location& loc = Location::caller()) const& {
        if constexpr (core::detail::result_copyable<T>()) {
            if (!is_ok_) [[unlikely]]
                fail(unwrap_message(), loc);
            return ok_;
        } else {
            return core::detail::rejected_copy<T>();
        }
    }
    constexpr T expect(const Str& message, const Location& loc = Location::caller()) const& {
        if constexpr (core::detail::result_copyable<T>()) {
            if (!is_ok_) [[unlikely]]
                fail(message, loc);
            return ok_;
        } else {
            return core::detail::rejected_copy<T>();
        }
    }
    /// The error; panics "called `Result::unwrap_err()` on an `Ok` value: {value:?}".
    constexpr E unwrap_err(const Location& loc = Location::caller()) && {
        if (is_ok_) [[unlikely]]
            unwrap_failed(unwrap_err_message(), fmt::ArgumentV1::debug(ok_), loc);
        return static_cast<E&&>(err_);
    }
    constexpr E expect_err(const Str& message, const Location& loc = Location::caller()) && {
        if (is_ok_) [[unlikely]]
            unwrap_failed(message, fmt::ArgumentV1::debug(ok_), loc);
        return static_cast<E&&>(err_);
    }
    constexpr E unwrap_err(const Location& loc = Location::caller()) const& {
        if constexpr (core::detail::result_copyable<E>()) {
            if (is_ok_) [[unlikely]]
                unwrap_failed(unwrap_err_message(), fmt::ArgumentV1::debug(ok_), loc);
            return err_;
        } else {
            return core::detail::rejected_copy<E>();
        }
    }
    constexpr E expect_err(const Str& message, const Location& loc = Location::caller()) const& {
        if constexpr (core::detail::result_copyable<E>()) {
            if (is_ok_) [[unlikely]]
                unwrap_failed(message, fmt::ArgumentV1::debug(ok_), loc);
            return err_;
        } else {
            return core::detail::rejected_copy<E>();
        }
    }
    constexpr T unwrap_unchecked() && { return static_cast<T&&>(ok_); }
    constexpr E unwrap_err_unchecked() && { return static_cast<E&&>(err_); }
    constexpr T unwrap_or(T fallback) && { return is_ok_ ? static_cast<T&&>(ok_) : static_cast<T&&>(fallback); }
    template <class F>
    constexpr T unwrap_or_else(F&& f) && {
        return is_ok_ ? static_cast<T&&>(ok_) : static_cast<T>(f(static_cast<E&&>(err_)));
    }
    constexpr T unwrap_or_default() && { return is_ok_ ? static_cast<T&&>(ok_) : T(); }
    constexpr T unwrap_or(T fallback) const& {
        if constexpr (core::detail::result_copyable<T>())
            return is_ok_ ? ok_ : static_cast<T&&>(fallback);
        else
            return core::detail::rejected_copy<T>();
    }
    template <class F>
    constexpr T unwrap_or_else(F&& f) const& {
        if constexpr (core::detail::result_copyable<T>())
            return is_ok_ ? ok_ : static_cast<T>(f(err_));
        else
            return core::detail::rejected_copy<T>();
    }
    constexpr T unwrap_or_default() const& {
        if constexpr (core::detail::result_copyable<T>())
            return is_ok_ ? ok_ : T();
        else
            return core::detail::rejected_copy<T>();
    }

    /// Borrowed access to the value: panics "called `Result::value()` on
    /// an `Err` value: {error:?}" at the caller's line on Err. `*r` is the
    /// same; `r->` names this header's line, as C++ gives `operator->` no
    /// parameter for the caller's location.
    constexpr const T& value(const Location& loc = Location::caller()) const& {
        if (!is_ok_) [[unlikely]]
            fail_access(value_message, loc);
        return ok_;
    }
    constexpr T& value(const Location& loc = Location::caller()) & {
        if (!is_ok_) [[unlikely]]
            fail_access(value_message, loc);
        return ok_;
    }
    friend constexpr T& operator*(core::detail::DerefAt<Result> d) { return d.o->value(d.loc); }
    friend constexpr const T& operator*(core::detail::DerefConstAt<Result> d) { return d.o->value(d.loc); }
    constexpr const T* operator->() const { return &value(); }
    constexpr T* operator->() { return &value(); }
    /// Borrowed access to the error: panics "called `Result::error()` on an
    /// `Ok` value: {value:?}" at the caller's line on Ok.
    constexpr const E& error(const Location& loc = Location::caller()) const& {
        if (is_ok_) [[unlikely]]
            fail_error_access(loc);
        return err_;
    }
    constexpr E& error(const Location& loc = Location::caller()) & {
        if (is_ok_) [[unlikely]]
            fail_error_access(loc);
        return err_;
    }

    constexpr Option<T> ok() && {
        if (is_ok_) return Option<T>(static_cast<T&&>(ok_));
        return {};
    }
    constexpr Option<E> err() && {
        if (!is_ok_) return Option<E>(static_cast<E&&>(err_));
        return {};
    }
    /// ok() and err() on a named Result: a copy of the value or the error.
    constexpr Option<T> ok() const& {
        if constexpr (core::detail::result_copyable<T>()) {
            if (is_ok_) return Option<T>(ok_);
            return {};
        } else {
            return core::detail::rejected_copy<Option<T>>();
        }
    }
    constexpr Option<E> err() const& {
        if constexpr (core::detail::result_copyable<E>()) {
            if (!is_ok_) return Option<E>(err_);
            return {};
        } else {
            return core::detail::rejected_copy<Option<E>>();
        }
    }
    template <class F>
    constexpr auto map(F&& f) && -> Result<::std::invoke_result_t<F, T&&>, E> {
        if (is_ok_) return OkValue<::std::invoke_result_t<F, T&&>>{f(static_cast<T&&>(ok_))};
        return ErrValue<E>{static_cast<E&&>(err_)};
    }
    template <class F>
    constexpr auto map_err(F&& f) && -> Result<T, ::std::invoke_result_t<F, E&&>> {
        if (is_ok_) return OkValue<T>{static_cast<T&&>(ok_)};
        return ErrValue<::std::invoke_result_t<F, E&&>>{f(static_cast<E&&>(err_))};
    }
    template <class F>
    constexpr auto and_then(F&& f) && -> ::std::invoke_result_t<F, T&&> {
        if (is_ok_) return f(static_cast<T&&>(ok_));
        return ErrValue<E>{static_cast<E&&>(err_)};
    }

    friend constexpr bool operator==(const Result& a, const Result& b) {
        if (a.is_ok_ != b.is_ok_) return false;
        return a.is_ok_ ? bool(a.ok_ == b.ok_) : bool(a.err_ == b.err_);
    }

   private:
    static constexpr Str value_message = "called `Result::value()` on an `Err` value";

    [[noreturn]] void fail(const Str& message, const Location& loc) const {
        unwrap_failed(message, fmt::ArgumentV1::debug(err_), loc);
    }
    // Borrowing needs no Debug form: without one the message stands alone.
    [[noreturn]] void fail_access(const Str& message, const Location& loc) const {
        if constexpr (requires(const E& e, fmt::Formatter& f) { fmt::Debug<E>::fmt(e, f); })
            fail(message, loc);
        else
            panicking::panic(message, loc);
    }
    [[noreturn]] void fail_error_access(const Location& loc) const {
        static constexpr Str message = "called `Result::error()` on an `Ok` value";
        if constexpr (requires(const T& v, fmt::Formatter& f) { fmt::Debug<T>::fmt(v, f); })
            unwrap_failed(message, fmt::ArgumentV1::debug(ok_), loc);
        else
            panicking::panic(message, loc);
    }
    constexpr void destroy() {
        if (is_ok_)
            ok_.~T();
        else
            err_.~E();
    }

    union {
        T ok_;
        E err_;
    };
    bool is_ok_;
};

}  // namespace quor::core::result

namespace quor {
using core::result::Result;
/// Wraps a value as a successful Result of any error type.
template <class T>
constexpr core::result::OkValue<::std::decay_t<T>> Ok(T&& v) {
    return {static_cast<T&&>(v)};
}
constexpr core::result::OkValue<Unit> Ok() { return {Unit{}}; }
/// Wraps an error as a failed Result of any value type.
template <class E>
constexpr core::result::ErrValue<::std::decay_t<E>> Err(E&& e) {
    return {static_cast<E&&>(e)};
}
}  // namespace quor

namespace quor::core::option {
template <class T>
template <class E>
constexpr auto Option<T>::ok_or(E err) && {
    if (has_) return Result<T, E>(::quor::Ok(take_value()));
    return Result<T, E>(::quor::Err(static_cast<E&&>(err)));
}
template <class T>
template <class F>
constexpr auto Option<T>::ok_or_else(F&& f) && {
    using E = ::std::invoke_result_t<F>;
    if (has_) return Result<T, E>(::quor::Ok(take_value()));
    return Result<T, E>(::quor::Err(f()));
}
}  // namespace quor::core::option

/// Evaluates a Result; on error returns that error from the enclosing
/// function, otherwise yields the value. Uses a GNU statement expression
/// (supported by g++, the one compiler of this library).
#define QUOR_TRY(expr)                                                  \
    ({                                                                  \
        auto quor_try_result_ = (expr);                                 \
        if (quor_try_result_.is_err()) [[unlikely]]                     \
            return ::quor::Err(static_cast<decltype(quor_try_result_)&&>(quor_try_result_).unwrap_err_unchecked()); \
        static_cast<decltype(quor_try_result_)&&>(quor_try_result_).unwrap_unchecked(); \
    })

#include <quor/core/fmt/write.hpp>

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
    constexpr T unwrap_unchecked() && { return static_cast<T&&>(ok_); }
    constexpr E unwrap_err_unchecked() && { return static_cast<E&&>(err_); }
    constexpr T unwrap_or(T fallback) && { return is_ok_ ? static_cast<T&&>(ok_) : static_cast<T&&>(fallback); }
    template <class F>
    constexpr T unwrap_or_else(F&& f) && {
        return is_ok_ ? static_cast<T&&>(ok_) : static_cast<T>(f(static_cast<E&&>(err_)));
    }
    constexpr T unwrap_or_default() && { return is_ok_ ? static_cast<T&&>(ok_) : T(); }

    /// Borrowed access to the value or the error; the variant must match.
    constexpr const T& value() const& { return ok_; }
    constexpr T& value() & { return ok_; }
    constexpr const E& error() const& { return err_; }
    constexpr E& error() & { return err_; }

    constexpr Option<T> ok() && {
        if (is_ok_) return Option<T>(static_cast<T&&>(ok_));
        return {};
    }
    constexpr Option<E> err() && {
        if (!is_ok_) return Option<E>(static_cast<E&&>(err_));
        return {};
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
    [[noreturn]] void fail(const Str& message, const Location& loc) const {
        unwrap_failed(message, fmt::ArgumentV1::debug(err_), loc);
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

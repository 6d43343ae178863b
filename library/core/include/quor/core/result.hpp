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

/// Declares that every value of E, moved-from ones included, is one machine
/// word that is never 0. `Result<Unit, E>` is then that word alone, with 0
/// meaning Ok (io::Error sets it). Specialise before the first use of
/// `Result<Unit, E>`.
template <class E>
inline constexpr bool error_is_nonzero_word = false;

namespace detail {

struct OkTag {};
struct ErrTag {};
inline constexpr OkTag ok_tag{};
inline constexpr ErrTag err_tag{};

template <class T>
inline constexpr bool nothrow_drop = ::std::is_nothrow_destructible_v<T>;

/// The general representation: a union of T and E with a flag.
/// NOTE: the destructor and the assignments may unwind when T's or E's
/// destructor may (an owned panic payload whose drop panics).
template <class T, class E>
class TaggedStorage {
    static constexpr bool trivial_copy =
        ::std::is_trivially_copy_constructible_v<T> && ::std::is_trivially_copy_constructible_v<E>;
    static constexpr bool trivial_move =
        ::std::is_trivially_move_constructible_v<T> && ::std::is_trivially_move_constructible_v<E>;
    static constexpr bool trivial_drop = ::std::is_trivially_destructible_v<T> && ::std::is_trivially_destructible_v<E>;

   public:
    template <class U>
    constexpr TaggedStorage(OkTag, U&& v) : ok_(static_cast<U&&>(v)), is_ok_(true) {}
    template <class U>
    constexpr TaggedStorage(ErrTag, U&& e) : err_(static_cast<U&&>(e)), is_ok_(false) {}

    constexpr TaggedStorage(const TaggedStorage&) requires trivial_copy = default;
    constexpr TaggedStorage(const TaggedStorage& o) requires(!trivial_copy && ::std::is_copy_constructible_v<T> &&
                                                             ::std::is_copy_constructible_v<E>)
        : is_ok_(o.is_ok_) {
        if (is_ok_)
            ::new (&ok_) T(o.ok_);
        else
            ::new (&err_) E(o.err_);
    }
    constexpr TaggedStorage(TaggedStorage&&) requires trivial_move = default;
    constexpr TaggedStorage(TaggedStorage&& o) noexcept requires(!trivial_move) : is_ok_(o.is_ok_) {
        if (is_ok_)
            ::new (&ok_) T(static_cast<T&&>(o.ok_));
        else
            ::new (&err_) E(static_cast<E&&>(o.err_));
    }
    constexpr TaggedStorage& operator=(const TaggedStorage&) requires(::std::is_trivially_copy_assignable_v<T> &&
                                                                      ::std::is_trivially_copy_assignable_v<E>) = default;
    constexpr TaggedStorage& operator=(TaggedStorage&&) requires(::std::is_trivially_move_assignable_v<T> &&
                                                                 ::std::is_trivially_move_assignable_v<E>) = default;
    constexpr TaggedStorage& operator=(TaggedStorage&& o) noexcept(nothrow_drop<T> && nothrow_drop<E>)
        requires(!(::std::is_trivially_move_assignable_v<T> && ::std::is_trivially_move_assignable_v<E>)) {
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
    constexpr ~TaggedStorage() requires trivial_drop = default;
    constexpr ~TaggedStorage() noexcept(nothrow_drop<T> && nothrow_drop<E>) requires(!trivial_drop) { destroy(); }

    constexpr bool is_ok() const { return is_ok_; }
    constexpr T& ok() { return ok_; }
    constexpr const T& ok() const { return ok_; }
    constexpr E& err() { return err_; }
    constexpr const E& err() const { return err_; }

   private:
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

/// The one-word representation of `Result<Unit, E>` for an E that is a
/// never-zero word: the word is 0 for Ok, else it is the error itself.
/// Reading `word_` while `err_` is live is type punning through a union,
/// which g++ defines.
template <class E>
class WordStorage {
    static_assert(sizeof(E) == sizeof(usize) && alignof(E) == alignof(usize));

   public:
    template <class U>
    WordStorage(OkTag, U&&) : word_(0) {}
    template <class U>
    WordStorage(ErrTag, U&& e) : err_(static_cast<U&&>(e)) {}

    WordStorage(const WordStorage& o) requires ::std::is_copy_constructible_v<E> : word_(0) {
        if (!o.is_ok()) ::new (&err_) E(o.err_);
    }
    WordStorage(WordStorage&& o) noexcept : word_(0) {
        if (!o.is_ok()) ::new (&err_) E(static_cast<E&&>(o.err_));
    }
    WordStorage& operator=(WordStorage&& o) noexcept(nothrow_drop<E>) {
        if (this != &o) {
            destroy();
            if (!o.is_ok()) ::new (&err_) E(static_cast<E&&>(o.err_));
        }
        return *this;
    }
    ~WordStorage() noexcept(nothrow_drop<E>) { destroy(); }

    bool is_ok() const { return word_ == 0; }
    Unit& ok() { return unit_; }
    const Unit& ok() const { return unit_; }
    E& err() { return err_; }
    const E& err() const { return err_; }

   private:
    void destroy() {
        if (word_ != 0) err_.~E();
        word_ = 0;
    }

    union {
        usize word_;
        E err_;
    };
    [[no_unique_address]] Unit unit_;
};

template <class T, class E>
using Storage = ::std::conditional_t<::std::is_same_v<T, Unit> && error_is_nonzero_word<E>, WordStorage<E>,
                                     TaggedStorage<T, E>>;

}  // namespace detail

/// The outcome of a fallible operation: the value (Ok) or the error (Err).
/// Build one with `Ok(v)` and `Err(e)`; trivially copyable when T and E are.
/// The representation is `detail::Storage`: a tagged union, or one word for
/// `Result<Unit, E>` when `error_is_nonzero_word<E>`.
template <class T, class E>
class [[nodiscard]] Result {
   public:
    using value_type = T;
    using error_type = E;

    template <class U>
    constexpr Result(OkValue<U>&& v) : s_(detail::ok_tag, static_cast<U&&>(v.value)) {}
    template <class U>
    constexpr Result(ErrValue<U>&& e) : s_(detail::err_tag, static_cast<U&&>(e.error)) {}

    constexpr bool is_ok() const { return s_.is_ok(); }
    constexpr bool is_err() const { return !s_.is_ok(); }

    /// The value; panics "called `Result::unwrap()` on an `Err` value: {error:?}".
    [[gnu::always_inline]] constexpr T unwrap(const Location& loc = Location::caller()) && {
        if (!s_.is_ok()) [[unlikely]]
            fail(unwrap_message(), panicking::cold_copy(loc));
        return static_cast<T&&>(s_.ok());
    }
    /// The value; panics "{message}: {error:?}".
    [[gnu::always_inline]] constexpr T expect(const Str& message, const Location& loc = Location::caller()) && {
        if (!s_.is_ok()) [[unlikely]]
            fail(panicking::cold_copy(message), panicking::cold_copy(loc));
        return static_cast<T&&>(s_.ok());
    }
    /// unwrap and expect on a named Result: a copy of the value. A
    /// move-only value is a compile-time error that says to move it out.
    [[gnu::always_inline]] constexpr T unwrap(const Location& loc = Location::caller()) const& {
        if constexpr (core::detail::result_copyable<T>()) {
            if (!s_.is_ok()) [[unlikely]]
                fail(unwrap_message(), panicking::cold_copy(loc));
            return s_.ok();
        } else {
            return core::detail::rejected_copy<T>();
        }
    }
    [[gnu::always_inline]] constexpr T expect(const Str& message, const Location& loc = Location::caller()) const& {
        if constexpr (core::detail::result_copyable<T>()) {
            if (!s_.is_ok()) [[unlikely]]
                fail(panicking::cold_copy(message), panicking::cold_copy(loc));
            return s_.ok();
        } else {
            return core::detail::rejected_copy<T>();
        }
    }
    /// The error; panics "called `Result::unwrap_err()` on an `Ok` value: {value:?}".
    [[gnu::always_inline]] constexpr E unwrap_err(const Location& loc = Location::caller()) && {
        if (s_.is_ok()) [[unlikely]]
            unwrap_failed(unwrap_err_message(), fmt::ArgumentV1::debug(s_.ok()), panicking::cold_copy(loc));
        return static_cast<E&&>(s_.err());
    }
    [[gnu::always_inline]] constexpr E expect_err(const Str& message, const Location& loc = Location::caller()) && {
        if (s_.is_ok()) [[unlikely]]
            unwrap_failed(panicking::cold_copy(message), fmt::ArgumentV1::debug(s_.ok()), panicking::cold_copy(loc));
        return static_cast<E&&>(s_.err());
    }
    [[gnu::always_inline]] constexpr E unwrap_err(const Location& loc = Location::caller()) const& {
        if constexpr (core::detail::result_copyable<E>()) {
            if (s_.is_ok()) [[unlikely]]
                unwrap_failed(unwrap_err_message(), fmt::ArgumentV1::debug(s_.ok()), panicking::cold_copy(loc));
            return s_.err();
        } else {
            return core::detail::rejected_copy<E>();
        }
    }
    [[gnu::always_inline]] constexpr E expect_err(const Str& message, const Location& loc = Location::caller()) const& {
        if constexpr (core::detail::result_copyable<E>()) {
            if (s_.is_ok()) [[unlikely]]
                unwrap_failed(panicking::cold_copy(message), fmt::ArgumentV1::debug(s_.ok()),
                              panicking::cold_copy(loc));
            return s_.err();
        } else {
            return core::detail::rejected_copy<E>();
        }
    }
    constexpr T unwrap_unchecked() && { return static_cast<T&&>(s_.ok()); }
    constexpr E unwrap_err_unchecked() && { return static_cast<E&&>(s_.err()); }
    constexpr T unwrap_or(T fallback) && { return s_.is_ok() ? static_cast<T&&>(s_.ok()) : static_cast<T&&>(fallback); }
    template <class F>
    constexpr T unwrap_or_else(F&& f) && {
        return s_.is_ok() ? static_cast<T&&>(s_.ok()) : static_cast<T>(f(static_cast<E&&>(s_.err())));
    }
    constexpr T unwrap_or_default() && { return s_.is_ok() ? static_cast<T&&>(s_.ok()) : T(); }
    constexpr T unwrap_or(T fallback) const& {
        if constexpr (core::detail::result_copyable<T>())
            return s_.is_ok() ? s_.ok() : static_cast<T&&>(fallback);
        else
            return core::detail::rejected_copy<T>();
    }
    template <class F>
    constexpr T unwrap_or_else(F&& f) const& {
        if constexpr (core::detail::result_copyable<T>())
            return s_.is_ok() ? s_.ok() : static_cast<T>(f(s_.err()));
        else
            return core::detail::rejected_copy<T>();
    }
    constexpr T unwrap_or_default() const& {
        if constexpr (core::detail::result_copyable<T>())
            return s_.is_ok() ? s_.ok() : T();
        else
            return core::detail::rejected_copy<T>();
    }

    /// Borrowed access to the value: panics "called `Result::value()` on
    /// an `Err` value: {error:?}" at the caller's line on Err. `*r` is the
    /// same; `r->` names this header's line, as C++ gives `operator->` no
    /// parameter for the caller's location.
    [[gnu::always_inline]] constexpr const T& value(const Location& loc = Location::caller()) const& {
        if (!s_.is_ok()) [[unlikely]]
            fail_value_access(panicking::cold_copy(loc));
        return s_.ok();
    }
    [[gnu::always_inline]] constexpr T& value(const Location& loc = Location::caller()) & {
        if (!s_.is_ok()) [[unlikely]]
            fail_value_access(panicking::cold_copy(loc));
        return s_.ok();
    }
    [[gnu::always_inline]] friend constexpr T& operator*(core::detail::DerefAt<Result> d) { return d.o->value(d.loc); }
    [[gnu::always_inline]] friend constexpr const T& operator*(core::detail::DerefConstAt<Result> d) {
        return d.o->value(d.loc);
    }
    [[gnu::always_inline]] constexpr const T* operator->() const { return &value(); }
    [[gnu::always_inline]] constexpr T* operator->() { return &value(); }
    /// Borrowed access to the error: panics "called `Result::error()` on an
    /// `Ok` value: {value:?}" at the caller's line on Ok.
    [[gnu::always_inline]] constexpr const E& error(const Location& loc = Location::caller()) const& {
        if (s_.is_ok()) [[unlikely]]
            fail_error_access(panicking::cold_copy(loc));
        return s_.err();
    }
    [[gnu::always_inline]] constexpr E& error(const Location& loc = Location::caller()) & {
        if (s_.is_ok()) [[unlikely]]
            fail_error_access(panicking::cold_copy(loc));
        return s_.err();
    }

    constexpr Option<T> ok() && {
        if (s_.is_ok()) return Option<T>(static_cast<T&&>(s_.ok()));
        return {};
    }
    constexpr Option<E> err() && {
        if (!s_.is_ok()) return Option<E>(static_cast<E&&>(s_.err()));
        return {};
    }
    /// ok() and err() on a named Result: a copy of the value or the error.
    constexpr Option<T> ok() const& {
        if constexpr (core::detail::result_copyable<T>()) {
            if (s_.is_ok()) return Option<T>(s_.ok());
            return {};
        } else {
            return core::detail::rejected_copy<Option<T>>();
        }
    }
    constexpr Option<E> err() const& {
        if constexpr (core::detail::result_copyable<E>()) {
            if (!s_.is_ok()) return Option<E>(s_.err());
            return {};
        } else {
            return core::detail::rejected_copy<Option<E>>();
        }
    }
    template <class F>
    constexpr auto map(F&& f) && -> Result<::std::invoke_result_t<F, T&&>, E> {
        if (s_.is_ok()) return OkValue<::std::invoke_result_t<F, T&&>>{f(static_cast<T&&>(s_.ok()))};
        return ErrValue<E>{static_cast<E&&>(s_.err())};
    }
    template <class F>
    constexpr auto map_err(F&& f) && -> Result<T, ::std::invoke_result_t<F, E&&>> {
        if (s_.is_ok()) return OkValue<T>{static_cast<T&&>(s_.ok())};
        return ErrValue<::std::invoke_result_t<F, E&&>>{f(static_cast<E&&>(s_.err()))};
    }
    template <class F>
    constexpr auto and_then(F&& f) && -> ::std::invoke_result_t<F, T&&> {
        if (s_.is_ok()) return f(static_cast<T&&>(s_.ok()));
        return ErrValue<E>{static_cast<E&&>(s_.err())};
    }

    friend constexpr bool operator==(const Result& a, const Result& b) {
        if (a.is_ok() != b.is_ok()) return false;
        return a.is_ok() ? bool(a.s_.ok() == b.s_.ok()) : bool(a.s_.err() == b.s_.err());
    }

   private:
    [[noreturn]] void fail(const Str& message, const Location& loc) const {
        unwrap_failed(message, fmt::ArgumentV1::debug(s_.err()), loc);
    }
    // Borrowing needs no Debug form: without one the message stands alone.
    [[noreturn]] void fail_value_access(const Location& loc) const {
        if constexpr (requires(const E& e, fmt::Formatter& f) { fmt::Debug<E>::fmt(e, f); })
            fail("called `Result::value()` on an `Err` value", loc);
        else
            panicking::panic("called `Result::value()` on an `Err` value", loc);
    }
    [[noreturn]] void fail_error_access(const Location& loc) const {
        if constexpr (requires(const T& v, fmt::Formatter& f) { fmt::Debug<T>::fmt(v, f); })
            unwrap_failed("called `Result::error()` on an `Ok` value", fmt::ArgumentV1::debug(s_.ok()), loc);
        else
            panicking::panic("called `Result::error()` on an `Ok` value", loc);
    }

    detail::Storage<T, E> s_;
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

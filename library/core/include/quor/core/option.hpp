// Option<T>: a value that may be absent.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include <quor/core/panicking.hpp>

namespace quor::core::detail {
/// The operand of `*o` together with the caller's location. A C++ operator
/// takes no extra parameters, so the location comes from the default
/// argument of this implicit conversion, which is evaluated where `*o` is
/// written. DerefAt takes a modifiable lvalue; DerefConstAt takes everything
/// else, so that exactly one of the two matches any operand.
///
/// `loc` refers to that default argument, a temporary that lives to the end
/// of the expression holding `*o` (see panicking::cold_copy for why it is
/// not a copy); the helpers cannot be copied, so none outlives it.
template <class O>
struct DerefAt {
    O* o;
    const Location& loc;
    constexpr DerefAt(O& o, const Location& loc = Location::caller()) : o(&o), loc(loc) {}
    DerefAt(const DerefAt&) = delete;
};
template <class O>
struct DerefConstAt {
    const O* o;
    const Location& loc;
    template <class U>
        requires(::std::is_same_v<::std::remove_cvref_t<U>, O> && !::std::is_same_v<U, O&>)
    constexpr DerefConstAt(U&& o, const Location& loc = Location::caller()) : o(&o), loc(loc) {}
    DerefConstAt(const DerefConstAt&) = delete;
};

/// The failing side of a checked access: panics with `message` at `loc`.
[[noreturn, gnu::always_inline]] inline void access_failed(panicking::StaticStr message, const Location& loc) {
    panicking::panic(message, panicking::cold_copy(loc));
}

/// unwrap() and its friends on a named Option copy the value out; a
/// move-only value must be moved out instead.
template <class T>
constexpr bool option_copyable() {
    static_assert(::std::is_copy_constructible_v<T>,
                  "this Option's value cannot be copied: write std::move(o).unwrap() to move it out");
    return ::std::is_copy_constructible_v<T>;
}
/// Stands for the value in the branch that the assertion above has already
/// rejected, so that the one error is the only one. Never defined.
template <class T>
T rejected_copy();
}  // namespace quor::core::detail

namespace quor::core::option {

struct NoneType {
    explicit constexpr NoneType(int) {}
};

template <class T>
class Option;

template <class T>
struct IsOption : ::std::false_type {};
template <class T>
struct IsOption<Option<T>> : ::std::true_type {};

/// An optional value of type T. Trivially copyable and destructible when T
/// is, so that small options travel in registers. `Option<T&>` holds a
/// pointer.
template <class T>
class [[nodiscard]] Option {
   public:
    using value_type = T;

    constexpr Option() : has_(false) {}
    constexpr Option(NoneType) : has_(false) {}
    constexpr Option(const T& v) requires ::std::is_copy_constructible_v<T> : value_(v), has_(true) {}
    constexpr Option(T&& v) : value_(static_cast<T&&>(v)), has_(true) {}

    constexpr Option(const Option& o) requires ::std::is_trivially_copy_constructible_v<T> = default;
    constexpr Option(const Option& o) requires(!::std::is_trivially_copy_constructible_v<T> &&
                                               ::std::is_copy_constructible_v<T>)
        : has_(o.has_) {
        if (has_) ::new (&value_) T(o.value_);
    }
    constexpr Option(Option&& o) requires ::std::is_trivially_move_constructible_v<T> = default;
    constexpr Option(Option&& o) noexcept requires(!::std::is_trivially_move_constructible_v<T>) : has_(o.has_) {
        if (has_) ::new (&value_) T(static_cast<T&&>(o.value_));
    }
    constexpr Option& operator=(const Option& o) requires ::std::is_trivially_copy_assignable_v<T> = default;
    constexpr Option& operator=(const Option& o) requires(!::std::is_trivially_copy_assignable_v<T> &&
                                                          ::std::is_copy_constructible_v<T>) {
        if (this != &o) {
            reset();
            if (o.has_) ::new (&value_) T(o.value_);
            has_ = o.has_;
        }
        return *this;
    }
    constexpr Option& operator=(Option&& o) requires ::std::is_trivially_move_assignable_v<T> = default;
    constexpr Option& operator=(Option&& o) noexcept requires(!::std::is_trivially_move_assignable_v<T>) {
        if (this != &o) {
            reset();
            if (o.has_) ::new (&value_) T(static_cast<T&&>(o.value_));
            has_ = o.has_;
        }
        return *this;
    }
    constexpr ~Option() requires ::std::is_trivially_destructible_v<T> = default;
    // A value whose destructor may panic lets the panic unwind through here
    // (a destructor of a union member is not considered by default).
    constexpr ~Option() noexcept(::std::is_nothrow_destructible_v<T>) requires(!::std::is_trivially_destructible_v<T>)
    {
        reset();
    }

    constexpr bool is_some() const { return has_; }
    constexpr bool is_none() const { return !has_; }
    constexpr explicit operator bool() const { return has_; }

    /// The value; panics "called `Option::unwrap()` on a `None` value" when absent.
    [[gnu::always_inline]] constexpr T unwrap(const Location& loc = Location::caller()) && {
        if (!has_) [[unlikely]]
            unwrap_failed(panicking::cold_copy(loc));
        return take_value();
    }
    /// The same, copying the value out of a named option.
    [[gnu::always_inline]] constexpr T unwrap(const Location& loc = Location::caller()) const& {
        if constexpr (core::detail::option_copyable<T>()) {
            if (!has_) [[unlikely]]
                unwrap_failed(panicking::cold_copy(loc));
            return value_;
        } else {
            return core::detail::rejected_copy<T>();
        }
    }
    /// The value; panics with `message` when absent.
    [[gnu::always_inline]] constexpr T expect(const Str& message, const Location& loc = Location::caller()) && {
        if (!has_) [[unlikely]]
            expect_failed(panicking::cold_copy(message), panicking::cold_copy(loc));
        return take_value();
    }
    [[gnu::always_inline]] constexpr T expect(const Str& message, const Location& loc = Location::caller()) const& {
        if constexpr (core::detail::option_copyable<T>()) {
            if (!has_) [[unlikely]]
                expect_failed(panicking::cold_copy(message), panicking::cold_copy(loc));
            return value_;
        } else {
            return core::detail::rejected_copy<T>();
        }
    }
    /// The value without a check; absent is undefined behaviour.
    constexpr T unwrap_unchecked() && { return take_value(); }
    constexpr T unwrap_or(T fallback) && { return has_ ? take_value() : static_cast<T&&>(fallback); }
    constexpr T unwrap_or(T fallback) const& { return has_ ? value_ : fallback; }
    template <class F>
    constexpr T unwrap_or_else(F&& f) && {
        return has_ ? take_value() : static_cast<T>(f());
    }
    constexpr T unwrap_or_default() && { return has_ ? take_value() : T(); }

    /// Borrowed access; panics "called `Option::operator*` on a `None`
    /// value" at the caller's line when absent. `o->` panics the same way
    /// but names this header's line: C++ gives `operator->` no parameter
    /// that could carry the caller's location (`(*o).m` names it).
    [[gnu::always_inline]] friend constexpr T& operator*(core::detail::DerefAt<Option> d) {
        if (!d.o->has_) [[unlikely]]
            deref_failed(panicking::cold_copy(d.loc));
        return d.o->value_;
    }
    [[gnu::always_inline]] friend constexpr const T& operator*(core::detail::DerefConstAt<Option> d) {
        if (!d.o->has_) [[unlikely]]
            deref_failed(panicking::cold_copy(d.loc));
        return d.o->value_;
    }
    constexpr const T* operator->() const {
        if (!has_) [[unlikely]]
            deref_failed();
        return &value_;
    }
    constexpr T* operator->() {
        if (!has_) [[unlikely]]
            deref_failed();
        return &value_;
    }

    constexpr Option<const T&> as_ref() const;
    constexpr Option<T&> as_mut();

    template <class F>
    constexpr auto map(F&& f) && -> Option<::std::invoke_result_t<F, T&&>> {
        if (has_) return f(take_value());
        return {};
    }
    template <class F>
    constexpr auto map(F&& f) const& -> Option<::std::invoke_result_t<F, const T&>> {
        if (has_) return f(value_);
        return {};
    }
    template <class F>
    constexpr auto and_then(F&& f) && -> ::std::invoke_result_t<F, T&&> {
        if (has_) return f(take_value());
        return {};
    }
    template <class F>
    constexpr Option filter(F&& pred) && {
        if (has_ && pred(static_cast<const T&>(value_))) return static_cast<Option&&>(*this);
        return {};
    }
    constexpr Option or_(Option other) && { return has_ ? static_cast<Option&&>(*this) : static_cast<Option&&>(other); }
    template <class F>
    constexpr Option or_else(F&& f) && {
        return has_ ? static_cast<Option&&>(*this) : f();
    }
    template <class E>
    constexpr auto ok_or(E err) &&;
    template <class F>
    constexpr auto ok_or_else(F&& f) &&;

    /// Moves the value out, leaving None.
    constexpr Option take() {
        Option out = static_cast<Option&&>(*this);
        reset();
        return out;
    }
    /// Stores `v`, returning the previous content.
    constexpr Option replace(T v) {
        Option old = take();
        ::new (&value_) T(static_cast<T&&>(v));
        has_ = true;
        return old;
    }
    /// Stores `v` and returns a reference to it.
    constexpr T& insert(T v) {
        reset();
        ::new (&value_) T(static_cast<T&&>(v));
        has_ = true;
        return value_;
    }
    template <class F>
    constexpr T& get_or_insert_with(F&& f) {
        if (!has_) {
            ::new (&value_) T(f());
            has_ = true;
        }
        return value_;
    }

    friend constexpr bool operator==(const Option& a, const Option& b) requires requires(const T& x) { x == x; }
    {
        if (a.has_ != b.has_) return false;
        return !a.has_ || a.value_ == b.value_;
    }
    friend constexpr bool operator==(const Option& a, NoneType) { return !a.has_; }

   private:
    constexpr T take_value() {
        T out = static_cast<T&&>(value_);
        reset();
        return out;
    }
    constexpr void reset() {
        if (has_) {
            has_ = false;  // first: a destructor that panics must not run twice
            value_.~T();
        }
    }

    union {
        T value_;
    };
    bool has_;
};

/// Option of a reference: a nullable pointer.
template <class T>
class [[nodiscard]] Option<T&> {
   public:
    constexpr Option() : ptr_(nullptr) {}
    constexpr Option(NoneType) : ptr_(nullptr) {}
    constexpr Option(T& v) : ptr_(&v) {}

    constexpr bool is_some() const { return ptr_ != nullptr; }
    constexpr bool is_none() const { return ptr_ == nullptr; }
    constexpr explicit operator bool() const { return ptr_ != nullptr; }
    [[gnu::always_inline]] constexpr T& unwrap(const Location& loc = Location::caller()) const {
        if (!ptr_) [[unlikely]]
            unwrap_failed(panicking::cold_copy(loc));
        return *ptr_;
    }
    [[gnu::always_inline]] constexpr T& expect(const Str& message, const Location& loc = Location::caller()) const {
        if (!ptr_) [[unlikely]]
            expect_failed(panicking::cold_copy(message), panicking::cold_copy(loc));
        return *ptr_;
    }
    constexpr T& unwrap_unchecked() const { return *ptr_; }
    /// Checked like Option<T>'s.
    [[gnu::always_inline]] friend constexpr T& operator*(core::detail::DerefAt<Option> d) {
        return d.o->unwrap_at(d.loc);
    }
    [[gnu::always_inline]] friend constexpr T& operator*(core::detail::DerefConstAt<Option> d) {
        return d.o->unwrap_at(d.loc);
    }
    constexpr T* operator->() const {
        if (!ptr_) [[unlikely]]
            deref_failed();
        return ptr_;
    }
    /// A copy of the referenced value.
    constexpr Option<::std::remove_const_t<T>> cloned() const {
        if (ptr_) return *ptr_;
        return {};
    }
    template <class F>
    constexpr auto map(F&& f) const -> Option<::std::invoke_result_t<F, T&>> {
        if (ptr_) return f(*ptr_);
        return {};
    }
    friend constexpr bool operator==(const Option& a, const Option& b) {
        if (a.is_some() != b.is_some()) return false;
        return !a.ptr_ || *a.ptr_ == *b.ptr_;
    }
    friend constexpr bool operator==(const Option& a, NoneType) { return !a.ptr_; }

   private:
    [[gnu::always_inline]] constexpr T& unwrap_at(const Location& loc) const {
        if (!ptr_) [[unlikely]]
            deref_failed(panicking::cold_copy(loc));
        return *ptr_;
    }

    T* ptr_;
};

template <class T>
constexpr Option<const T&> Option<T>::as_ref() const {
    if (has_) return Option<const T&>(value_);
    return {};
}
template <class T>
constexpr Option<T&> Option<T>::as_mut() {
    if (has_) return Option<T&>(value_);
    return {};
}

}  // namespace quor::core::option

namespace quor {
using core::option::Option;
/// The absent value of every Option.
inline constexpr core::option::NoneType None{0};
/// Wraps a value as a present Option.
template <class T>
constexpr Option<::std::decay_t<T>> Some(T&& v) {
    return Option<::std::decay_t<T>>(static_cast<T&&>(v));
}
}  // namespace quor

// Cow<B>: a borrowed value or its owned counterpart ("clone on write").
//
// `Cow<Str>` holds either a borrowed Str or an owned String, `Cow<Slice<const
// T>>` a borrowed slice or a Vec<T>. Which owned type goes with a borrowed
// one is given by ToOwned<B> (specialised next to the owned type).
#pragma once

#include <new>
#include <type_traits>

#include <quor/core/fmt.hpp>

namespace quor::alloc::borrow {

/// For a borrowed type B: `Owned`, the owning type; `to_owned(B)`, a new
/// owned copy; `borrow(const Owned&)`, the borrowed view of an owned value.
template <class B>
struct ToOwned;

template <class B>
class Cow {
   public:
    using OwnedType = typename ToOwned<B>::Owned;

    /// A borrowed value.
    static Cow Borrowed(B value) { return Cow(value); }
    /// An owned value.
    static Cow Owned(OwnedType value) { return Cow(static_cast<OwnedType&&>(value)); }

    Cow(const Cow&) = delete;
    Cow& operator=(const Cow&) = delete;
    Cow(Cow&& o) noexcept : is_owned_(o.is_owned_) {
        if (is_owned_)
            ::new (&owned_) OwnedType(static_cast<OwnedType&&>(o.owned_));
        else
            ::new (&borrowed_) B(o.borrowed_);
    }
    Cow& operator=(Cow&& o) noexcept {
        if (this != &o) {
            this->~Cow();
            ::new (this) Cow(static_cast<Cow&&>(o));
        }
        return *this;
    }
    ~Cow() {
        if (is_owned_) owned_.~OwnedType();
    }

    /// A copy: borrowed stays borrowed, owned is cloned.
    Cow clone() const {
        if (is_owned_) return Cow(owned_.clone());
        return Cow(borrowed_);
    }

    bool is_borrowed() const { return !is_owned_; }
    bool is_owned() const { return is_owned_; }
    /// The borrowed view of the content, whichever form it has.
    B as_ref() const { return is_owned_ ? ToOwned<B>::borrow(owned_) : borrowed_; }
    /// The text of a Cow<Str>.
    B as_str() const requires ::std::is_same_v<B, Str> { return as_ref(); }
    /// The owned form: the owned value itself, or a new copy of the
    /// borrowed one.
    OwnedType into_owned() && {
        if (is_owned_) return static_cast<OwnedType&&>(owned_);
        return ToOwned<B>::to_owned(borrowed_);
    }
    /// The owned value, made from the borrowed one first if needed.
    OwnedType& to_mut() {
        if (!is_owned_) {
            OwnedType o = ToOwned<B>::to_owned(borrowed_);
            ::new (&owned_) OwnedType(static_cast<OwnedType&&>(o));
            is_owned_ = true;
        }
        return owned_;
    }

    friend bool operator==(const Cow& a, const Cow& b) { return a.as_ref() == b.as_ref(); }
    friend bool operator==(const Cow& a, const B& b) { return a.as_ref() == b; }

   private:
    explicit Cow(B value) : borrowed_(value), is_owned_(false) {}
    explicit Cow(OwnedType&& value) : owned_(static_cast<OwnedType&&>(value)), is_owned_(true) {}

    union {
        B borrowed_;
        OwnedType owned_;
    };
    bool is_owned_;
};

}  // namespace quor::alloc::borrow

namespace quor {
using alloc::borrow::Cow;
}  // namespace quor

namespace quor::core::fmt {
/// A Cow shows its content with the content's own forms.
template <class B>
    requires requires(const B& b, Formatter& f) { Display<B>::fmt(b, f); }
struct Display<::quor::alloc::borrow::Cow<B>> {
    static Result fmt(const ::quor::alloc::borrow::Cow<B>& c, Formatter& f) { return Display<B>::fmt(c.as_ref(), f); }
};
template <class B>
    requires requires(const B& b, Formatter& f) { Debug<B>::fmt(b, f); }
struct Debug<::quor::alloc::borrow::Cow<B>> {
    static Result fmt(const ::quor::alloc::borrow::Cow<B>& c, Formatter& f) { return Debug<B>::fmt(c.as_ref(), f); }
};
}  // namespace quor::core::fmt

// BoxError: an owned error of any type (`Box<dyn Error + Send + Sync>`).
#pragma once

#include <new>
#include <type_traits>

#include <quor/alloc/alloc.hpp>
#include <quor/core/error.hpp>

namespace quor::alloc::boxed {

/// An owned heap error of a type known only at run time. Move-only;
/// destroying it runs the error's destructor and frees the block. A
/// moved-from BoxError holds nothing: `is<T>()` is false, `take` gives
/// None, `data()` null, and `as_dyn()` (so its text forms) panics "called
/// `BoxError::as_dyn()` on a moved-from BoxError".
class BoxError {
   public:
    /// Moves `value` into a new heap block; ends in the allocation-error
    /// handler when memory is exhausted.
    template <core::error::IsError T>
    static BoxError new_(T value) {
        using V = ::std::remove_cvref_t<T>;
        void* p = alloc::exchange_malloc(sizeof(V), alignof(V));
        ::new (p) V(static_cast<V&&>(value));
        return BoxError(p, &core::error::error_vtable_of<V>);
    }

    BoxError(BoxError&& o) noexcept : data_(o.data_), vtable_(o.vtable_) { o.data_ = nullptr; }
    // NOTE: dropping the held value runs its destructor, which may panic;
    // assignment and destruction may therefore unwind.
    BoxError& operator=(BoxError&& o) noexcept(false) {
        if (this != &o) {
            reset();
            data_ = o.data_;
            vtable_ = o.vtable_;
            o.data_ = nullptr;
        }
        return *this;
    }
    BoxError(const BoxError&) = delete;
    BoxError& operator=(const BoxError&) = delete;
    ~BoxError() noexcept(false) { reset(); }

    /// The error, borrowed.
    core::error::DynError as_dyn(const Location& loc = Location::caller()) const {
        if (data_ == nullptr) [[unlikely]]
            core::detail::access_failed("called `BoxError::as_dyn()` on a moved-from BoxError", loc);
        return core::error::DynError{data_, vtable_};
    }
    void* data() const { return data_; }
    template <class T>
    bool is() const {
        return data_ != nullptr && vtable_->any.type_id() == core::any::TypeId::of<T>();
    }
    /// Moves the error out as a T and frees the block; None (and the box
    /// unchanged) when it holds another type.
    template <class T>
    Option<T> take() {
        if (!is<T>()) return {};
        T v = static_cast<T&&>(*static_cast<T*>(data_));
        reset();
        return Option<T>(static_cast<T&&>(v));
    }

   private:
    BoxError(void* data, const core::error::ErrorVTable* vtable) : data_(data), vtable_(vtable) {}
    void reset() {
        if (data_ == nullptr) return;
        // The block is freed even when the error's destructor unwinds.
        void* held = data_;
        data_ = nullptr;
        ::quor::alloc::detail::FreeOnExit block{held, vtable_->any.size, vtable_->any.align};
        vtable_->any.drop_in_place(held);
    }
    void* data_;
    const core::error::ErrorVTable* vtable_;
};

}  // namespace quor::alloc::boxed

namespace quor::core::fmt {
template <>
struct Debug<::quor::alloc::boxed::BoxError> {
    static Result fmt(const ::quor::alloc::boxed::BoxError& e, Formatter& f) { return Debug<error::DynError>::fmt(e.as_dyn(), f); }
};
template <>
struct Display<::quor::alloc::boxed::BoxError> {
    static Result fmt(const ::quor::alloc::boxed::BoxError& e, Formatter& f) {
        return Display<error::DynError>::fmt(e.as_dyn(), f);
    }
};
}  // namespace quor::core::fmt

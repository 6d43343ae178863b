// BoxAny: an owned heap value of any type, the form panic payloads take.
#pragma once

#include <new>
#include <type_traits>

#include <quor/alloc/alloc.hpp>
#include <quor/core/option.hpp>
#include <quor/core/panic/box_me_up.hpp>


namespace quor::alloc::boxed {

/// An owned value of a type known only at run time (`Box<dyn Any>`).
/// Move-only; destroying it runs the value's destructor and frees the block.
class BoxAny {
   public:
    /// Moves `value` into a new heap block; ends in the allocation-error
    /// handler when memory is exhausted.
    template <class T>
    static BoxAny new_(T value) {
        using V = ::std::remove_cvref_t<T>;
        void* p = __quor_alloc(sizeof(V), alignof(V));
        if (p == nullptr) __quor_alloc_error_handler(sizeof(V), alignof(V));
        ::new (p) V(static_cast<V&&>(value));
        return BoxAny(core::panic::RawBoxAny{p, &core::any::any_vtable_of<V>});
    }
    /// Takes ownership of a raw box.
    static BoxAny from_raw(core::panic::RawBoxAny raw) { return BoxAny(raw); }
    /// Gives up ownership.
    core::panic::RawBoxAny into_raw() && {
        core::panic::RawBoxAny r = raw_;
        raw_.data = nullptr;
        return r;
    }

    BoxAny(BoxAny&& o) noexcept : raw_(o.raw_) { o.raw_.data = nullptr; }
    // NOTE: dropping the held value runs its destructor, which may panic;
    // assignment and destruction may therefore unwind.
    BoxAny& operator=(BoxAny&& o) noexcept(false) {
        if (this != &o) {
            reset();
            raw_ = o.raw_;
            o.raw_.data = nullptr;
        }
        return *this;
    }
    BoxAny(const BoxAny&) = delete;
    BoxAny& operator=(const BoxAny&) = delete;
    ~BoxAny() noexcept(false) { reset(); }

    template <class T>
    bool is() const {
        return raw_.data != nullptr && raw_.vtable->type_id() == core::any::TypeId::of<T>();
    }
    /// The value as a T, or None when it holds another type.
    template <class T>
    Option<const T&> downcast_ref() const {
        if (is<T>()) return Option<const T&>(*static_cast<const T*>(raw_.data));
        return {};
    }
    /// Moves the value out as a T; on a type mismatch the box is returned.
    template <class T>
    Option<T> take() {
        if (!is<T>()) return {};
        T v = static_cast<T&&>(*static_cast<T*>(raw_.data));
        reset();
        return Option<T>(static_cast<T&&>(v));
    }
    core::any::DynAny as_dyn() const { return core::any::DynAny{raw_.data, raw_.vtable}; }

   private:
    explicit BoxAny(core::panic::RawBoxAny raw) : raw_(raw) {}
    void reset() {
        if (raw_.data == nullptr) return;
        // The block is freed even when the value's destructor unwinds.
        const core::panic::RawBoxAny held = raw_;
        raw_.data = nullptr;
        ::quor::alloc::detail::FreeOnExit block{held.data, held.vtable->size, held.vtable->align};
        held.vtable->drop_in_place(held.data);
    }
    core::panic::RawBoxAny raw_;
};

}  // namespace quor::alloc::boxed

namespace quor {
using alloc::boxed::BoxAny;
}

namespace quor::core::fmt {
/// An owned type-erased value shows only that it is one: "Any { .. }".
template <>
struct Debug<::quor::alloc::boxed::BoxAny> {
    static Result fmt(const ::quor::alloc::boxed::BoxAny& b, Formatter& f) { return Debug<any::DynAny>::fmt(b.as_dyn(), f); }
};
}  // namespace quor::core::fmt

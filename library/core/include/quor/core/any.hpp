// Run-time type identity without RTTI, and the borrowed `dyn Any` form.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::core::any {

namespace detail {
// One byte per type, exported so that the library and every program agree on
// its address.
template <class T>
inline constexpr __attribute__((visibility("default"))) char type_tag = 0;
}  // namespace detail

/// A process-wide identity of a type.
struct TypeId {
    const void* tag;
    template <class T>
    static constexpr TypeId of() {
        return TypeId{&detail::type_tag<T>};
    }
    friend constexpr bool operator==(TypeId, TypeId) = default;
};

/// The operations a type-erased value carries: how to destroy it and free
/// its box, its size and alignment, and its type.
struct AnyVTable {
    void (*drop_in_place)(void* value);
    usize size;
    usize align;
    TypeId (*type_id)();
};

template <class T>
inline constexpr AnyVTable any_vtable_of = {
    [](void* v) { static_cast<T*>(v)->~T(); },
    sizeof(T),
    alignof(T),
    [] { return TypeId::of<T>(); },
};

/// A borrowed value of unknown type: data pointer plus type table.
struct DynAny {
    const void* data;
    const AnyVTable* vtable;

    template <class T>
    static constexpr DynAny of(const T& v) {
        return DynAny{&v, &any_vtable_of<T>};
    }
    template <class T>
    constexpr bool is() const {
        return vtable->type_id() == TypeId::of<T>();
    }
    /// The value as a T, or null when it is another type.
    template <class T>
    constexpr const T* downcast_ref() const {
        return is<T>() ? static_cast<const T*>(data) : nullptr;
    }
};

static_assert(sizeof(DynAny) == 16);

}  // namespace quor::core::any

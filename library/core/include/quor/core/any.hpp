// Run-time type identity without RTTI, and the borrowed `dyn Any` form.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::core::any {

namespace detail {
// The compiler's full name of T: unique per type, and the same text in the
// library and in every program, whatever the symbol visibility of T.
template <class T>
constexpr const char* type_name() {
    return __PRETTY_FUNCTION__;
}
}  // namespace detail

/// A process-wide identity of a type. Two values compare equal exactly
/// when they name the same type (types in anonymous namespaces of different
/// files with the same name are not told apart).
struct TypeId {
    const char* name;
    template <class T>
    static constexpr TypeId of() {
        return TypeId{detail::type_name<T>()};
    }
    friend constexpr bool operator==(TypeId a, TypeId b) {
        return a.name == b.name || __builtin_strcmp(a.name, b.name) == 0;
    }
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

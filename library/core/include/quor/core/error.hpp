// The error interface: values that describe a failure and can travel
// type-erased (inside io::Error, as the source of another error, ...).
//
// A type is an error when it has Debug and Display forms. It may also give
//   Str description() const                  (the older fixed text)
//   Option<core::error::DynError> source() const   (the error that caused it)
//   Option<core::error::DynError> cause() const    (the older name of the
//                                                   cause; source() by default)
// as members; without them description() is "description() is deprecated;
// use Display" and there is no source.
#pragma once

#include <type_traits>

#include <quor/core/any.hpp>
#include <quor/core/fmt/formatter.hpp>
#include <quor/core/option.hpp>

namespace quor::core::error {

struct DynError;

/// The operations of a type-erased error: its AnyVTable (drop, size,
/// alignment, type), its two text forms, description, source and cause.
struct ErrorVTable {
    any::AnyVTable any;
    fmt::FormatFn debug;
    fmt::FormatFn display;
    Str (*description)(const void* value);
    Option<DynError> (*source)(const void* value);
    Option<DynError> (*cause)(const void* value);
};

template <class T>
concept IsError = requires(const T& v, fmt::Formatter& f) {
    { fmt::Debug<T>::fmt(v, f) } -> ::std::same_as<fmt::Result>;
    { fmt::Display<T>::fmt(v, f) } -> ::std::same_as<fmt::Result>;
};

template <class T>
Str description_of(const void* v) {
    if constexpr (requires(const T& t) { { t.description() } -> ::std::convertible_to<Str>; })
        return static_cast<const T*>(v)->description();
    else
        return "description() is deprecated; use Display";
}

template <class T>
Option<DynError> source_of(const void* v);
template <class T>
Option<DynError> cause_of(const void* v);

template <IsError T>
inline constexpr ErrorVTable error_vtable_of = {
    any::any_vtable_of<T>,
    &fmt::erased_fmt<fmt::Debug<T>, T>,
    &fmt::erased_fmt<fmt::Display<T>, T>,
    &description_of<T>,
    &source_of<T>,
    &cause_of<T>,
};

/// A borrowed error of unknown type (`&dyn Error`): data plus table.
struct DynError {
    const void* data;
    const ErrorVTable* vtable;

    template <IsError T>
    static constexpr DynError of(const T& v) {
        return DynError{&v, &error_vtable_of<T>};
    }
    Str description() const { return vtable->description(data); }
    Option<DynError> source() const { return vtable->source(data); }
    Option<DynError> cause() const { return vtable->cause(data); }
    template <class T>
    bool is() const {
        return vtable->any.type_id() == any::TypeId::of<T>();
    }
    /// The error as a T, or None when it is another type.
    template <class T>
    Option<const T&> downcast_ref() const {
        if (is<T>()) return Option<const T&>(*static_cast<const T*>(data));
        return {};
    }
};

template <class T>
Option<DynError> source_of(const void* v) {
    if constexpr (requires(const T& t) { { t.source() } -> ::std::same_as<Option<DynError>>; })
        return static_cast<const T*>(v)->source();
    else
        return {};
}

template <class T>
Option<DynError> cause_of(const void* v) {
    if constexpr (requires(const T& t) { { t.cause() } -> ::std::same_as<Option<DynError>>; })
        return static_cast<const T*>(v)->cause();
    else
        return source_of<T>(v);
}

}  // namespace quor::core::error

namespace quor::core::fmt {
/// The error's own forms.
template <>
struct Debug<error::DynError> {
    static Result fmt(const error::DynError& e, Formatter& f) { return e.vtable->debug(e.data, f); }
};
template <>
struct Display<error::DynError> {
    static Result fmt(const error::DynError& e, Formatter& f) { return e.vtable->display(e.data, f); }
};
}  // namespace quor::core::fmt

// Debug builders: the shared look of structures, tuples, lists, sets and
// maps in their Debug forms, and the Debug forms of the vocabulary types.
//
// A Debug form builds its text through a builder made by a Formatter method:
//
//   f.debug_struct("Point").field("x", p.x).field("y", p.y).finish()
//
// gives "Point { x: 1, y: 2 }", and with the alternate flag ({:#?}) one field
// per line, indented by four spaces per nesting level:
//
//   Point {
//       x: 1,
//       y: 2,
//   }
//
// The templates only pair each value with its Debug form (an ArgumentV1) and
// call the compiled builder. Once a write fails, later calls write nothing
// and `finish` returns that failure. No builder allocates.
//
// QUOR_DEBUG_STRUCT(Type, field...) gives a type this form in one line.
#pragma once

#include <type_traits>

#include <quor/core/any.hpp>
#include <quor/core/fmt/formatter.hpp>
#include <quor/core/option.hpp>
#include <quor/core/panic/location.hpp>
#include <quor/core/result.hpp>
#include <quor/core/slice.hpp>

namespace quor::core::fmt {

/// True when T has a Debug form.
template <class T>
concept HasDebug = requires(const T& v, Formatter& f) {
    { Debug<T>::fmt(v, f) } -> ::std::same_as<Result>;
};

}  // namespace quor::core::fmt

namespace quor::core::fmt::builders {

/// Whether the next text written through a PadAdapter starts a line.
struct PadAdapterState {
    bool on_newline = true;
};

/// A sink filter that writes four spaces at the start of every line of the
/// text that passes through it: nested values indent without knowing their
/// depth.
class QUOR_API PadAdapter final : public Write {
   public:
    constexpr PadAdapter(Write& buf, PadAdapterState& state) : buf_(&buf), state_(&state) {}
    /// Writes `s` to the underlying sink, indenting each new line.
    Result write_str(Str s) override;

   private:
    Write* buf_;
    PadAdapterState* state_;
};

/// Builds "Name { a: 1, b: 2 }"; made by Formatter::debug_struct.
class QUOR_API DebugStruct {
   public:
    /// Adds the field `name` shown with `value`'s own formatting function.
    DebugStruct& field(Str name, const ArgumentV1& value);
    /// Adds the field `name` shown with the Debug form of `value`.
    template <class T>
    DebugStruct& field(Str name, const T& value) {
        return field(name, ArgumentV1::debug(value));
    }
    /// Closes the braces ("Name" alone when there were no fields).
    Result finish();
    /// Closes with ".." for fields not shown: "Name { a: 1, .. }", or
    /// "Name { .. }" without fields.
    Result finish_non_exhaustive();

   private:
    friend class fmt::Formatter;
    constexpr DebugStruct(Formatter& fmt, Result result) : fmt_(&fmt), result_(result) {}
    bool is_pretty() const { return fmt_->alternate(); }

    Formatter* fmt_;
    Result result_;
    bool has_fields_ = false;
};

/// Builds "Name(1, 2)"; made by Formatter::debug_tuple.
class QUOR_API DebugTuple {
   public:
    DebugTuple& field(const ArgumentV1& value);
    template <class T>
    DebugTuple& field(const T& value) {
        return field(ArgumentV1::debug(value));
    }
    /// Closes the parentheses. A plain one-field tuple with an empty name
    /// gets a trailing comma, "(5,)", so that it reads as a tuple.
    Result finish();

   private:
    friend class fmt::Formatter;
    constexpr DebugTuple(Formatter& fmt, Result result, bool empty_name)
        : fmt_(&fmt), result_(result), empty_name_(empty_name) {}

    Formatter* fmt_;
    Result result_;
    usize fields_ = 0;
    bool empty_name_;
};

/// The part that lists and sets share: comma-separated entries.
class QUOR_API DebugInner {
   public:
    void entry(const ArgumentV1& value);

   private:
    friend class DebugList;
    friend class DebugSet;
    constexpr DebugInner(Formatter& fmt, Result result) : fmt_(&fmt), result_(result) {}

    Formatter* fmt_;
    Result result_;
    bool has_fields_ = false;
};

/// Builds "[1, 2]"; made by Formatter::debug_list.
class QUOR_API DebugList {
   public:
    DebugList& entry(const ArgumentV1& value) {
        inner_.entry(value);
        return *this;
    }
    template <class T>
    DebugList& entry(const T& value) {
        inner_.entry(ArgumentV1::debug(value));
        return *this;
    }
    /// Adds every item of a range.
    template <class R>
    DebugList& entries(R&& items) {
        for (auto&& item : items) entry(item);
        return *this;
    }
    /// Closes the brackets: "[]" when empty.
    Result finish();

   private:
    friend class fmt::Formatter;
    constexpr DebugList(Formatter& fmt, Result result) : inner_(fmt, result) {}
    DebugInner inner_;
};

/// Builds "{1, 2}"; made by Formatter::debug_set.
class QUOR_API DebugSet {
   public:
    DebugSet& entry(const ArgumentV1& value) {
        inner_.entry(value);
        return *this;
    }
    template <class T>
    DebugSet& entry(const T& value) {
        inner_.entry(ArgumentV1::debug(value));
        return *this;
    }
    template <class R>
    DebugSet& entries(R&& items) {
        for (auto&& item : items) entry(item);
        return *this;
    }
    /// Closes the braces: "{}" when empty.
    Result finish();

   private:
    friend class fmt::Formatter;
    constexpr DebugSet(Formatter& fmt, Result result) : inner_(fmt, result) {}
    DebugInner inner_;
};

/// Builds "{k: v, k2: v2}"; made by Formatter::debug_map. An entry is a key
/// then its value; `key` twice, `value` without a key and `finish` after a
/// lone key are programming errors and panic.
class QUOR_API DebugMap {
   public:
    /// Starts an entry. Panics "attempted to begin a new map entry without
    /// completing the previous one" when a key is already pending.
    DebugMap& key(const ArgumentV1& key, const Location& loc = Location::caller());
    /// Completes the pending entry. Panics "attempted to format a map value
    /// before its key" when no key is pending.
    DebugMap& value(const ArgumentV1& value, const Location& loc = Location::caller());
    DebugMap& entry(const ArgumentV1& key, const ArgumentV1& value, const Location& loc = Location::caller()) {
        this->key(key, loc);
        return this->value(value, loc);
    }
    template <class K>
    DebugMap& key(const K& k, const Location& loc = Location::caller()) {
        return key(ArgumentV1::debug(k), loc);
    }
    template <class V>
    DebugMap& value(const V& v, const Location& loc = Location::caller()) {
        return value(ArgumentV1::debug(v), loc);
    }
    template <class K, class V>
    DebugMap& entry(const K& k, const V& v, const Location& loc = Location::caller()) {
        key(k, loc);
        return value(v, loc);
    }
    /// Adds every pair of a range; each item must destructure into a key and
    /// a value (`auto [k, v] = item`).
    template <class R>
    DebugMap& entries(R&& items, const Location& loc = Location::caller()) {
        for (auto&& [k, v] : items) entry(k, v, loc);
        return *this;
    }
    /// Closes the braces. Panics "attempted to finish a map with a partial
    /// entry" when a key is pending.
    Result finish(const Location& loc = Location::caller());

   private:
    friend class fmt::Formatter;
    constexpr DebugMap(Formatter& fmt, Result result) : fmt_(&fmt), result_(result) {}

    Formatter* fmt_;
    Result result_;
    bool has_fields_ = false;
    bool has_key_ = false;
    PadAdapterState state_;
};

}  // namespace quor::core::fmt::builders

namespace quor::core::fmt {

namespace detail {
/// The last component of a possibly qualified type name ("geo::Point" gives
/// "Point"); template arguments are kept as written.
constexpr Str unqualified_name(Str name) {
    usize start = 0;
    const char* p = name.as_ptr();
    for (usize i = 0; i + 1 < name.len() && p[i] != '<'; ++i)
        if (p[i] == ':' && p[i + 1] == ':') start = i + 2;
    return Str::from_utf8_unchecked(p + start, name.len() - start);
}
}  // namespace detail

// Debug forms of the vocabulary types.

/// "Some(value)" or "None".
template <class T>
    requires HasDebug<::std::remove_cvref_t<T>>
struct Debug<Option<T>> {
    static Result fmt(const Option<T>& o, Formatter& f) {
        if (o.is_some()) return f.debug_tuple_field1_finish("Some", *o);
        return f.write_str("None");
    }
};

/// "Ok(value)" or "Err(error)".
template <class T, class E>
    requires(HasDebug<T> && HasDebug<E>)
struct Debug<core::result::Result<T, E>> {
    static Result fmt(const core::result::Result<T, E>& r, Formatter& f) {
        if (r.is_ok()) return f.debug_tuple_field1_finish("Ok", r.value());
        return f.debug_tuple_field1_finish("Err", r.error());
    }
};

/// The elements as a list: "[1, 2, 3]".
template <class T>
    requires HasDebug<::std::remove_const_t<T>>
struct Debug<Slice<T>> {
    static Result fmt(const Slice<T>& s, Formatter& f) { return f.debug_list().entries(s).finish(); }
};
template <class T, usize N>
    requires HasDebug<T>
struct Debug<T[N]> {
    static Result fmt(const T (&a)[N], Formatter& f) { return f.debug_list().entries(a).finish(); }
};

/// A type-erased value shows only that it is one: "Any { .. }".
template <>
struct Debug<any::DynAny> {
    QUOR_API static Result fmt(const any::DynAny& a, Formatter& f);
};

/// "Eq", "Ne" or "Match".
template <>
struct Debug<panicking::AssertKind> {
    QUOR_API static Result fmt(panicking::AssertKind kind, Formatter& f);
};

}  // namespace quor::core::fmt

// QUOR_DEBUG_STRUCT(Type, field...): gives Type the structure Debug form
// "Type { field: value, ... }" (with the type's unqualified name), each field
// shown with its own Debug form. Write it at global namespace scope, after
// the type:
//
//   struct Point { int x, y; };
//   QUOR_DEBUG_STRUCT(Point, x, y)
//
// With no fields, the form is the bare name.
#define QUOR_DEBUG_STRUCT(Type, ...)                                                                            \
    template <>                                                                                                 \
    struct quor::core::fmt::Debug<Type> {                                                                       \
        static ::quor::core::fmt::Result fmt(const Type& quor_value_ [[maybe_unused]],                         \
                                             ::quor::core::fmt::Formatter& quor_f_) {                           \
            constexpr ::quor::Str quor_name_ = ::quor::core::fmt::detail::unqualified_name(#Type);              \
            __VA_OPT__(static constexpr ::quor::Str quor_names_[] = {QUOR_FMT_FOR_EACH(QUOR_FMT_FIELD_NAME_,    \
                                                                                       __VA_ARGS__)};           \
                       const ::quor::core::fmt::ArgumentV1 quor_values_[] = {                                   \
                           QUOR_FMT_FOR_EACH(QUOR_FMT_FIELD_VALUE_, __VA_ARGS__)};                              \
                       return quor_f_.debug_struct_fields_finish(quor_name_, quor_names_, quor_values_);)       \
            return quor_f_.write_str(quor_name_);                                                               \
        }                                                                                                       \
    };

#define QUOR_FMT_FIELD_NAME_(field) #field,
#define QUOR_FMT_FIELD_VALUE_(field) ::quor::core::fmt::ArgumentV1::debug(quor_value_.field),

// QUOR_FMT_FOR_EACH(m, a, b, ...) expands to m(a) m(b) ...: up to 256
// arguments through rescans, without one macro per count.
#define QUOR_FMT_FOR_EACH(macro, ...) \
    __VA_OPT__(QUOR_FMT_EXPAND_(QUOR_FMT_FOR_EACH_STEP_(macro, __VA_ARGS__)))
#define QUOR_FMT_FOR_EACH_STEP_(macro, first, ...) \
    macro(first) __VA_OPT__(QUOR_FMT_FOR_EACH_AGAIN_ QUOR_FMT_PARENS_(macro, __VA_ARGS__))
#define QUOR_FMT_FOR_EACH_AGAIN_() QUOR_FMT_FOR_EACH_STEP_
#define QUOR_FMT_PARENS_ ()
#define QUOR_FMT_EXPAND_(...) QUOR_FMT_EXPAND3_(QUOR_FMT_EXPAND3_(QUOR_FMT_EXPAND3_(QUOR_FMT_EXPAND3_(__VA_ARGS__))))
#define QUOR_FMT_EXPAND3_(...) QUOR_FMT_EXPAND2_(QUOR_FMT_EXPAND2_(QUOR_FMT_EXPAND2_(QUOR_FMT_EXPAND2_(__VA_ARGS__))))
#define QUOR_FMT_EXPAND2_(...) QUOR_FMT_EXPAND1_(QUOR_FMT_EXPAND1_(QUOR_FMT_EXPAND1_(QUOR_FMT_EXPAND1_(__VA_ARGS__))))
#define QUOR_FMT_EXPAND1_(...) QUOR_FMT_EXPAND0_(QUOR_FMT_EXPAND0_(QUOR_FMT_EXPAND0_(QUOR_FMT_EXPAND0_(__VA_ARGS__))))
#define QUOR_FMT_EXPAND0_(...) __VA_ARGS__

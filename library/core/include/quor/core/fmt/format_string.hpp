// Format strings checked and compiled at compile time.
//
// `"x = {:>8}"_f` is an empty value whose type carries the string. Each
// distinct string gets one FormatTable: its pieces, specs and argument
// layout live in static storage, so a call site only stores its argument
// pointers and passes the tables' addresses. Malformed strings, missing or
// unused arguments and arguments without the requested form do not compile.
#pragma once

#include <type_traits>
#include <utility>

#include <quor/core/fmt/detail/parse.hpp>
#include <quor/core/fmt/formatter.hpp>

namespace quor::core::fmt {

/// A string literal as a template argument.
template <usize N>
struct FixedString {
    char chars[N] = {};
    consteval FixedString(const char (&s)[N]) {
        for (usize i = 0; i < N; ++i) chars[i] = s[i];
    }
    consteval FixedString() = default;
    static constexpr usize size = N - 1;  // without the terminating NUL
};

/// The same string with "\n" appended, for the line-printing calls.
template <FixedString S>
consteval auto with_newline() {
    FixedString<sizeof(S.chars) + 1> out;
    for (usize i = 0; i + 1 < sizeof(S.chars); ++i) out.chars[i] = S.chars[i];
    out.chars[sizeof(S.chars) - 1] = '\n';
    out.chars[sizeof(S.chars)] = 0;
    return out;
}

namespace detail {

template <Trait K, class T>
struct TraitOf;
template <class T> struct TraitOf<Trait::Display, T> { using type = Display<T>; };
template <class T> struct TraitOf<Trait::Debug, T> { using type = Debug<T>; };
template <class T> struct TraitOf<Trait::LowerHex, T> { using type = LowerHex<T>; };
template <class T> struct TraitOf<Trait::UpperHex, T> { using type = UpperHex<T>; };
template <class T> struct TraitOf<Trait::Octal, T> { using type = Octal<T>; };
template <class T> struct TraitOf<Trait::Binary, T> { using type = Binary<T>; };
template <class T> struct TraitOf<Trait::LowerExp, T> { using type = LowerExp<T>; };
template <class T> struct TraitOf<Trait::UpperExp, T> { using type = UpperExp<T>; };
template <class T> struct TraitOf<Trait::Pointer, T> { using type = Pointer<T>; };

/// True when T has the text form K (a count must be a usize).
template <Trait K, class T>
constexpr bool has_form() {
    if constexpr (K == Trait::Count) {
        return ::std::is_same_v<T, usize>;
    } else {
        return requires(const T& v, Formatter& f) {
            { TraitOf<K, T>::type::fmt(v, f) } -> ::std::same_as<Result>;
        };
    }
}

template <usize I, class T, class... R>
struct TypeAtImpl {
    using type = typename TypeAtImpl<I - 1, R...>::type;
};
template <class T, class... R>
struct TypeAtImpl<0, T, R...> {
    using type = T;
};
/// The I-th type of A.
template <usize I, class... A>
using TypeAt = typename TypeAtImpl<I, A...>::type;

template <class T, usize N>
struct Array {
    T items[N > 0 ? N : 1];
};

}  // namespace detail

/// The static tables of one format string.
template <FixedString S>
struct FormatTable {
    static constexpr usize N = FixedString<sizeof(S.chars)>::size;
    static constexpr detail::Parsed<N> parsed = detail::parse<N>(S.chars, N);
    static constexpr bool valid = detail::report(parsed.error);

    static constexpr usize n_pieces = parsed.n_pieces;
    static constexpr usize n_slots = parsed.n_slots;
    static constexpr usize n_args = parsed.n_args;
    static constexpr bool simple = parsed.is_simple();
    static constexpr usize n_specs = simple ? 0 : parsed.n_holders;

    static constexpr detail::Array<char, parsed.text_len + 1> text = [] {
        detail::Array<char, parsed.text_len + 1> t{};
        for (usize i = 0; i < parsed.text_len; ++i) t.items[i] = parsed.text[i];
        return t;
    }();
    static constexpr detail::Array<Str, n_pieces> pieces = [] {
        detail::Array<Str, n_pieces> out{};
        for (usize i = 0; i < n_pieces; ++i)
            out.items[i] = Str::from_utf8_unchecked(text.items + parsed.piece_start[i], parsed.piece_len[i]);
        return out;
    }();
    static constexpr detail::Array<ArgSpec, n_specs> specs = [] {
        detail::Array<ArgSpec, n_specs> out{};
        for (usize i = 0; i < n_specs; ++i) {
            const detail::RawPlaceholder& h = parsed.holders[i];
            auto count = [&](const detail::RawCount& c, usize slot) {
                if (c.tag == FormatCount::FromArgument) return FormatCount::from_argument(slot);
                if (c.tag == FormatCount::Literal) return FormatCount::literal(c.value);
                return FormatCount::unspecified();
            };
            out.items[i] = ArgSpec{count(h.precision, parsed.precision_slot[i]), count(h.width, parsed.width_slot[i]),
                                   h.flags,   h.fill, h.align, parsed.holder_slot[i]};
        }
        return out;
    }();

    static constexpr const ArgSpec* specs_ptr() { return n_specs ? specs.items : nullptr; }

    /// Checks the argument types against the string.
    template <class... A>
    static consteval bool check_arguments() {
        static_assert(sizeof...(A) >= n_args, "the format string refers to more arguments than were given");
        static_assert(sizeof...(A) <= n_args || !valid, "an argument is never used by the format string");
        static_assert(parsed.all_used(), "an argument is never used by the format string");
        if constexpr (sizeof...(A) >= n_args) {
            return []<usize... I>(::std::index_sequence<I...>) {
                constexpr bool ok[] = {true, slot_ok<I, A...>()...};
                for (bool b : ok)
                    if (!b) return false;
                return true;
            }(::std::make_index_sequence<n_slots>{});
        }
        return false;
    }

    template <usize I, class... A>
    static consteval bool slot_ok() {
        constexpr detail::Slot slot = parsed.slots[I];
        using T = ::std::remove_cvref_t<detail::TypeAt<slot.arg, A...>>;
        constexpr bool ok = detail::has_form<slot.trait, T>();
        if constexpr (slot.trait == detail::Trait::Count)
            static_assert(ok, "a width or precision argument must be a usize");
        else
            static_assert(ok, "an argument's type has no text form of the kind the format string asks for");
        return ok;
    }

    /// The formatting function of slot I for arguments A.
    template <usize I, class... A>
    static constexpr FormatFn slot_fn() {
        constexpr detail::Slot slot = parsed.slots[I];
        using T = ::std::remove_cvref_t<detail::TypeAt<slot.arg, A...>>;
        if constexpr (slot.trait == detail::Trait::Count) {
            return &USIZE_MARKER;
        } else if constexpr (detail::has_form<slot.trait, T>()) {
            return &erased_fmt<typename detail::TraitOf<slot.trait, T>::type, T>;
        } else {
            return nullptr;
        }
    }
};

/// A format string as a value; build it with the `_f` literal suffix.
template <FixedString S>
struct FormatString {
    using Table = FormatTable<S>;
};

/// Arguments bound to one call: the argument array lives here, the rest in
/// the static tables. `get()` gives the engine's view; keep this value alive
/// while that view is in use.
template <usize K>
struct BoundArguments {
    ArgumentV1 argv[K > 0 ? K : 1];
    const ArgSpec* specs;
    usize n_specs;
    const Str* pieces;
    usize n_pieces;

    constexpr Arguments get() const { return Arguments{specs, n_specs, pieces, n_pieces, argv, K}; }
};

namespace detail {
template <FixedString S, class... A, usize... I>
constexpr BoundArguments<FormatTable<S>::n_slots> bind([[maybe_unused]] const void* const* ptrs,
                                                     ::std::index_sequence<I...>) {
    using T = FormatTable<S>;
    return BoundArguments<T::n_slots>{{ArgumentV1{ptrs[T::parsed.slots[I].arg], T::template slot_fn<I, A...>()}...},
                                      T::specs_ptr(),
                                      T::n_specs,
                                      T::pieces.items,
                                      T::n_pieces};
}
}  // namespace detail

/// Binds values to a format string's tables. The result refers to the
/// values, so they must be named objects that outlive it: temporaries are
/// refused at compile time.
template <FixedString S, class... A>
    requires(FormatTable<S>::valid && (::std::is_lvalue_reference_v<A> && ...))
constexpr BoundArguments<FormatTable<S>::n_slots> format_args(FormatString<S>, A&&... values) {
    using T = FormatTable<S>;
    static_assert(T::template check_arguments<::std::remove_cvref_t<A>...>());
    const void* ptrs[] = {static_cast<const void*>(&values)..., nullptr};
    return detail::bind<S, ::std::remove_cvref_t<A>...>(ptrs, ::std::make_index_sequence<T::n_slots>{});
}
template <FixedString S, class... A>
    requires(FormatTable<S>::valid && !(::std::is_lvalue_reference_v<A> && ...))
void format_args(FormatString<S>, A&&...) {
    static_assert(sizeof...(A) == 0, "format_args keeps references to its arguments: pass named values, not temporaries");
}

/// Writes formatted text into any sink.
template <FixedString S, class... A>
    requires(FormatTable<S>::valid)
Result write(Write& sink, FormatString<S> fmt, const A&... values) {
    return sink.write_fmt(format_args(fmt, values...).get());
}
template <FixedString S, class... A>
    requires(FormatTable<S>::valid)
Result writeln(Write& sink, FormatString<S>, const A&... values) {
    return write(sink, FormatString<with_newline<S>()>{}, values...);
}
/// Writes formatted text into a TextSink (an owned String, say).
template <FixedString S, TextSink T, class... A>
    requires(FormatTable<S>::valid)
Result write(T& sink, FormatString<S> fmt, const A&... values) {
    SinkAdapter<T> adapter(sink);
    return write(static_cast<Write&>(adapter), fmt, values...);
}
template <FixedString S, TextSink T, class... A>
    requires(FormatTable<S>::valid)
Result writeln(T& sink, FormatString<S>, const A&... values) {
    return write(sink, FormatString<with_newline<S>()>{}, values...);
}
/// Writes formatted text through a formatter's sink, as a text form's body does.
template <FixedString S, class... A>
    requires(FormatTable<S>::valid)
Result write(Formatter& f, FormatString<S> fmt, const A&... values) {
    return f.write_fmt(format_args(fmt, values...).get());
}

/// A format string paired with the location of the call that uses it, for
/// calls that panic. Built implicitly from a `_f` string; `apply` binds the
/// values and hands the Arguments to a continuation.
template <class... A>
struct FormatAt {
    using Continuation = void (*)(const Arguments& args, void* context);
    using Apply = void (*)(const void* const* values, Continuation k, void* context);
    Apply apply;
    Location loc;

    template <FixedString S>
        requires(FormatTable<S>::valid)
    consteval FormatAt(FormatString<S>, Location l = Location::caller()) : apply(&apply_with<S>), loc(l) {
        static_assert(FormatTable<S>::template check_arguments<A...>());
    }

   private:
    template <FixedString S>
    static void apply_with(const void* const* ptrs, Continuation k, void* context) {
        auto bound = detail::bind<S, A...>(ptrs, ::std::make_index_sequence<FormatTable<S>::n_slots>{});
        k(bound.get(), context);
    }
};

}  // namespace quor::core::fmt

namespace quor {
inline namespace literals {
/// `"text {}"_f`: a format string checked at compile time.
template <core::fmt::FixedString S>
constexpr core::fmt::FormatString<S> operator""_f() {
    return {};
}
}  // namespace literals
}  // namespace quor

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

/// The formatting function of form K for T, or nullptr when T has no such form.
template <Trait K, class T>
constexpr FormatFn form_fn() {
    if constexpr (K == Trait::Count) {
        return ::std::is_same_v<T, usize> ? &USIZE_MARKER : nullptr;
    } else if constexpr (has_form<K, T>()) {
        return &erased_fmt<typename TraitOf<K, T>::type, T>;
    } else {
        return nullptr;
    }
}

/// Every form of T, indexed by Trait. Keyed by the type alone, so all the
/// format strings of a translation unit share one per argument type.
template <class T>
inline constexpr FormatFn forms_of[usize(Trait::Count) + 1] = {
    form_fn<Trait::Display, T>(),  form_fn<Trait::Debug, T>(),    form_fn<Trait::LowerHex, T>(),
    form_fn<Trait::UpperHex, T>(), form_fn<Trait::Octal, T>(),    form_fn<Trait::Binary, T>(),
    form_fn<Trait::LowerExp, T>(), form_fn<Trait::UpperExp, T>(), form_fn<Trait::Pointer, T>(),
    form_fn<Trait::Count, T>(),
};

template <class... A>
inline constexpr const FormatFn* forms_table[] = {forms_of<A>..., nullptr};

/// Which forms T has, indexed by Trait. Kept apart from forms_of: whether a
/// function's address is null is not a constant under every compile mode
/// (the sanitizers', for one).
template <class T>
inline constexpr bool has_forms[usize(Trait::Count) + 1] = {
    has_form<Trait::Display, T>(),  has_form<Trait::Debug, T>(),    has_form<Trait::LowerHex, T>(),
    has_form<Trait::UpperHex, T>(), has_form<Trait::Octal, T>(),    has_form<Trait::Binary, T>(),
    has_form<Trait::LowerExp, T>(), has_form<Trait::UpperExp, T>(), has_form<Trait::Pointer, T>(),
    has_form<Trait::Count, T>(),
};
template <class... A>
inline constexpr const bool* has_forms_table[] = {has_forms<A>..., nullptr};

/// Which user argument fills an argument slot, and the function that formats it.
struct SlotBinding {
    usize arg;
    FormatFn fn;
};

/// The slots of a parse bound to argument types: `forms[a]` is forms_of of
/// argument a. A missing form leaves a null function, reported by the caller.
/// Keyed by sizes only, so strings of the same shape share it.
template <usize K, usize C>
constexpr Array<SlotBinding, K> bind_slots(const Parsed<C>& p, const FormatFn* const* forms) {
    Array<SlotBinding, K> out{};
    for (usize i = 0; i < K; ++i) out.items[i] = SlotBinding{p.slots[i].arg, forms[p.slots[i].arg][usize(p.slots[i].trait)]};
    return out;
}
/// The first slot whose argument lacks its form (`has[a]` is has_forms of
/// argument a), or n_slots.
template <usize H>
constexpr usize first_unbound(const Parsed<H>& p, const bool* const* has) {
    for (usize i = 0; i < p.n_slots; ++i)
        if (!has[p.slots[i].arg][usize(p.slots[i].trait)]) return i;
    return p.n_slots;
}

/// Whether `given` arguments whose forms are `has` fit a parse: none
/// missing, none unused, each with the form its placeholders ask for.
template <usize H>
constexpr bool fits(const Parsed<H>& p, usize given, const bool* const* has) {
    return given >= p.n_args && p.first_unused(given) == given && first_unbound(p, has) == p.n_slots;
}

template <bool Fits>
struct Fitting {
    template <class Table, class... A>
    static constexpr bool checked = true;
};
template <>
struct Fitting<false> {
    template <class Table, class... A>
    static constexpr bool checked = Table::template arguments_ok<A...>();
};

/// A format string's tables bound to one list of argument types.
struct Compiled {
    const SlotBinding* slots;
    usize n_slots;
    const ArgSpec* specs;
    usize n_specs;
    const Str* pieces;
    usize n_pieces;
};

/// The literal text of a parse of s, braces unescaped: its pieces' bytes.
template <usize L, usize H>
constexpr Array<char, L + 1> text_of(const Parsed<H>& p, const char* s) {
    Array<char, L + 1> t{};
    usize o = 0;
    for (usize k = 0; k < p.n_pieces; ++k)
        for (usize i = p.piece_src[k]; i < p.piece_src_end[k]; ++i) {
            t.items[o++] = s[i];
            if (s[i] == '{' || s[i] == '}') ++i;  // skips the second of "{{" or "}}"
        }
    return t;
}
template <usize K, usize C>
constexpr Array<Str, K> pieces_of(const Parsed<C>& p, const char* text) {
    Array<Str, K> out{};
    for (usize i = 0; i < K; ++i) out.items[i] = Str::from_utf8_unchecked(text + p.piece_start[i], p.piece_len[i]);
    return out;
}
constexpr FormatCount count_of(const RawCount& c, usize slot) {
    if (c.tag == FormatCount::FromArgument) return FormatCount::from_argument(slot);
    if (c.tag == FormatCount::Literal) return FormatCount::literal(c.value);
    return FormatCount::unspecified();
}
template <usize K, usize C>
constexpr Array<ArgSpec, K> specs_of(const Parsed<C>& p) {
    Array<ArgSpec, K> out{};
    for (usize i = 0; i < K; ++i) {
        const RawPlaceholder& h = p.holders[i];
        out.items[i] = ArgSpec{count_of(h.precision, p.precision_slot[i]), count_of(h.width, p.width_slot[i]),
                               h.flags, h.fill, h.align, p.holder_slot[i]};
    }
    return out;
}

/// One object per format string and argument types, so that a string costs
/// the compiler one symbol: the view that calls read, and the arrays it
/// points to.
template <usize L, usize KP, usize KS, usize KB>
struct Tables {
    Compiled view;
    Array<char, L + 1> text;
    Array<Str, KP> pieces;
    Array<ArgSpec, KS> specs;
    Array<SlotBinding, KB> slots;
};

/// The tables of `self` (their final address) from a parse of s.
template <usize L, usize KP, usize KS, usize KB, usize H>
constexpr Tables<L, KP, KS, KB> compile(const Tables<L, KP, KS, KB>* self, const Parsed<H>& p, const char* s,
                                        const FormatFn* const* forms) {
    return Tables<L, KP, KS, KB>{
        Compiled{self->slots.items, KB, KS ? self->specs.items : nullptr, KS, self->pieces.items, KP},
        text_of<L>(p, s), pieces_of<KP>(p, self->text.items), specs_of<KS>(p), bind_slots<KB>(p, forms)};
}


/// Whether a string parsed; only a faulty one instantiates the reporting
/// templates, whose failure is the compiler's message.
template <bool Parsed>
struct Syntax {
    template <FixedString S, usize N, ParseError E, usize At>
    static constexpr bool ok = true;
};
template <>
struct Syntax<false> {
    template <FixedString S, usize N, ParseError E, usize At>
    static constexpr bool ok = report<mark<N + 4>(S.chars, N, At)>(E);
};

}  // namespace detail

/// The static tables of one format string.
template <FixedString S>
struct FormatTable {
    static constexpr usize N = FixedString<sizeof(S.chars)>::size;
    static constexpr usize H = detail::count_open(S.chars, N);
    static constexpr detail::Parsed<H> parsed = detail::parse<H>(S.chars, N);
    static constexpr bool valid =
        detail::Syntax<parsed.error == detail::ParseError::None>::template ok<S, N, parsed.error, parsed.error_at>;

    static constexpr usize n_pieces = parsed.n_pieces;
    static constexpr usize n_slots = parsed.n_slots;
    static constexpr usize n_args = parsed.n_args;
    static constexpr bool simple = parsed.is_simple();
    static constexpr usize n_specs = simple ? 0 : parsed.n_holders;

    using Tables = detail::Tables<parsed.text_len, n_pieces, n_specs, n_slots>;
    /// Everything a call with argument types A reads, in one object: the
    /// view, then the text, pieces, specs and slots it points to.
    template <class... A>
    struct Bound {
        static constexpr Tables tables = detail::compile(&Bound::tables, parsed, S.chars, detail::forms_table<A...>);
    };


    /// Whether argument types A fit the string; a misfit is a compile
    /// error naming the fault, marking its placeholder in the string and
    /// naming the type. The checks run in this order so that the slot
    /// tables are only built for arguments that exist.
    template <class... A>
    static constexpr bool arguments_ok() {
        constexpr usize given = sizeof...(A);
        if constexpr (given < n_args) {
            return detail::report_missing_argument<mark(parsed.first_missing(given))>(true);
        } else if constexpr (parsed.first_unused(given) < given) {
            return detail::report_never_used<mark(N + 1), parsed.first_unused(given)>(true);
        } else if constexpr (constexpr usize i = detail::first_unbound(parsed, detail::has_forms_table<A...>); i < n_slots) {
            using T = detail::TypeAt<parsed.slots[i].arg, A...>;
            if constexpr (parsed.slots[i].trait == detail::Trait::Count)
                return detail::report_count_not_usize<mark(parsed.slot_src[i]), T>(true);
            else
                return detail::report_no_such_form<mark(parsed.slot_src[i]), T>(true);
        } else {
            return true;
        }
    }
    /// The check as most calls take it: one evaluation keyed by sizes, and
    /// only a misfit instantiates arguments_ok for its message.
    template <class... A>
    static constexpr bool arguments_checked = detail::Fitting<detail::fits(
        parsed, sizeof...(A), detail::has_forms_table<A...>)>::template checked<FormatTable, A...>;

   private:
    static constexpr detail::Marked<N + 4> mark(usize at) { return detail::mark<N + 4>(S.chars, N, at); }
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
/// The arguments of one call: each slot's value pointer and function. Keyed
/// by the slot count only; the tables come from the string's FormatTable.
template <usize K>
constexpr BoundArguments<K> bind(const void* const* ptrs, const Compiled& t) {
    BoundArguments<K> out{{}, t.specs, t.n_specs, t.pieces, t.n_pieces};
    for (usize i = 0; i < K; ++i) out.argv[i] = ArgumentV1{ptrs[t.slots[i].arg], t.slots[i].fn};
    return out;
}
}  // namespace detail

/// Binds values to a format string's tables. The result refers to the
/// values, so they must be named objects that outlive it: temporaries are
/// refused at compile time.
template <FixedString S, class... A>
    requires(FormatTable<S>::valid && (::std::is_lvalue_reference_v<A> && ...))
constexpr BoundArguments<FormatTable<S>::n_slots> format_args(FormatString<S>, A&&... values) {
    using T = FormatTable<S>;
    if constexpr (T::template arguments_checked<::std::remove_cvref_t<A>...>) {
        const void* ptrs[] = {static_cast<const void*>(&values)..., nullptr};
        return detail::bind<T::n_slots>(ptrs, T::template Bound<::std::remove_cvref_t<A>...>::tables.view);
    } else {
        return {};
    }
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
/// values and hands the Arguments to a continuation. It holds only the
/// address of the string's tables, so the functions taking it are keyed by
/// the argument types alone, not by each string.
template <class... A>
struct FormatAt {
    using Continuation = void (*)(const Arguments& args, void* context);
    const detail::Compiled* tables;
    Location loc;

    template <FixedString S>
        requires(FormatTable<S>::valid)
    consteval FormatAt(FormatString<S>, Location l = Location::caller())
        : tables(&FormatTable<S>::template Bound<A...>::tables.view), loc(l) {
        static_assert(FormatTable<S>::template arguments_checked<A...>);
    }

    /// Binds `values` (pointers to the arguments, in order) and calls k.
    void apply(const void* const* values, Continuation k, void* context) const {
        // An argument fills at most one slot per form.
        constexpr usize most = sizeof...(A) * (usize(detail::Trait::Count) + 1);
        ArgumentV1 argv[most > 0 ? most : 1];
        const detail::Compiled& t = *tables;
        for (usize i = 0; i < t.n_slots; ++i) argv[i] = ArgumentV1{values[t.slots[i].arg], t.slots[i].fn};
        k(Arguments{t.specs, t.n_specs, t.pieces, t.n_pieces, argv, t.n_slots}, context);
    }
};

}  // namespace quor::core::fmt

namespace quor {
inline namespace literals {
/// `"text {}"_f`: a format string checked at compile time.
template <core::fmt::FixedString S>
consteval core::fmt::FormatString<S> operator""_f() {
    return {};
}
}  // namespace literals
}  // namespace quor

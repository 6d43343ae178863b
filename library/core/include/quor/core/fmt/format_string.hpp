// Format strings checked and compiled at compile time.
//
// `"x = {:>8}"_f` is an empty value whose type carries the string and its
// parse. Each distinct string, bound to its argument types, gets one static
// object: its pieces, specs and argument layout, so a call site only passes
// its values and the tables' address. Malformed strings, missing or unused
// arguments and arguments without the requested form do not compile.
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
struct FormatStringBase {};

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
/// argument a. Arguments that do not `fit` (the fault is reported apart)
/// leave null functions, as does a missing form. Keyed by sizes only, so
/// strings of the same shape share it.
template <usize K, usize C>
constexpr Array<SlotBinding, K> bind_slots(const Parsed<C>& p, const FormatFn* const* forms, bool fit) {
    Array<SlotBinding, K> out{};
    for (usize i = 0; i < K; ++i)
        out.items[i] = SlotBinding{p.slots[i].arg, fit ? forms[p.slots[i].arg][usize(p.slots[i].trait)] : nullptr};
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

/// A format string's tables bound to one list of argument types.
struct Compiled {
    const SlotBinding* slots;
    usize n_slots;
    const ArgSpec* specs;
    usize n_specs;
    const Str* pieces;
    usize n_pieces;
};

/// The text that a parse of s's pieces point into, followed by "\n" when
/// `line` is set (for the line-writing calls, which so share the parse of
/// the string they were given). Without escaped braces it is s itself, its
/// terminating NUL turned into the newline: one copy of the whole string,
/// which costs the compiler far less than a copy byte by byte. Otherwise it
/// is the pieces' bytes, unescaped.
template <bool Whole, usize T, usize H, usize M>
constexpr FixedString<T> text_of(const Parsed<H>& p, const FixedString<M>& s, bool line) {
    if constexpr (Whole) {
        FixedString<T> t = s;
        if (line) t.chars[M - 1] = '\n';
        return t;
    } else {
        FixedString<T> t;
        usize o = 0;
        for (usize k = 0; k < p.n_pieces; ++k)
            for (usize i = p.piece_src[k]; i < p.piece_src_end[k]; ++i) {
                t.chars[o++] = s.chars[i];
                if (s.chars[i] == '{' || s.chars[i] == '}') ++i;  // skips the second of "{{" or "}}"
            }
        if (line) t.chars[o] = '\n';
        return t;
    }
}
template <bool Whole, usize K, usize C>
constexpr Array<Str, K> pieces_of(const Parsed<C>& p, const char* text, bool line, usize newline_at) {
    Array<Str, K> out{};
    for (usize i = 0; i < p.n_pieces; ++i) {
        bool extended = line && i + 1 == p.n_pieces && p.ends_in_text;
        out.items[i] = Str::from_utf8_unchecked(text + (Whole ? p.piece_src[i] : p.piece_start[i]),
                                                p.piece_len[i] + extended);
    }
    // The newline after a final placeholder.
    if (line && !p.ends_in_text) out.items[p.n_pieces] = Str::from_utf8_unchecked(text + newline_at, 1);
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
template <usize T, usize KP, usize KS, usize KB>
struct Tables {
    Compiled view;
    FixedString<T> text;
    Array<Str, KP> pieces;
    Array<ArgSpec, KS> specs;
    Array<SlotBinding, KB> slots;
};

/// The tables of `self` (their final address) from a parse of s, with a
/// newline appended when `line` is set.
template <bool Whole, usize T, usize KP, usize KS, usize KB, usize H, usize M>
constexpr Tables<T, KP, KS, KB> compile(const Tables<T, KP, KS, KB>* self, const Parsed<H>& p, const FixedString<M>& s,
                                        bool line, const FormatFn* const* forms, bool fit) {
    return Tables<T, KP, KS, KB>{
        Compiled{self->slots.items, KB, KS ? self->specs.items : nullptr, KS, self->pieces.items, KP},
        text_of<Whole, T>(p, s, line), pieces_of<Whole, KP>(p, self->text.chars, line, Whole ? M - 1 : p.text_len),
        specs_of<KS>(p), bind_slots<KB>(p, forms, fit)};
}

}  // namespace detail

/// A format string as a value; build it with the `_f` literal suffix. Its
/// type carries the string and its parse. Everything else is keyed by this
/// type rather than by the string itself, which keeps each distinct string
/// to few template instances.
template <FixedString S>
struct FormatString : detail::FormatStringBase {
    static constexpr auto parsed =
        detail::parse<detail::count_open(S.chars, sizeof(S.chars) - 1)>(S.chars, sizeof(S.chars) - 1);
    // A function rather than a constant: each constant member costs every
    // distinct string its own instance.
    static constexpr const auto& string() { return S; }
};

namespace detail {

/// Whether F is a FormatString, asked of its type alone (matching the
/// template would handle the string once more).
template <class F>
concept FormatStringType = __is_base_of(FormatStringBase, F);

/// The string of F with its fault at byte `at` marked.
template <class F>
constexpr Marked<F::parsed.len + 4> mark_in(usize at) {
    return mark<F::parsed.len + 4>(F::string().chars, F::parsed.len, at);
}

/// The compile error for a string that does not parse, or for argument
/// types that do not fit it: the fault named, its place in the string
/// marked, the type named. The checks run in this order so that the slot
/// tables are only read for arguments that exist.
template <class F, class... A>
constexpr bool report_fault() {
    constexpr const auto& p = F::parsed;
    constexpr usize given = sizeof...(A);
    if constexpr (p.error != ParseError::None) {
        return report<mark_in<F>(p.error_at)>(p.error);
    } else if constexpr (given < p.n_args) {
        return report_missing_argument<mark_in<F>(p.first_missing(given))>(true);
    } else if constexpr (p.first_unused(given) < given) {
        return report_never_used<mark_in<F>(F::parsed.len + 1), p.first_unused(given)>(true);
    } else if constexpr (constexpr usize i = first_unbound(p, has_forms_table<A...>); i < p.n_slots) {
        using T = TypeAt<p.slots[i].arg, A...>;
        if constexpr (p.slots[i].trait == Trait::Count)
            return report_count_not_usize<mark_in<F>(p.slot_src[i]), T>(true);
        else
            return report_no_such_form<mark_in<F>(p.slot_src[i]), T>(true);
    } else {
        return true;
    }
}
/// Only a faulty string instantiates report_fault, whose failure is the
/// compiler's message.
template <bool Fits>
struct Checked {
    template <class F, class... A>
    static constexpr bool ok = true;
};
template <>
struct Checked<false> {
    template <class F, class... A>
    static constexpr bool ok = report_fault<F, A...>();
};

/// The tables of F followed by "\n" when `Line` is set.
template <class F, bool Line>
using TablesOf = Tables<F::parsed.escaped ? F::parsed.text_len + Line + 1 : F::parsed.len + 1,
                        F::parsed.n_pieces + (Line && !F::parsed.ends_in_text), F::parsed.n_specs, F::parsed.n_slots>;

/// Whether argument types A fit F: the string parsed, and no argument is
/// missing, unused or without the form its placeholders ask for. A misfit
/// is a compile error (see report_fault).
template <class F, class... A>
inline constexpr bool arguments_fit = Checked<F::parsed.error == ParseError::None &&
                                              fits(F::parsed, sizeof...(A), has_forms_table<A...>)>::template ok<F, A...>;

/// Everything a call of F with argument types A reads, in one object: the
/// view, then the text, pieces, specs and slots it points to. Checks the
/// types first, so that a misfit stops at its message.
template <class F, bool Line, class... A>
inline constexpr TablesOf<F, Line> bound_tables =
    compile<!F::parsed.escaped>(&bound_tables<F, Line, A...>, F::parsed, F::string(), Line, forms_table<A...>,
                               arguments_fit<F, A...>);

}  // namespace detail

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
/// by the slot count only; the tables come from the string's FormatString.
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
constexpr BoundArguments<FormatString<S>::parsed.n_slots> format_args(FormatString<S>, A&&... values) {
    static_assert((::std::is_lvalue_reference_v<A> && ...),
                  "format_args keeps references to its arguments: pass named values, not temporaries");
    using F = FormatString<S>;
    if constexpr ((::std::is_lvalue_reference_v<A> && ...) && detail::arguments_fit<F, ::std::remove_cvref_t<A>...>) {
        const void* ptrs[] = {static_cast<const void*>(&values)..., nullptr};
        return detail::bind<F::parsed.n_slots>(ptrs, detail::bound_tables<F, false, ::std::remove_cvref_t<A>...>.view);
    } else {
        return {};
    }
}

/// A format string paired with the location of the call that uses it.
/// Built implicitly from a `_f` string, it holds only the address of the
/// string's tables bound to argument types A, so that the functions taking
/// it are keyed by the argument types alone, not by each string. The
/// location is kept as the compiler's own record of the call (one address
/// of static data) and made a Location only when a panic reports it: a call
/// site then stores nothing, which also keeps it cheap to compile.
template <class... A>
struct FormatAt {
    using Continuation = void (*)(const Arguments& args, void* context);
    const detail::Compiled* tables;
    ::std::source_location here;

    Location loc() const { return Location::caller(here); }

    template <class F>
        requires detail::FormatStringType<F>
    consteval FormatAt(F, ::std::source_location l = ::std::source_location::current())
        : tables(&detail::bound_tables<F, false, A...>.view), here(l) {}

    /// Binds `values` (pointers to the arguments, in order) and calls k.
    void apply(const void* const* values, Continuation k, void* context) const {
        // An argument fills at most one slot per form.
        constexpr usize most = sizeof...(A) * (usize(detail::Trait::Count) + 1);
        ArgumentV1 argv[most > 0 ? most : 1];
        const detail::Compiled& t = *tables;
        for (usize i = 0; i < t.n_slots; ++i) argv[i] = ArgumentV1{values[t.slots[i].arg], t.slots[i].fn};
        k(Arguments{t.specs, t.n_specs, t.pieces, t.n_pieces, argv, t.n_slots}, context);
    }

   protected:
    constexpr FormatAt(const detail::Compiled* t, ::std::source_location l) : tables(t), here(l) {}
};

/// The same for the line-writing calls: the tables are those of the string
/// followed by "\n", built from the parse of the string as given, so that
/// a fault is reported against the caller's own text.
template <class... A>
struct FormatLineAt : FormatAt<A...> {
    template <class F>
        requires detail::FormatStringType<F>
    consteval FormatLineAt(F, ::std::source_location l = ::std::source_location::current())
        : FormatAt<A...>(&detail::bound_tables<F, true, A...>.view, l) {}
};

/// How an argument reaches the shared binding code: a small plain value (a
/// number, a character, an enumerator, a pointer, a Str) by value, so that
/// the caller's variable need not live in memory and nothing of the caller
/// escapes into the call; anything else by reference.
template <class T>
using Passed = ::std::conditional_t<::std::is_arithmetic_v<T> || ::std::is_enum_v<T> || ::std::is_pointer_v<T> ||
                                        ::std::is_same_v<T, Str>,
                                    T, const T&>;

namespace detail {
/// Binds values (passed as P) to a string's tables and hands the Arguments
/// to `Sink::take(args, target)`. Inlined, the optimiser reads the tables
/// as constants and the binding folds away.
template <class Sink, class... P>
inline typename Sink::Output bind_and_take(const Compiled& t, typename Sink::Target target, P... values) {
    const void* ptrs[] = {static_cast<const void*>(&values)..., nullptr};
    // An argument fills at most one slot per form.
    constexpr usize most = sizeof...(P) * (usize(Trait::Count) + 1);
    ArgumentV1 argv[most > 0 ? most : 1];
    for (usize i = 0; i < t.n_slots; ++i) argv[i] = ArgumentV1{ptrs[t.slots[i].arg], t.slots[i].fn};
    return Sink::take(Arguments{t.specs, t.n_specs, t.pieces, t.n_pieces, argv, t.n_slots}, target);
}
/// The same out of line, one copy per sink and list of argument types: a
/// call site then only moves its values into registers, names the tables
/// and calls, which keeps both its code and its compile time small. For the
/// calls whose sink costs far more than the call (allocation, output,
/// panics); writing into a sink stays inline, where it is fastest.
template <class Sink, class... P>
[[gnu::noinline]] typename Sink::Output with_values(const Compiled& t, typename Sink::Target target, P... values) {
    return bind_and_take<Sink, P...>(t, target, values...);
}

/// The sinks of write and writeln.
struct ToWrite {
    using Output = Result;
    using Target = Write*;
    static Result take(const Arguments& args, Write* sink) { return sink->write_fmt(args); }
};
struct ToFormatter {
    using Output = Result;
    using Target = Formatter*;
    static Result take(const Arguments& args, Formatter* f) { return f->write_fmt(args); }
};
template <TextSink T>
struct ToTextSink {
    using Output = Result;
    using Target = T*;
    static Result take(const Arguments& args, T* sink) {
        SinkAdapter<T> adapter(*sink);
        return adapter.write_fmt(args);
    }
};
}  // namespace detail

/// Writes formatted text into any sink.
template <class... A>
inline Result write(Write& sink, const FormatAt<::std::type_identity_t<A>...>& fmt, const A&... values) {
    return detail::bind_and_take<detail::ToWrite, Passed<A>...>(*fmt.tables, &sink, values...);
}
template <class... A>
inline Result writeln(Write& sink, const FormatLineAt<::std::type_identity_t<A>...>& fmt, const A&... values) {
    return detail::bind_and_take<detail::ToWrite, Passed<A>...>(*fmt.tables, &sink, values...);
}
/// Writes formatted text into a TextSink (an owned String, say).
template <TextSink T, class... A>
inline Result write(T& sink, const FormatAt<::std::type_identity_t<A>...>& fmt, const A&... values) {
    return detail::bind_and_take<detail::ToTextSink<T>, Passed<A>...>(*fmt.tables, &sink, values...);
}
template <TextSink T, class... A>
inline Result writeln(T& sink, const FormatLineAt<::std::type_identity_t<A>...>& fmt, const A&... values) {
    return detail::bind_and_take<detail::ToTextSink<T>, Passed<A>...>(*fmt.tables, &sink, values...);
}
/// Writes formatted text through a formatter's sink, as a text form's body does.
template <class... A>
inline Result write(Formatter& f, const FormatAt<::std::type_identity_t<A>...>& fmt, const A&... values) {
    return detail::bind_and_take<detail::ToFormatter, Passed<A>...>(*fmt.tables, &f, values...);
}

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

// Raising panics from user code: panic, assertions, unreachable.
#pragma once

#include <type_traits>

#include <quor/core/fmt.hpp>
#include <quor/core/panicking.hpp>

namespace quor::core::panicking {

/// The right-hand side of a failed pattern assertion: its Debug form is the
/// pattern's source text, unquoted.
struct Pattern {
    Str text;
};

/// The failure of an equality or inequality assertion: both operands are
/// shown in their Debug forms, then the caller's message if any.
template <class L, class R>
[[noreturn]] void assert_failed(AssertKind kind, const L& left, const R& right, const fmt::Arguments* args,
                                const Location& loc = Location::caller()) {
    assert_failed_inner(kind, fmt::ArgumentV1::debug(left), fmt::ArgumentV1::debug(right), args, loc);
}

/// The failure of a pattern assertion: "matches" with the pattern's text.
template <class L>
[[noreturn]] void assert_matches_failed(const L& left, Str pattern, const fmt::Arguments* args,
                                        const Location& loc = Location::caller()) {
    const Pattern right{pattern};
    assert_failed_inner(AssertKind::Match, fmt::ArgumentV1::debug(left), fmt::ArgumentV1::debug(right), args, loc);
}

/// The sink of a formatted panic: the message and the caller's location.
struct ToPanic {
    using Output = void;
    using Target = ::std::source_location;
    [[noreturn]] static void take(const fmt::Arguments& args, ::std::source_location here) {
        panic_fmt(args, Location::caller(here));
    }
};

}  // namespace quor::core::panicking

namespace quor::core::fmt {
template <>
struct Debug<panicking::Pattern> {
    static Result fmt(const panicking::Pattern& p, Formatter& f) { return f.write_str(p.text); }
};
}  // namespace quor::core::fmt

namespace quor {

/// Panics with a fixed message ("explicit panic" when none is given): a
/// string literal or a constant Str, kept as the payload without copying.
/// Text made at run time goes through a format string: `panic("{}"_f, s)`.
[[noreturn]] inline void panic(core::panicking::StaticStr message = "explicit panic",
                               const Location& loc = Location::caller()) {
    core::panicking::panic(message, loc);
}

/// Panics with a formatted message: `panic("bad value {}"_f, v)`.
template <class... A>
[[noreturn]] inline void panic(const core::fmt::FormatAt<::std::type_identity_t<A>...>& fmt, const A&... values) {
    core::fmt::detail::with_values<core::panicking::ToPanic, core::fmt::Passed<A>...>(*fmt.tables, fmt.here, values...);
    __builtin_unreachable();
}

/// Panics "internal error: entered unreachable code".
[[noreturn]] inline void unreachable(const Location& loc = Location::caller()) {
    core::panicking::unreachable_display(nullptr, loc);
}
/// Panics "not yet implemented".
[[noreturn]] inline void todo(const Location& loc = Location::caller()) {
    core::panicking::panic("not yet implemented", loc);
}
/// Panics "not implemented".
[[noreturn]] inline void unimplemented(const Location& loc = Location::caller()) {
    core::panicking::panic("not implemented", loc);
}

namespace detail {
using core::panicking::assert_failed;
template <class L, class R, class... A>
[[noreturn]] void assert_failed_fmt(core::panicking::AssertKind kind, const L& left, const R& right,
                                    const core::fmt::FormatAt<A...>& fmt, const A&... values) {
    const Location loc = fmt.loc();
    struct Context {
        core::panicking::AssertKind kind;
        const L* left;
        const R* right;
        const Location* loc;
    } ctx{kind, &left, &right, &loc};
    const void* ptrs[] = {static_cast<const void*>(&values)..., nullptr};
    fmt.apply(
        ptrs,
        [](const core::fmt::Arguments& args, void* c) {
            Context* x = static_cast<Context*>(c);
            assert_failed(x->kind, *x->left, *x->right, &args, *x->loc);
        },
        &ctx);
    __builtin_unreachable();
}
}  // namespace detail

/// Panics with both values' Debug forms unless left == right.
template <class L, class R>
void assert_eq(const L& left, const R& right, const Location& loc = Location::caller()) {
    if (!(left == right)) [[unlikely]]
        detail::assert_failed(core::panicking::AssertKind::Eq, left, right, nullptr, loc);
}
template <class L, class R, class... A>
void assert_eq(const L& left, const R& right, const core::fmt::FormatAt<::std::type_identity_t<A>...>& fmt,
               const A&... values) {
    if (!(left == right)) [[unlikely]]
        detail::assert_failed_fmt(core::panicking::AssertKind::Eq, left, right, fmt, values...);
}
/// Panics with both values' Debug forms when left == right.
template <class L, class R>
void assert_ne(const L& left, const R& right, const Location& loc = Location::caller()) {
    if (left == right) [[unlikely]]
        detail::assert_failed(core::panicking::AssertKind::Ne, left, right, nullptr, loc);
}
template <class L, class R, class... A>
void assert_ne(const L& left, const R& right, const core::fmt::FormatAt<::std::type_identity_t<A>...>& fmt,
               const A&... values) {
    if (left == right) [[unlikely]]
        detail::assert_failed_fmt(core::panicking::AssertKind::Ne, left, right, fmt, values...);
}

}  // namespace quor

/// Panics "assertion failed: {cond}" when `cond` is false.
#define QUOR_ASSERT(cond)                                                         \
    do {                                                                          \
        if (!(cond)) [[unlikely]]                                                 \
            ::quor::core::panicking::panic("assertion failed: " #cond);          \
    } while (0)

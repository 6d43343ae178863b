// The entry points through which every panic starts.
//
// Each takes only its operands and the caller's location; the messages, the
// argument tables and the formatting live once, in the library. None of them
// allocates, takes a lock or returns.
#pragma once

#include <type_traits>

#include <quor/core/fmt/forward.hpp>
#include <quor/core/panic/location.hpp>

namespace quor::core::panicking {

/// Text of static storage, the only text a panic keeps as its payload
/// without copying: a string literal, or a Str that is a constant
/// expression. Text known only at run time does not convert (the
/// conversion is not a constant expression); panic with it through a
/// format string, `panic("{}"_f, text)`, whose payload owns a copy.
// NOTE: this header is included by str.hpp, so Str is incomplete here;
// the members that need it are templates over it.
class StaticStr {
   public:
    template <usize N, class S = str::Str>
    consteval StaticStr(const char (&literal)[N]) : StaticStr(S(literal)) {}
    template <class S>
        requires ::std::is_same_v<S, str::Str>
    consteval StaticStr(const S& text) : ptr_(text.as_ptr()), len_(text.len()) {}
    /// For text the caller knows to be static, such as the literal pieces
    /// of an Arguments value.
    template <class S>
        requires ::std::is_same_v<S, str::Str>
    static constexpr StaticStr from_static_unchecked(const S& text) {
        return StaticStr(text.as_ptr(), text.len());
    }

    template <class S = str::Str>
    constexpr S as_str() const {
        return S::from_utf8_unchecked(ptr_, len_);
    }
    template <class S>
        requires ::std::is_same_v<S, str::Str>
    constexpr operator S() const {
        return S::from_utf8_unchecked(ptr_, len_);
    }

   private:
    constexpr StaticStr(const char* ptr, usize len) : ptr_(ptr), len_(len) {}
    const char* ptr_;
    usize len_;
};

/// A copy of `v` (the caller's location, or a message or text the caller
/// passed by reference) for the failing branch of a checked operation,
/// handed to the entry point there: `panic_bounds_check(i, len,
/// cold_copy(loc))`.
// NOTE: the copy is what keeps the check cheap. The caller's location is a
// temporary built where the operation is written; handed on by address,
// g++ builds all 24 bytes of it on the stack before the test, on every
// access. With only this copy escaping, the temporary dissolves into
// constants and the copy is built inside the cold branch: the hot path is
// the test and one predicted branch. Two more things keep it so, checked
// in the disassembly at -O2: a helper that holds the location (IndexAt,
// DerefAt) holds it by reference, since g++ does not see through a stored
// copy; and the checked accessors are forced inline, since g++ otherwise
// splits their failing branch into a function of its own that takes the
// caller's temporary by address again.
template <class T>
[[gnu::always_inline]] constexpr T cold_copy(const T& v) {
    static_assert(::std::is_trivially_copyable_v<T>, "cold_copy copies small plain values");
    return v;
}

/// Which comparison an assertion made.
enum class AssertKind : u8 { Eq = 0, Ne = 1, Match = 2 };

/// Panics with a formatted message; the panic may unwind.
[[noreturn]] QUOR_API QUOR_COLD void panic_fmt(const fmt::Arguments& args, const Location& loc = Location::caller());
/// Panics with a formatted message; the panic may not unwind and ends the process.
[[noreturn]] QUOR_API QUOR_COLD void panic_nounwind_fmt(const fmt::Arguments& args,
                                                        const Location& loc = Location::caller());
/// Panics with a fixed message, which becomes the payload as it is.
[[noreturn]] QUOR_API QUOR_COLD void panic(StaticStr message, const Location& loc = Location::caller());
/// Panics with a fixed message that may not unwind, reported at a fixed location.
[[noreturn]] QUOR_API QUOR_COLD void panic_nounwind(StaticStr message);
/// Raised when an unwind reaches a function that must not unwind.
[[noreturn]] QUOR_API QUOR_COLD void panic_cannot_unwind();
/// "index out of bounds: the len is {len} but the index is {index}".
[[noreturn]] QUOR_API QUOR_COLD void panic_bounds_check(usize index, usize len,
                                                        const Location& loc = Location::caller());
/// A panic of code written for compile-time evaluation: the message is the
/// format's first literal piece.
[[noreturn]] QUOR_API QUOR_COLD void const_panic_fmt(const fmt::Arguments& args,
                                                     const Location& loc = Location::caller());
/// The assertion failure with both operands in their Debug forms; `args` is
/// the caller's message, or null.
[[noreturn]] QUOR_API QUOR_COLD void assert_failed_inner(AssertKind kind, const fmt::ArgumentV1& left,
                                                         const fmt::ArgumentV1& right, const fmt::Arguments* args,
                                                         const Location& loc = Location::caller());
/// "internal error: entered unreachable code", optionally with ": {args}".
[[noreturn]] QUOR_API QUOR_COLD void unreachable_display(const fmt::Arguments* args,
                                                         const Location& loc = Location::caller());

}  // namespace quor::core::panicking

namespace quor::core::option {
/// Option::expect's failure: the message is the caller's text.
[[noreturn]] QUOR_API QUOR_COLD void expect_failed(const Str& message, const Location& loc = Location::caller());
/// Option::unwrap's failure: "called `Option::unwrap()` on a `None` value".
[[noreturn]] QUOR_API QUOR_COLD void unwrap_failed(const Location& loc = Location::caller());
/// `*o` or `o->` on None: "called `Option::operator*` on a `None` value".
[[noreturn]] QUOR_API QUOR_COLD void deref_failed(const Location& loc = Location::caller());
}  // namespace quor::core::option

namespace quor::core::result {
/// Result::unwrap's and expect's failure: "{msg}: {error:?}". `error` pairs
/// the error value with its Debug form.
[[noreturn]] QUOR_API QUOR_COLD void unwrap_failed(const Str& message, const fmt::ArgumentV1& error,
                                                   const Location& loc = Location::caller());
}  // namespace quor::core::result

namespace quor::core::slice {
/// copy_from_slice's failure when the two lengths differ.
[[noreturn]] QUOR_API QUOR_COLD void len_mismatch_fail(usize dst_len, usize src_len,
                                                       const Location& loc = Location::caller());
}  // namespace quor::core::slice

namespace quor::core::slice::index {
[[noreturn]] QUOR_API QUOR_COLD void slice_start_index_len_fail(usize index, usize len,
                                                                const Location& loc = Location::caller());
[[noreturn]] QUOR_API QUOR_COLD void slice_end_index_len_fail(usize index, usize len,
                                                              const Location& loc = Location::caller());
[[noreturn]] QUOR_API QUOR_COLD void slice_index_order_fail(usize index, usize end,
                                                            const Location& loc = Location::caller());
[[noreturn]] QUOR_API QUOR_COLD void slice_start_index_overflow_fail(const Location& loc = Location::caller());
[[noreturn]] QUOR_API QUOR_COLD void slice_end_index_overflow_fail(const Location& loc = Location::caller());
/// split_at past the end: "mid > len".
[[noreturn]] QUOR_API QUOR_COLD void split_at_fail(const Location& loc = Location::caller());
}  // namespace quor::core::slice::index

namespace quor::core::str {
/// The panic of a bad string slice: out of bounds, reversed, or not on a
/// character boundary. Long texts are shown cut at 256 bytes.
[[noreturn]] QUOR_API QUOR_COLD void slice_error_fail(const Str& text, usize begin, usize end,
                                                      const Location& loc = Location::caller());
}  // namespace quor::core::str

namespace quor::core::str::traits {
[[noreturn]] QUOR_API QUOR_COLD void str_index_overflow_fail(const Location& loc = Location::caller());
}  // namespace quor::core::str::traits

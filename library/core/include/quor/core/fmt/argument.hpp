// ArgumentV1: one type-erased formatting argument, and the error value that
// formatting functions return.
#pragma once

#include <quor/core/fmt/forward.hpp>

namespace quor::core::result {
template <class T, class E>
class Result;
}

namespace quor::core::fmt {

/// The failure of a formatting function. It carries no cause: it only tells
/// the caller to stop. Causes are kept by the sink that failed.
struct Error {
    friend constexpr bool operator==(Error, Error) { return true; }
};

/// What every formatting function returns.
using Result = core::result::Result<Unit, Error>;

/// The erased form of one formatting function.
using FormatFn = Result (*)(const void* value, Formatter& f);

/// The type-erased adapter from a value pointer to `Trait::fmt`.
template <class Trait, class T>
Result erased_fmt(const void* value, Formatter& f);  // defined in write.hpp

/// Marker for arguments that hold a count (a width or precision taken from
/// an argument). The engine compares it by address and never calls it.
[[noreturn]] QUOR_API Result USIZE_MARKER(const void* value, Formatter& f);

/// A value paired with the function that formats it. Also the library's
/// representation of a borrowed `dyn Debug`/`dyn Display`.
struct ArgumentV1 {
    const void* value;
    FormatFn formatter;

    template <template <class> class Trait, class T>
    static constexpr ArgumentV1 make(const T& v) {
        return ArgumentV1{&v, &erased_fmt<Trait<T>, T>};
    }
    template <class T>
    static constexpr ArgumentV1 display(const T& v) { return make<Display>(v); }
    template <class T>
    static constexpr ArgumentV1 debug(const T& v) { return make<Debug>(v); }
    /// An argument holding a width or precision.
    static constexpr ArgumentV1 from_usize(const usize& n) { return ArgumentV1{&n, &USIZE_MARKER}; }

    /// The count this argument holds, when it was built by from_usize.
    bool as_usize(usize& out) const {
        if (formatter != &USIZE_MARKER) return false;
        out = *static_cast<const usize*>(value);
        return true;
    }
};

static_assert(sizeof(ArgumentV1) == 16);
static_assert(__builtin_offsetof(ArgumentV1, value) == 0);
static_assert(__builtin_offsetof(ArgumentV1, formatter) == 8);

}  // namespace quor::core::fmt

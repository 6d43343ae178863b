// Formatting into a new String: alloc::fmt::format and the front-end call
// quor::format("..."_f, values...).
#pragma once

#include <type_traits>

#include <quor/alloc/string.hpp>

namespace quor::alloc::fmt {

/// The engine's part of format: core::fmt::write renders into a 256-byte
/// stack buffer and a text that fits is returned in one allocation of
/// exactly its length (none when empty); a longer text moves to a string
/// of at least the arguments' capacity estimate. Panics "a formatting
/// trait implementation returned an error: Error" when a formatting
/// function fails.
QUOR_API string::String format_inner(const core::fmt::Arguments& args, const Location& loc = Location::caller());
/// The same, the location of a panic given as the compiler records it.
QUOR_API string::String format_inner(const core::fmt::Arguments& args, const ::std::source_location& here);

/// The formatted text of `args` as a new string. A plain static text is
/// copied without running the engine. Panics as format_inner does.
inline string::String format(const core::fmt::Arguments& args, const Location& loc = Location::caller()) {
    if (Option<Str> s = args.as_str()) return string::String::from(*s);
    return format_inner(args, loc);
}

namespace detail {
/// The sink of quor::format: a new string, the location for its panic.
struct ToString {
    using Output = string::String;
    using Target = ::std::source_location;
    static string::String take(const core::fmt::Arguments& args, ::std::source_location here) {
        if (Option<Str> s = args.as_str()) return string::String::from(*s);
        return format_inner(args, here);
    }
};
}  // namespace detail

}  // namespace quor::alloc::fmt

namespace quor {

/// The text of a format string with its values, as a new String:
/// `quor::format("{} + {}"_f, a, b)`. Panics when a formatting function
/// fails, reporting the caller's location.
template <class... A>
inline String format(const core::fmt::FormatAt<::std::type_identity_t<A>...>& fmt, const A&... values) {
    return core::fmt::detail::with_values<alloc::fmt::detail::ToString, core::fmt::Passed<A>...>(*fmt.tables, fmt.here,
                                                                                                 values...);
}

}  // namespace quor

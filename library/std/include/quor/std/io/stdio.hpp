// Printing to the standard streams: print, println, eprint, eprintln.
#pragma once

#include <quor/core/fmt.hpp>

namespace quor::std::io::stdio {

/// Formats `args` onto standard output; panics "failed printing to stdout:
/// {error}" when the write fails (a closed descriptor swallows the text).
QUOR_API void _print(const core::fmt::Arguments& args);
/// The same on standard error, with the label "stderr".
QUOR_API void _eprint(const core::fmt::Arguments& args);

}  // namespace quor::std::io::stdio

namespace quor {

/// Prints formatted text to standard output: `print("x = {}"_f, x)`.
template <core::fmt::FixedString S, class... A>
void print(core::fmt::FormatString<S> fmt, const A&... values) {
    std::io::stdio::_print(core::fmt::format_args(fmt, values...).get());
}
/// Prints formatted text and a newline to standard output.
template <core::fmt::FixedString S, class... A>
    requires(core::fmt::FormatTable<S>::valid)  // the user's string is checked, not the one with "\n"
void println(core::fmt::FormatString<S>, const A&... values) {
    print(core::fmt::FormatString<core::fmt::with_newline<S>()>{}, values...);
}
/// Prints a newline to standard output.
inline void println() { print("\n"_f); }
/// Prints formatted text to standard error.
template <core::fmt::FixedString S, class... A>
void eprint(core::fmt::FormatString<S> fmt, const A&... values) {
    std::io::stdio::_eprint(core::fmt::format_args(fmt, values...).get());
}
/// Prints formatted text and a newline to standard error.
template <core::fmt::FixedString S, class... A>
    requires(core::fmt::FormatTable<S>::valid)  // the user's string is checked, not the one with "\n"
void eprintln(core::fmt::FormatString<S>, const A&... values) {
    eprint(core::fmt::FormatString<core::fmt::with_newline<S>()>{}, values...);
}

}  // namespace quor

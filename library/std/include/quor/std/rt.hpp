// Fatal runtime errors: one line on standard error, then abort.
//
// Nothing here locks, buffers or unwinds, so it works inside signal
// handlers, while panicking and after memory is exhausted.
#pragma once

#include <quor/core/fmt.hpp>

namespace quor::std::sys::unix {
/// Ends the process at once with the C library's abort(): nothing is flushed
/// and no exit handler runs.
[[noreturn]] QUOR_API void abort_internal();
}  // namespace quor::std::sys::unix

namespace quor::std::process {
/// Ends the process at once by SIGABRT, running no clean-up.
[[noreturn]] QUOR_API void abort();
}  // namespace quor::std::process

namespace quor::std::rt {

/// The runtime's clean-up at exit, run at most once per process (later
/// calls, and calls racing the first, return once it has completed):
/// flushes standard output and leaves it unbuffered, then removes the main
/// thread's alternate signal stack. Run by lang_start_internal after main
/// returns and by process::exit.
QUOR_API void cleanup();

/// Formats `args` straight onto descriptor 2, ignoring every error.
QUOR_API void rtprintpanic(const core::fmt::Arguments& args);
/// Writes "fatal runtime error: {args}\n" to descriptor 2 and aborts.
[[noreturn]] QUOR_API QUOR_COLD void rtabort(const core::fmt::Arguments& args);

template <core::fmt::FixedString S, class... A>
void rtprintpanic(core::fmt::FormatString<S> fmt, const A&... values) {
    rtprintpanic(core::fmt::format_args(fmt, values...).get());
}
template <core::fmt::FixedString S, class... A>
[[noreturn]] void rtabort(core::fmt::FormatString<S> fmt, const A&... values) {
    rtabort(core::fmt::format_args(fmt, values...).get());
}

}  // namespace quor::std::rt

/// Aborts with "fatal runtime error: assertion failed: {cond}" when `cond`
/// is false.
#define QUOR_RTASSERT(cond)                                                                          \
    do {                                                                                             \
        if (!(cond)) [[unlikely]] {                                                                  \
            static constexpr ::quor::Str quor_rtassert_text_ = #cond;                                 \
            ::quor::std::rt::rtabort(::quor::core::fmt::FormatString<"assertion failed: {}">{},        \
                                     quor_rtassert_text_);                                           \
        }                                                                                            \
    } while (0)

/// Yields the value of a Result, or aborts with
/// "fatal runtime error: unwrap failed: {expr} = {error:?}".
#define QUOR_RTUNWRAP(expr)                                                                          \
    ({                                                                                               \
        auto quor_rtunwrap_result_ = (expr);                                                         \
        if (quor_rtunwrap_result_.is_err()) [[unlikely]] {                                           \
            static constexpr ::quor::Str quor_rtunwrap_text_ = #expr;                                 \
            ::quor::std::rt::rtabort(::quor::core::fmt::FormatString<"unwrap failed: {} = {:?}">{},    \
                                     quor_rtunwrap_text_, quor_rtunwrap_result_.error());            \
        }                                                                                            \
        static_cast<decltype(quor_rtunwrap_result_)&&>(quor_rtunwrap_result_).unwrap_unchecked();    \
    })

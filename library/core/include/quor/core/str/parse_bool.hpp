// Truth values from text: exactly "true" or "false".
#pragma once

#include <quor/core/fmt.hpp>
#include <quor/core/result.hpp>

namespace quor::core::str::error {

/// The text was neither "true" nor "false".
struct ParseBoolError {
    /// "failed to parse bool"
    static constexpr Str description() { return "failed to parse bool"; }
    friend constexpr bool operator==(ParseBoolError, ParseBoolError) = default;
};

}  // namespace quor::core::str::error

namespace quor::core::str {
/// Case-sensitive, no trimming.
template <>
struct FromStr<bool> {
    using Err = error::ParseBoolError;
    static Result<bool, Err> from_str(Str s) {
        if (s == Str("true")) return ::quor::Ok(true);
        if (s == Str("false")) return ::quor::Ok(false);
        return ::quor::Err(error::ParseBoolError{});
    }
};
}  // namespace quor::core::str

namespace quor::core::fmt {
template <>
struct Display<str::error::ParseBoolError> {
    static Result fmt(str::error::ParseBoolError, Formatter& f) {
        return f.pad("provided string was not `true` or `false`");
    }
};
template <>
struct Debug<str::error::ParseBoolError> {
    static Result fmt(str::error::ParseBoolError, Formatter& f) { return f.write_str("ParseBoolError"); }
};
}  // namespace quor::core::fmt

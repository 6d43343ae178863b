// Decimal text to f32 and f64, correctly rounded (to nearest, ties to even).
//
//   quor::Str("2.5e-3").parse<f64>()        -> Result<f64, ParseFloatError>
//   quor::core::str::parse<f32>("inf")
//
// Accepted: an optional sign, digits with an optional '.', an optional
// exponent ('e' or 'E', optional sign, digits), at least one digit in all;
// or "inf", "infinity", "nan" in any letter case. Nothing else, no spaces.
// Overflow gives infinity and underflow zero; neither is an error. Never
// allocates or panics.
#pragma once

#include <quor/core/fmt.hpp>
#include <quor/core/result.hpp>

namespace quor::core::num::dec2flt {

enum class FloatErrorKind : u8 { Empty, Invalid };

/// Why text is not a float.
struct ParseFloatError {
    FloatErrorKind kind;

    /// "cannot parse float from empty string" or "invalid float literal".
    QUOR_API Str description() const;
    friend constexpr bool operator==(ParseFloatError, ParseFloatError) = default;
};

constexpr ParseFloatError pfe_empty() { return ParseFloatError{FloatErrorKind::Empty}; }
constexpr ParseFloatError pfe_invalid() { return ParseFloatError{FloatErrorKind::Invalid}; }

QUOR_API Result<f64, ParseFloatError> dec2flt_f64(Str s);
QUOR_API Result<f32, ParseFloatError> dec2flt_f32(Str s);

}  // namespace quor::core::num::dec2flt

namespace quor::core::str {
template <>
struct FromStr<f64> {
    using Err = num::dec2flt::ParseFloatError;
    static Result<f64, Err> from_str(Str s) { return num::dec2flt::dec2flt_f64(s); }
};
template <>
struct FromStr<f32> {
    using Err = num::dec2flt::ParseFloatError;
    static Result<f32, Err> from_str(Str s) { return num::dec2flt::dec2flt_f32(s); }
};
}  // namespace quor::core::str

namespace quor::core::fmt {
template <>
struct Display<num::dec2flt::ParseFloatError> {
    static Result fmt(num::dec2flt::ParseFloatError e, Formatter& f) { return f.pad(e.description()); }
};
template <>
struct Debug<num::dec2flt::FloatErrorKind> {
    QUOR_API static Result fmt(num::dec2flt::FloatErrorKind k, Formatter& f);
};
/// "ParseFloatError { kind: Invalid }"
template <>
struct Debug<num::dec2flt::ParseFloatError> {
    QUOR_API static Result fmt(num::dec2flt::ParseFloatError e, Formatter& f);
};
}  // namespace quor::core::fmt

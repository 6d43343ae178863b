// The errors of integer parsing and of narrowing integer conversions.
#pragma once

#include <quor/core/fmt.hpp>

namespace quor::core::num::error {

/// Why text is not an integer of the requested type.
enum class IntErrorKind : u8 { Empty, InvalidDigit, PosOverflow, NegOverflow, Zero };

class ParseIntError {
   public:
    explicit constexpr ParseIntError(IntErrorKind kind) : kind_(kind) {}
    constexpr IntErrorKind kind() const { return kind_; }
    /// The message, e.g. "invalid digit found in string".
    QUOR_API Str description() const;
    friend constexpr bool operator==(ParseIntError, ParseIntError) = default;

   private:
    IntErrorKind kind_;
};

/// A value did not fit the target integer type.
struct TryFromIntError {
    friend constexpr bool operator==(TryFromIntError, TryFromIntError) = default;
};

}  // namespace quor::core::num::error

namespace quor::core::fmt {
template <>
struct Debug<num::error::IntErrorKind> {
    QUOR_API static Result fmt(num::error::IntErrorKind k, Formatter& f);
};
template <>
struct Display<num::error::ParseIntError> {
    static Result fmt(num::error::ParseIntError e, Formatter& f) { return f.pad(e.description()); }
};
/// "ParseIntError { kind: InvalidDigit }"
template <>
struct Debug<num::error::ParseIntError> {
    QUOR_API static Result fmt(num::error::ParseIntError e, Formatter& f);
};
template <>
struct Display<num::error::TryFromIntError> {
    static Result fmt(num::error::TryFromIntError, Formatter& f) {
        return f.pad("out of range integral type conversion attempted");
    }
};
/// "TryFromIntError(())"
template <>
struct Debug<num::error::TryFromIntError> {
    QUOR_API static Result fmt(num::error::TryFromIntError e, Formatter& f);
};
}  // namespace quor::core::fmt

// Number: a decimal split into significant digits and exponent.
#pragma once

#include <quor/core/fmt.hpp>

namespace quor::core::num::dec2flt::number {

/// mantissa · 10^exponent. With many_digits, more than 19 significant
/// digits were present and mantissa holds only the first 19.
struct Number {
    i64 exponent;
    u64 mantissa;
    bool negative;
    bool many_digits;

    friend constexpr bool operator==(const Number&, const Number&) = default;
};

QUOR_API core::fmt::Result debug_number(const Number& n, core::fmt::Formatter& f);

}  // namespace quor::core::num::dec2flt::number

namespace quor::core::fmt {
template <>
struct Debug<num::dec2flt::number::Number> {
    static Result fmt(const num::dec2flt::number::Number& n, Formatter& f) {
        return num::dec2flt::number::debug_number(n, f);
    }
};
}  // namespace quor::core::fmt

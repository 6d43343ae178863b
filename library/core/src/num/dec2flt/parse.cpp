// Splitting decimal text into significant digits and exponent, eight
// fraction digits per step.
#include <quor/core/num/dec2flt/parse.hpp>

#include <quor/core/fmt/builders.hpp>

#include "parse_impl.hpp"

namespace quor::core::num::dec2flt::parse {

using number::Number;

Option<Number> parse_number(Bytes s, bool negative) { return detail::parse_number_inline(s, negative); }

namespace parse_partial_inf_nan {
// Expects "inf" to be matched already and returns the matched length, 8 or 3. "infinite" fails at
// its last letter and gives 3; "infinityx" gives 8. The caller compares the result with the full
// length to reject both.
usize parse_inf_rest(Bytes s) {
    static constexpr char INFINITY_[] = "infinity";
    if (s.len() >= 8) {
        for (usize i = 0; i < 8; ++i)
            if ((s.get_unchecked(i) | 0x20) != u8(INFINITY_[i])) return 3;
        return 8;
    }
    return 3;
}
}  // namespace parse_partial_inf_nan

}  // namespace quor::core::num::dec2flt::parse

namespace quor::core::num::dec2flt::number {
core::fmt::Result debug_number(const Number& n, core::fmt::Formatter& f) {
    return f.debug_struct("Number")
        .field("exponent", n.exponent)
        .field("mantissa", n.mantissa)
        .field("negative", n.negative)
        .field("many_digits", n.many_digits)
        .finish();
}
}  // namespace quor::core::num::dec2flt::number

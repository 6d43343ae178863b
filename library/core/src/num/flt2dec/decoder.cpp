// Decoding binary32 and binary64 values into significand, exponent and
// rounding interval (the body is detail::decode in the header).
#include <quor/core/num/flt2dec/decoder.hpp>

namespace quor::core::num::flt2dec::decoder {

DecodedFloat decode_float(f64 v) { return detail::decode(v); }
DecodedFloat decode_float(f32 v) { return detail::decode(v); }

}  // namespace quor::core::num::flt2dec::decoder

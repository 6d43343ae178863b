// The text forms of DecodeUtf16Error.
#include <quor/core/char/decode.hpp>
#include <quor/core/fmt.hpp>
#include <quor/core/fmt/builders.hpp>

namespace quor::core::fmt {

// Display builds the surrogate's hexadecimal digits in a stack buffer, while Debug passes the
// number to the struct builder.
Result Display<char_::decode::DecodeUtf16Error>::fmt(const char_::decode::DecodeUtf16Error& e, Formatter& f) {
    // The code in lower-case hexadecimal, without prefix or padding.
    constexpr char HEX[] = "0123456789abcdef";
    char digits[4];
    usize n = 0;
    u16 v = e.unpaired_surrogate();
    // Fills the buffer from its end, lowest digit first, so 0xD800 reads "d800". A u16 has at most
    // four digits, and testing after the body gives zero one digit.
    do {
        digits[3 - n++] = HEX[v & 0xF];
        v >>= 4;
    } while (v != 0);
    QUOR_TRY(f.write_str("unpaired surrogate found: "));
    return f.write_str(Str::from_utf8_unchecked(digits + 4 - n, n));
}

Result Debug<char_::decode::DecodeUtf16Error>::fmt(const char_::decode::DecodeUtf16Error& e, Formatter& f) {
    const u16 code = e.unpaired_surrogate();
    return f.debug_struct_field1_finish("DecodeUtf16Error", "code", code);
}

}  // namespace quor::core::fmt

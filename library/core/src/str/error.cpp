// The text forms of Utf8Error.
#include <quor/core/fmt.hpp>
#include <quor/core/fmt/builders.hpp>
#include <quor/core/str/error.hpp>

namespace quor::core::fmt {

// A known error_len means a sequence that is wrong whatever follows; none means the input ended
// inside a character. The bytes 61 FF give "invalid utf-8 sequence of 1 bytes from index 1", while
// 61 C3 is reported as incomplete from index 1.
Result Display<str::error::Utf8Error>::fmt(const str::error::Utf8Error& e, Formatter& f) {
    Option<u8> n = e.error_len();
    if (n.is_some()) return write(f, "invalid utf-8 sequence of {} bytes from index {}"_f, *n, e.valid_up_to());
    return write(f, "incomplete utf-8 byte sequence from index {}"_f, e.valid_up_to());
}

Result Debug<str::error::Utf8Error>::fmt(const str::error::Utf8Error& e, Formatter& f) {
    const usize valid_up_to = e.valid_up_to();
    const Option<u8> error_len = e.error_len();
    return f.debug_struct_field2_finish("Utf8Error", "valid_up_to", valid_up_to, "error_len", error_len);
}

}  // namespace quor::core::fmt

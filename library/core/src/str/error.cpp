// The text forms of Utf8Error.
#include <quor/core/fmt.hpp>
#include <quor/core/str/error.hpp>

namespace quor::core::fmt {

Result Display<str::error::Utf8Error>::fmt(const str::error::Utf8Error& e, Formatter& f) {
    Option<u8> n = e.error_len();
    if (n.is_some()) return write(f, "invalid utf-8 sequence of {} bytes from index {}"_f, *n, e.valid_up_to());
    return write(f, "incomplete utf-8 byte sequence from index {}"_f, e.valid_up_to());
}

// The structure form, written out for its two fixed fields: plain
// "Utf8Error { valid_up_to: 1, error_len: Some(1) }", and with the
// alternate flag one field per line, the Some value on a line of its own.
// Each number sees the caller's options, as a nested field would.
Result Debug<str::error::Utf8Error>::fmt(const str::error::Utf8Error& e, Formatter& f) {
    const bool pretty = f.alternate();
    Option<u8> n = e.error_len();
    QUOR_TRY(f.write_str(pretty ? Str("Utf8Error {\n    valid_up_to: ") : Str("Utf8Error { valid_up_to: ")));
    QUOR_TRY(Debug<usize>::fmt(e.valid_up_to(), f));
    QUOR_TRY(f.write_str(pretty ? Str(",\n    error_len: ") : Str(", error_len: ")));
    if (n.is_none()) {
        QUOR_TRY(f.write_str("None"));
    } else {
        QUOR_TRY(f.write_str(pretty ? Str("Some(\n        ") : Str("Some(")));
        QUOR_TRY(Debug<u8>::fmt(*n, f));
        QUOR_TRY(f.write_str(pretty ? Str(",\n    )") : Str(")")));
    }
    return f.write_str(pretty ? Str(",\n}") : Str(" }"));
}

}  // namespace quor::core::fmt

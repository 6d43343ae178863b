// The debug escape of one character, for the debug views of this
// directory (bytes shown through Utf8Chunks, the character named by a bad
// slice).
#pragma once

#include <quor/core/str.hpp>

namespace quor::core::str::detail {

/// An escape of at most 10 characters ("\u{10ffff}"), all ASCII.
struct DebugEscape {
    char text[10];
    u8 len;  // 0 when the character is shown as itself
    Str as_str() const { return Str::from_utf8_unchecked(text, len); }
};

/// How `c` is written in a debug form: \0 \t \r \n \\, the quotes that are
/// asked for, and \u{hex} for the characters that cannot be shown as
/// themselves; len 0 for every other character.
///
/// NOTE: this is the one place that decides which characters are escaped.
/// It knows only the control characters (U+0000 to U+001F, U+007F to
/// U+009F); the Unicode tables of printable characters and grapheme
/// extenders refine it.
DebugEscape escape_debug_char(Char c, bool escape_single_quote, bool escape_double_quote);

}  // namespace quor::core::str::detail

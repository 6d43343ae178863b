// The debug escape of one character.
#include "escape.hpp"

namespace quor::core::str::detail {

namespace {

DebugEscape backslash(char c) { return DebugEscape{{'\\', c}, 2}; }

DebugEscape unicode_escape(u32 v) {
    constexpr char HEX[] = "0123456789abcdef";
    DebugEscape e{{'\\', 'u', '{'}, 3};
    int shift = 20;
    while (shift > 0 && (v >> shift) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) e.text[e.len++] = HEX[(v >> shift) & 0xF];
    e.text[e.len++] = '}';
    return e;
}

}  // namespace

DebugEscape escape_debug_char(Char c, bool escape_single_quote, bool escape_double_quote) {
    switch (c) {
        case U'\0': return backslash('0');
        case U'\t': return backslash('t');
        case U'\r': return backslash('r');
        case U'\n': return backslash('n');
        case U'\\': return backslash('\\');
        case U'\'':
            if (escape_single_quote) return backslash('\'');
            break;
        case U'"':
            if (escape_double_quote) return backslash('"');
            break;
        default: break;
    }
    const u32 v = static_cast<u32>(c);
    if (v < 0x20 || (v >= 0x7F && v < 0xA0)) return unicode_escape(v);
    return DebugEscape{{}, 0};
}

}  // namespace quor::core::str::detail

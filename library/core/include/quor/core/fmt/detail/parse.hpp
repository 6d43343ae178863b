// Compile-time parser of format strings.
//
// The parse runs during constant evaluation and yields tables sized by the
// string's placeholder count; format_string.hpp turns them into static arrays. A malformed
// string calls one of the undefined functions below, so the compiler's
// error names the problem.
#pragma once

#include <quor/core/fmt/arguments.hpp>

namespace quor::core::fmt::detail {

/// The format string with "-->" inserted before the fault, as a template
/// argument of the error functions below, so that the compiler's message
/// shows where the fault is.
template <usize M>
struct Marked {
    char text[M];
};

template <usize M>
constexpr Marked<M> mark(const char* s, usize len, usize at) {
    Marked<M> m{};
    usize o = 0;
    for (usize i = 0; i <= len; ++i) {
        if (i == at)
            for (char c : {'-', '-', '>'}) m.text[o++] = c;
        if (i < len) m.text[o++] = s[i];
    }
    return m;
}

// Never defined: reaching one during constant evaluation is the error
// message, and its template argument shows the string with the fault marked.
template <Marked Here> void format_string_error_unmatched_close_brace_use_double_to_escape();
template <Marked Here> void format_string_error_unclosed_open_brace();
template <Marked Here> void format_string_error_invalid_argument_index();
template <Marked Here> void format_string_error_named_arguments_are_not_supported();
template <Marked Here> void format_string_error_unknown_format_trait();
template <Marked Here> void format_string_error_expected_close_brace();
template <Marked Here> void format_string_error_invalid_precision();
template <Marked Here> void format_string_error_missing_argument();
template <Marked Here, usize Argument> void format_string_error_argument_never_used();
template <Marked Here, class T> void format_string_error_argument_type_has_no_such_form();
template <Marked Here, class T> void format_string_error_width_or_precision_must_be_usize();

// Reports an argument fault when `fault` is set. The branch is taken at
// evaluation, so the compiler's first error is the call that names it.
template <Marked Here>
constexpr bool report_missing_argument(bool fault) {
    if (fault) format_string_error_missing_argument<Here>();
    return !fault;
}
template <Marked Here, usize Argument>
constexpr bool report_never_used(bool fault) {
    if (fault) format_string_error_argument_never_used<Here, Argument>();
    return !fault;
}
template <Marked Here, class T>
constexpr bool report_no_such_form(bool fault) {
    if (fault) format_string_error_argument_type_has_no_such_form<Here, T>();
    return !fault;
}
template <Marked Here, class T>
constexpr bool report_count_not_usize(bool fault) {
    if (fault) format_string_error_width_or_precision_must_be_usize<Here, T>();
    return !fault;
}

/// Which formatting interface a placeholder asks for.
enum class Trait : u8 { Display, Debug, LowerHex, UpperHex, Octal, Binary, LowerExp, UpperExp, Pointer, Count };

enum class ParseError : u8 {
    None,
    UnmatchedClose,
    UnclosedOpen,
    BadIndex,
    Named,
    UnknownTrait,
    BadSpec,
    BadCount,
};

/// Reports a parse error through the error function named after it.
template <Marked Here>
constexpr bool report(ParseError e) {
    switch (e) {
        case ParseError::None: return true;
        case ParseError::UnmatchedClose: format_string_error_unmatched_close_brace_use_double_to_escape<Here>(); break;
        case ParseError::UnclosedOpen: format_string_error_unclosed_open_brace<Here>(); break;
        case ParseError::BadIndex: format_string_error_invalid_argument_index<Here>(); break;
        case ParseError::Named: format_string_error_named_arguments_are_not_supported<Here>(); break;
        case ParseError::UnknownTrait: format_string_error_unknown_format_trait<Here>(); break;
        case ParseError::BadSpec: format_string_error_expected_close_brace<Here>(); break;
        case ParseError::BadCount: format_string_error_invalid_precision<Here>(); break;
    }
    return false;
}

/// A count as written: absent, a literal, or a reference to an argument.
struct RawCount {
    FormatCount::Tag tag = FormatCount::Unspecified;
    usize value = 0;  // literal, or user argument index
};

struct RawPlaceholder {
    usize arg = 0;
    Trait trait = Trait::Display;
    RawCount width;
    RawCount precision;
    u32 flags = 0;
    Char fill = U' ';
    AlignCode align = AlignCode::Unknown;

    constexpr bool is_plain() const {
        return width.tag == FormatCount::Unspecified && precision.tag == FormatCount::Unspecified && flags == 0 &&
               fill == U' ' && align == AlignCode::Unknown;
    }
};

/// One entry of the call's argument array: a user argument and the form it
/// is formatted with (Trait::Count for a width or precision).
struct Slot {
    usize arg;
    Trait trait;
};

/// The parse of a format string with at most H placeholders. Sized by the
/// placeholder count rather than the string's length: the compiler keeps
/// every element of these arrays, so small tables keep compiles fast.
template <usize H>
struct Parsed {
    static constexpr usize HC = H > 0 ? H : 1;
    ParseError error = ParseError::None;
    usize error_at = 0;      // byte offset of the fault in the string
    usize len = 0;           // of the string
    usize text_len = 0;      // of the literal text, braces unescaped
    bool escaped = false;    // whether the text holds "{{" or "}}"
    usize piece_src[H + 1] = {};  // each piece's bytes in the string, still escaped
    usize piece_src_end[H + 1] = {};
    usize piece_start[H + 1] = {};  // and its place in the unescaped text
    usize piece_len[H + 1] = {};
    usize n_pieces = 0;
    RawPlaceholder holders[HC] = {};
    usize n_holders = 0;
    // Every placeholder fills at most three slots: width, precision, value.
    Slot slots[3 * HC] = {};
    usize slot_src[3 * HC] = {};  // where the placeholder that made each slot begins
    usize holder_slot[HC] = {};
    usize width_slot[HC] = {};
    usize precision_slot[HC] = {};
    usize n_slots = 0;
    usize n_args = 0;  // one more than the largest user argument index
    usize n_specs = 0;  // placeholder specs the engine needs: none when is_simple()
    // Whether the string ends in a piece of its own. When it does not (it is
    // empty or ends in a placeholder), a newline appended to it becomes a
    // new piece rather than the end of the last one.
    bool ends_in_text = false;

    constexpr usize slot_for(usize arg, Trait t, usize src) {
        for (usize i = 0; i < n_slots; ++i)
            if (slots[i].arg == arg && slots[i].trait == t) return i;
        slots[n_slots] = Slot{arg, t};
        slot_src[n_slots] = src;
        if (arg + 1 > n_args) n_args = arg + 1;
        return n_slots++;
    }
    /// True when the engine needs no specs: plain placeholders, each
    /// argument used once, in order.
    constexpr bool is_simple() const {
        if (n_slots != n_holders) return false;
        for (usize i = 0; i < n_holders; ++i)
            if (!holders[i].is_plain() || holder_slot[i] != i) return false;
        return true;
    }
    /// The first of `given` arguments that no placeholder uses, or `given`.
    constexpr usize first_unused(usize given) const {
        for (usize a = 0; a < given; ++a) {
            bool used = false;
            for (usize i = 0; i < n_slots && !used; ++i) used = slots[i].arg == a;
            if (!used) return a;
        }
        return given;
    }
    /// Where the first placeholder that refers past `given` arguments begins.
    constexpr usize first_missing(usize given) const {
        usize at = usize(-1);
        for (usize i = 0; i < n_slots; ++i)
            if (slots[i].arg >= given && slot_src[i] < at) at = slot_src[i];
        return at;
    }
};

/// An upper bound of the placeholders in s: its '{' bytes.
constexpr usize count_open(const char* s, usize len) {
    // Written for the compiler's evaluator, which runs this for every
    // distinct string: a branch costs it far less than adding a bool.
    usize n = 0;
    for (usize i = 0; i < len; ++i)
        if (s[i] == '{') ++n;
    return n;
}

constexpr u32 flag_bit(u32 n) { return u32(1) << n; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// Decodes the character at s[i] (the string is valid UTF-8).
constexpr Char decode_at(const char* s, usize i, usize& width) {
    u8 b = static_cast<u8>(s[i]);
    if (b < 0x80) {
        width = 1;
        return b;
    }
    usize w = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    u32 v = b & (0x7F >> w);
    for (usize k = 1; k < w; ++k) v = (v << 6) | (static_cast<u8>(s[i + k]) & 0x3F);
    width = w;
    return static_cast<Char>(v);
}

/// Parses s; H must be at least count_open(s, len).
template <usize H>
constexpr Parsed<H> parse(const char* s, usize len) {
    Parsed<H> p;
    usize next_arg = 0;  // the implicit argument counter
    usize i = 0;
    usize piece_begin = 0;  // in the unescaped text
    usize src_begin = 0;    // in s
    usize open = 0;         // where the current placeholder began
    auto fail_at = [&](ParseError e, usize at) {
        if (p.error == ParseError::None) {
            p.error = e;
            p.error_at = at;
        }
    };
    auto fail = [&](ParseError e) { fail_at(e, i); };
    auto end_piece = [&](usize src_end) {
        p.piece_src[p.n_pieces] = src_begin;
        p.piece_src_end[p.n_pieces] = src_end;
        p.piece_start[p.n_pieces] = piece_begin;
        p.piece_len[p.n_pieces] = p.text_len - piece_begin;
        ++p.n_pieces;
        piece_begin = p.text_len;
    };
    auto parse_int = [&](usize& out) {
        usize v = 0;
        while (i < len && is_digit(s[i])) v = v * 10 + usize(s[i++] - '0');
        out = v;
    };
    // A count: an integer, or an argument reference "N$".
    auto parse_count = [&](RawCount& c) {
        if (i < len && is_digit(s[i])) {
            usize v = 0;
            parse_int(v);
            if (i < len && s[i] == '$') {
                ++i;
                c = RawCount{FormatCount::FromArgument, v};
            } else {
                c = RawCount{FormatCount::Literal, v};
            }
            return true;
        }
        // A name followed by '$' would be a named count; a bare letter is
        // the form ("{:x}") and is left for the caller.
        usize j = i;
        while (j < len && (is_ident_start(s[j]) || is_digit(s[j]))) ++j;
        if (j > i && j < len && s[j] == '$') fail(ParseError::Named);
        return false;
    };

    while (i < len && p.error == ParseError::None) {
        // A run of plain text, in one step.
        usize run = i;
        while (i < len && s[i] != '{' && s[i] != '}') ++i;
        p.text_len += i - run;
        if (i == len) break;
        char c = s[i];
        if (c == '}') {
            if (i + 1 < len && s[i + 1] == '}') {
                ++p.text_len;
                p.escaped = true;
                i += 2;
                continue;
            }
            fail(ParseError::UnmatchedClose);
            break;
        }
        if (i + 1 < len && s[i + 1] == '{') {
            ++p.text_len;
            p.escaped = true;
            i += 2;
            continue;
        }
        // A placeholder.
        end_piece(i);
        open = i++;
        RawPlaceholder h;
        bool explicit_arg = false;
        usize arg = 0;
        if (i < len && is_digit(s[i])) {
            parse_int(arg);
            explicit_arg = true;
        } else if (i < len && is_ident_start(s[i])) {
            fail(ParseError::Named);
            break;
        }
        bool precision_star = false;
        if (i < len && s[i] == ':') {
            ++i;
            // [[fill]align]
            usize w = 0;
            if (i < len) {
                Char ch = decode_at(s, i, w);
                auto align_of = [](char a) {
                    return a == '<' ? AlignCode::Left : a == '>' ? AlignCode::Right
                                                      : a == '^' ? AlignCode::Center
                                                                 : AlignCode::Unknown;
                };
                if (i + w < len && align_of(s[i + w]) != AlignCode::Unknown) {
                    h.fill = ch;
                    h.align = align_of(s[i + w]);
                    i += w + 1;
                } else if (align_of(s[i]) != AlignCode::Unknown) {
                    h.align = align_of(s[i]);
                    ++i;
                }
            }
            if (i < len && s[i] == '+') {
                h.flags |= flag_bit(0);
                ++i;
            } else if (i < len && s[i] == '-') {
                h.flags |= flag_bit(1);
                ++i;
            }
            if (i < len && s[i] == '#') {
                h.flags |= flag_bit(2);
                ++i;
            }
            if (i < len && s[i] == '0' && !(i + 1 < len && s[i + 1] == '$')) {
                h.flags |= flag_bit(3);
                ++i;
            }
            parse_count(h.width);
            if (i < len && s[i] == '.') {
                ++i;
                if (i < len && s[i] == '*') {
                    precision_star = true;
                    ++i;
                } else if (!parse_count(h.precision)) {
                    fail(ParseError::BadCount);
                    break;
                }
            }
            // The form.
            if (i < len && s[i] == '?') {
                h.trait = Trait::Debug;
                ++i;
            } else if (i + 1 < len && (s[i] == 'x' || s[i] == 'X') && s[i + 1] == '?') {
                h.trait = Trait::Debug;
                h.flags |= flag_bit(s[i] == 'x' ? 4 : 5);
                i += 2;
            } else if (i < len && s[i] != '}') {
                switch (s[i]) {
                    case 'x': h.trait = Trait::LowerHex; break;
                    case 'X': h.trait = Trait::UpperHex; break;
                    case 'o': h.trait = Trait::Octal; break;
                    case 'b': h.trait = Trait::Binary; break;
                    case 'e': h.trait = Trait::LowerExp; break;
                    case 'E': h.trait = Trait::UpperExp; break;
                    case 'p': h.trait = Trait::Pointer; break;
                    default: fail(ParseError::UnknownTrait); break;
                }
                ++i;
            }
        }
        if (p.error != ParseError::None) break;
        if (i >= len) {
            fail_at(ParseError::UnclosedOpen, open);
            break;
        }
        if (s[i] != '}') {
            fail(ParseError::BadSpec);
            break;
        }
        src_begin = ++i;
        // `.*` takes the precision from the next implicit argument, before the value.
        if (precision_star) h.precision = RawCount{FormatCount::FromArgument, next_arg++};
        if (!explicit_arg) arg = next_arg++;
        h.arg = arg;
        if (arg > len) {
            fail_at(ParseError::BadIndex, open);
            break;
        }
        usize k = p.n_holders++;
        p.holders[k] = h;
        // Counts first, so that `{:.*}` lists its precision before its value.
        if (h.width.tag == FormatCount::FromArgument) {
            if (h.width.value > len) fail_at(ParseError::BadIndex, open);
            else p.width_slot[k] = p.slot_for(h.width.value, Trait::Count, open);
        }
        if (h.precision.tag == FormatCount::FromArgument) {
            if (h.precision.value > len) fail_at(ParseError::BadIndex, open);
            else p.precision_slot[k] = p.slot_for(h.precision.value, Trait::Count, open);
        }
        p.holder_slot[k] = p.slot_for(arg, h.trait, open);
    }
    if (p.error == ParseError::None && (p.text_len > piece_begin || (p.n_holders == 0 && p.text_len > 0))) end_piece(len);
    p.len = len;
    p.n_specs = p.is_simple() ? 0 : p.n_holders;
    p.ends_in_text = p.n_pieces > p.n_holders;
    return p;
}


}  // namespace quor::core::fmt::detail

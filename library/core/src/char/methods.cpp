// The compiled part of the character functions: encoding failures and the
// text forms of the escape and case-mapping iterators.
#include <quor/core/char/methods.hpp>
#include <quor/core/fmt.hpp>

namespace quor::core::char_::detail {

namespace {

// "U+XXXX" digits: upper case, at least four.
struct CodePointHex {
    // Six characters are enough for the largest code point, 10FFFF, and the digit count below is
    // capped at six, so the buffer cannot overflow.
    char buf[6];
    usize len;
    explicit CodePointHex(Char c) : len(0) {
        u32 x = static_cast<u32>(c);
        // Starts at the minimum of four and grows while higher digits are non-zero. For U+1F600, x
        // >> 16 is 1 and x >> 20 is 0, so five digits are written, top digit first; 'a' stays at
        // four and gives 0061.
        usize digits = 4;
        while (digits < 6 && (x >> (4 * digits)) != 0) ++digits;
        for (usize i = digits; i > 0; --i) {
            u32 d = (x >> (4 * (i - 1))) & 0xF;
            buf[len++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        }
    }
    // The result points into buf, so the object has to outlive it. The digits are plain ASCII,
    // which makes the unchecked UTF-8 conversion valid.
    Str str() const { return Str::from_utf8_unchecked(buf, len); }
};

}  // namespace

void encode_utf8_fail(Char c, usize need, usize have, const Location& loc) {
    // Kept as a named local because digits points into its buffer, which must still exist while
    // panic_fmt formats the message.
    CodePointHex hex(c);
    Str digits = hex.str();
    panicking::panic_fmt(
        fmt::format_args("encode_utf8: need {} bytes to encode U+{}, but the buffer has {}"_f, need, digits, have)
            .get(),
        loc);
}

// Here need and have count 16-bit units, not bytes: a character above U+FFFF needs two.
void encode_utf16_fail(Char c, usize need, usize have, const Location& loc) {
    CodePointHex hex(c);
    Str digits = hex.str();
    panicking::panic_fmt(
        fmt::format_args("encode_utf16: need {} units to encode U+{}, but the buffer has {}"_f, need, digits, have)
            .get(),
        loc);
}

}  // namespace quor::core::char_::detail

namespace quor::core::fmt {

namespace {

// Takes the iterator by value: next() advances it, and the callers hold a const reference.
// Formatting therefore uses up a copy and leaves the caller's position alone. Characters already
// taken from the iterator are not written.
template <class It>
Result write_rest(It it, Formatter& f) {
    while (Option<Char> c = it.next()) QUOR_TRY(f.write_char(*c));
    return Ok();
}

Str state_name(char_::EscapeUnicode::State s) {
    using S = char_::EscapeUnicode::State;
    switch (s) {
        case S::Done: return "Done";
        case S::RightBrace: return "RightBrace";
        case S::Value: return "Value";
        case S::LeftBrace: return "LeftBrace";
        case S::Type: return "Type";
        case S::Backslash: return "Backslash";
    }
    // Reached when the value matches no enumerator; it gives the function a result on that path
    // too.
    return "Done";
}

// The state of EscapeDefault and EscapeDebug: Done, Char('a'),
// Backslash('n') or Unicode(EscapeUnicode { .. }).
struct StateView {
    // Borrowed, not owned: the view must not outlive the escape state it points to.
    const char_::detail::EscapeState* state;
};

}  // namespace

template <>
struct Debug<StateView> {
    static Result fmt(const StateView& v, Formatter& f) {
        using K = char_::detail::EscapeState::Kind;
        Char c = v.state->character();
        switch (v.state->kind()) {
            case K::Done: return f.write_str("Done");
            case K::Char: return f.debug_tuple_field1_finish("Char", c);
            case K::Backslash: return f.debug_tuple_field1_finish("Backslash", c);
            // Hands the inner escape to its own Debug form, which supplies the nested
            // EscapeUnicode { .. } text.
            case K::Unicode: return f.debug_tuple_field1_finish("Unicode", v.state->unicode_escape());
        }
        return Ok();
    }
};

namespace {

// Both escape types can be passed as an EscapeState, so one function prints either and the type
// name is the one difference. The local view is safe to point at because finish() runs before the
// return. A pending plain 'a' gives EscapeDefault { state: Char('a') }.
Result debug_state(Str name, const char_::detail::EscapeState& e, Formatter& f) {
    StateView view{&e};
    return f.debug_struct(name).field("state", view).finish();
}

}  // namespace

Result Display<char_::EscapeUnicode>::fmt(const char_::EscapeUnicode& e, Formatter& f) { return write_rest(e, f); }
Result Debug<char_::EscapeUnicode>::fmt(const char_::EscapeUnicode& e, Formatter& f) {
    Char c = e.character();
    Str state = state_name(e.state());
    u8 idx = e.hex_digit_idx();
    // The state goes in as a display argument so that its name prints bare, as in state: Value.
    // The debug form of a Str would put quotes around it.
    return f.debug_struct("EscapeUnicode")
        .field("c", c)
        .field("state", ArgumentV1::display(state))
        .field("hex_digit_idx", idx)
        .finish();
}
Result Display<char_::EscapeDefault>::fmt(const char_::EscapeDefault& e, Formatter& f) { return write_rest(e, f); }
Result Debug<char_::EscapeDefault>::fmt(const char_::EscapeDefault& e, Formatter& f) {
    return debug_state("EscapeDefault", e, f);
}
Result Display<char_::EscapeDebug>::fmt(const char_::EscapeDebug& e, Formatter& f) { return write_rest(e, f); }
Result Debug<char_::EscapeDebug>::fmt(const char_::EscapeDebug& e, Formatter& f) {
    return debug_state("EscapeDebug", e, f);
}
Result Display<char_::ToLowercase>::fmt(const char_::ToLowercase& m, Formatter& f) { return write_rest(m, f); }
Result Debug<char_::ToLowercase>::fmt(const char_::ToLowercase& m, Formatter& f) {
    return f.debug_tuple_field1_finish("ToLowercase", m.as_slice());
}
Result Display<char_::ToUppercase>::fmt(const char_::ToUppercase& m, Formatter& f) { return write_rest(m, f); }
Result Debug<char_::ToUppercase>::fmt(const char_::ToUppercase& m, Formatter& f) {
    return f.debug_tuple_field1_finish("ToUppercase", m.as_slice());
}

}  // namespace quor::core::fmt

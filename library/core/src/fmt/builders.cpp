// The Debug builders and the indenting adapter of their pretty form.
#include <quor/core/fmt/builders.hpp>

#include <quor/core/fmt.hpp>

namespace quor::core::fmt::builders {

namespace {

// Below this length a plain loop finds a newline faster than the word loop
// can get going.
constexpr usize WORD_SEARCH_MIN = 16;

// The position of the first '\n' in [p, p + n), or n. Long texts are scanned
// eight bytes at a time: a byte equal to '\n' becomes zero after the xor,
// and (x - 0x01..) & ~x & 0x80.. marks the lowest zero byte exactly (a
// borrow can only mark bytes above a real zero).
usize find_newline(const char* p, usize n) {
    usize i = 0;
    if (n >= WORD_SEARCH_MIN) {
        constexpr u64 ONES = 0x0101010101010101ull;
        constexpr u64 HIGHS = 0x8080808080808080ull;
        // The multiplication repeats the newline byte in all eight bytes of the word.
        constexpr u64 NEWLINES = ONES * u64('\n');
        for (; i + 8 <= n; i += 8) {
            u64 word;
            // Copied rather than read through a u64 pointer, since p + i need not be aligned.
            __builtin_memcpy(&word, p + i, 8);
            u64 x = word ^ NEWLINES;
            u64 found = (x - ONES) & ~x & HIGHS;
            // The mark is the top bit of its byte, so shifting the bit index right by 3 gives the
            // byte index: a newline in byte 2 sets bit 23, and 23 >> 3 is 2. Taking the lowest
            // mark as the earliest character relies on little-endian byte order.
            if (found) return i + (static_cast<usize>(__builtin_ctzll(found)) >> 3);
        }
    }
    // Handles short texts whole, and the last 0 to 7 bytes that the word loop leaves over.
    for (; i < n; ++i)
        if (p[i] == '\n') return i;
    return n;
}

// Runs `body` with a formatter that has `outer`'s options and writes
// through a PadAdapter over `outer`'s sink with `state`.
template <class Body>
Result through_adapter(Formatter& outer, PadAdapterState& state, Body&& body) {
    // The adapter lives on this stack frame and the inner formatter writes through it, so body
    // must not keep the formatter it is given.
    PadAdapter pad(outer.sink(), state);
    Formatter inner = outer.with_sink(pad);
    return body(inner);
}

template <class Body>
Result through_adapter(Formatter& outer, Body&& body) {
    // A state used for one call, so nothing about line position carries over to the next field.
    // DebugMap passes its own state instead, because a key and its value share a line.
    PadAdapterState state;
    return through_adapter(outer, state, static_cast<Body&&>(body));
}

Result show(const ArgumentV1& value, Formatter& f) { return value.formatter(value.value, f); }

}  // namespace

// Splits the text after each newline and writes the indent just before the next piece, not
// straight after the newline. A closing bracket written to the outer formatter after ",\n" thus
// lands without an indent. The flag lives in the state and so survives between calls: name, ": "
// and value arrive as separate writes but are indented once. Adapters nest, each level adding four
// spaces.
Result PadAdapter::write_str(Str s) {
    const char* p = s.as_ptr();
    usize n = s.len();
    usize i = 0;
    while (i < n) {
        usize nl = i + find_newline(p + i, n - i);
        // The piece includes its newline. With the flag set, "a\nb" goes out as an indented "a\n"
        // and then an indented "b", and the flag ends up false.
        usize end = nl < n ? nl + 1 : n;
        if (state_->on_newline) QUOR_TRY(buf_->write_str("    "));
        state_->on_newline = nl < n;
        QUOR_TRY(buf_->write_str(Str::from_utf8_unchecked(p + i, end - i)));
        i = end;
    }
    return Ok();
}

// The first error stays in result_ and turns later calls into no-ops, so a chain of fields needs
// just one check, at finish(). Two fields give Name { a: 1, b: 2 } in the compact form.
DebugStruct& DebugStruct::field(Str name, const ArgumentV1& value) {
    if (result_.is_ok()) {
        Formatter& f = *fmt_;
        bool first = !has_fields_;
        result_ = [&]() -> Result {
            if (is_pretty()) {
                // Written to the outer formatter, because the brace continues the line of the name
                // and must not be indented.
                if (first) QUOR_TRY(f.write_str(" {\n"));
                return through_adapter(f, [&](Formatter& w) -> Result {
                    QUOR_TRY(w.write_str(name));
                    QUOR_TRY(w.write_str(": "));
                    // The value prints through the indenting formatter, so the lines of a nested
                    // structure move in with it.
                    QUOR_TRY(show(value, w));
                    return w.write_str(",\n");
                });
            }
            QUOR_TRY(f.write_str(first ? Str(" { ") : Str(", ")));
            QUOR_TRY(f.write_str(name));
            QUOR_TRY(f.write_str(": "));
            return show(value, f);
        }();
    }
    has_fields_ = true;
    return *this;
}

Result DebugStruct::finish() {
    // Without fields no brace was opened, so none is closed and the name stands alone. Each call
    // writes the closing again, so finish once.
    if (has_fields_ && result_.is_ok()) result_ = fmt_->write_str(is_pretty() ? Str("}") : Str(" }"));
    return result_;
}

Result DebugStruct::finish_non_exhaustive() {
    if (result_.is_err()) return result_;
    Formatter& f = *fmt_;
    result_ = [&]() -> Result {
        // Nothing has opened the brace yet, so the whole form is written here, on one line even in
        // the pretty form.
        if (!has_fields_) return f.write_str(" { .. }");
        if (is_pretty()) {
            // The dots take an indented line of their own, with no comma after them.
            QUOR_TRY(through_adapter(f, [](Formatter& w) { return w.write_str("..\n"); }));
            return f.write_str("}");
        }
        return f.write_str(", .. }");
    }();
    return result_;
}

DebugTuple& DebugTuple::field(const ArgumentV1& value) {
    if (result_.is_ok()) {
        Formatter& f = *fmt_;
        bool first = fields_ == 0;
        result_ = [&]() -> Result {
            if (f.alternate()) {
                if (first) QUOR_TRY(f.write_str("(\n"));
                return through_adapter(f, [&](Formatter& w) -> Result {
                    QUOR_TRY(show(value, w));
                    return w.write_str(",\n");
                });
            }
            QUOR_TRY(f.write_str(first ? Str("(") : Str(", ")));
            return show(value, f);
        }();
    }
    // A count rather than a flag, because finish() has to recognise a tuple of exactly one field.
    ++fields_;
    return *this;
}

Result DebugTuple::finish() {
    if (fields_ > 0 && result_.is_ok()) {
        Formatter& f = *fmt_;
        result_ = [&]() -> Result {
            // An unnamed tuple of one prints as (1,) so that it differs from a value in
            // parentheses. The pretty form already ends each field with a comma.
            if (fields_ == 1 && empty_name_ && !f.alternate()) QUOR_TRY(f.write_str(","));
            return f.write_str(")");
        }();
    }
    return result_;
}

// The opening bracket was written when the builder was made, so entries add separators alone: the
// pretty form breaks the line before the first entry, the compact form puts ", " before later
// ones.
void DebugInner::entry(const ArgumentV1& value) {
    if (result_.is_ok()) {
        Formatter& f = *fmt_;
        bool first = !has_fields_;
        result_ = [&]() -> Result {
            if (f.alternate()) {
                if (first) QUOR_TRY(f.write_str("\n"));
                return through_adapter(f, [&](Formatter& w) -> Result {
                    QUOR_TRY(show(value, w));
                    return w.write_str(",\n");
                });
            }
            if (!first) QUOR_TRY(f.write_str(", "));
            return show(value, f);
        }();
    }
    has_fields_ = true;
}

Result DebugList::finish() {
    // Not conditional on entries, unlike the struct and tuple forms: the opening bracket is
    // already out, so an empty list still has to close as [].
    if (inner_.result_.is_ok()) inner_.result_ = inner_.fmt_->write_str("]");
    return inner_.result_;
}

Result DebugSet::finish() {
    if (inner_.result_.is_ok()) inner_.result_ = inner_.fmt_->write_str("}");
    return inner_.result_;
}

DebugMap& DebugMap::key(const ArgumentV1& key, const Location& loc) {
    // The error test comes before the order check. A failed key() still sets has_key_, and value()
    // then returns early without clearing it, so checking the order first would turn a write error
    // into a panic in the next key().
    if (result_.is_err()) return *this;
    if (has_key_) [[unlikely]]
        panicking::panic("attempted to begin a new map entry without completing the previous one", loc);
    Formatter& f = *fmt_;
    result_ = [&]() -> Result {
        if (f.alternate()) {
            if (!has_fields_) QUOR_TRY(f.write_str("\n"));
            // The line break before the first entry bypassed the adapter, so the state must be
            // told that the key starts a line. value() then continues with the flag as the key
            // left it.
            state_.on_newline = true;
            return through_adapter(f, state_, [&](Formatter& w) -> Result {
                QUOR_TRY(show(key, w));
                return w.write_str(": ");
            });
        }
        if (has_fields_) QUOR_TRY(f.write_str(", "));
        QUOR_TRY(show(key, f));
        return f.write_str(": ");
    }();
    has_key_ = true;
    return *this;
}

// Completes the entry that key() began; calls must alternate key, value, key, value. Clearing
// has_key_ at the end permits the next key or finish().
DebugMap& DebugMap::value(const ArgumentV1& value, const Location& loc) {
    if (result_.is_err()) return *this;
    if (!has_key_) [[unlikely]]
        panicking::panic("attempted to format a map value before its key", loc);
    Formatter& f = *fmt_;
    result_ = [&]() -> Result {
        if (f.alternate()) {
            // The same state as the key's: the value goes on the key's line.
            return through_adapter(f, state_, [&](Formatter& w) -> Result {
                QUOR_TRY(show(value, w));
                return w.write_str(",\n");
            });
        }
        return show(value, f);
    }();
    has_key_ = false;
    has_fields_ = true;
    return *this;
}

Result DebugMap::finish(const Location& loc) {
    // Returns a stored error before looking at has_key_, which may still be set after a failed
    // write.
    if (result_.is_err()) return result_;
    if (has_key_) [[unlikely]]
        panicking::panic("attempted to finish a map with a partial entry", loc);
    result_ = fmt_->write_str("}");
    return result_;
}

}  // namespace quor::core::fmt::builders

namespace quor::core::fmt {

using namespace builders;

// The name is written at once and its result seeds the builder, so if that write fails the fields
// are skipped and finish() returns the error.
DebugStruct Formatter::debug_struct(Str name) { return DebugStruct(*this, write_str(name)); }

// Remembers whether the name was empty, which finish() needs for the trailing comma of a one-field
// tuple.
DebugTuple Formatter::debug_tuple(Str name) { return DebugTuple(*this, write_str(name), name.is_empty()); }

DebugList Formatter::debug_list() { return DebugList(*this, write_str("[")); }

DebugSet Formatter::debug_set() { return DebugSet(*this, write_str("{")); }

DebugMap Formatter::debug_map() { return DebugMap(*this, write_str("{")); }

Result Formatter::debug_struct_field1_finish(Str name, Str name1, const ArgumentV1& value1) {
    return debug_struct(name).field(name1, value1).finish();
}

Result Formatter::debug_struct_field2_finish(Str name, Str name1, const ArgumentV1& value1, Str name2,
                                             const ArgumentV1& value2) {
    return debug_struct(name).field(name1, value1).field(name2, value2).finish();
}

Result Formatter::debug_struct_field3_finish(Str name, Str name1, const ArgumentV1& value1, Str name2,
                                             const ArgumentV1& value2, Str name3, const ArgumentV1& value3) {
    return debug_struct(name).field(name1, value1).field(name2, value2).field(name3, value3).finish();
}

Result Formatter::debug_struct_field4_finish(Str name, Str name1, const ArgumentV1& value1, Str name2,
                                             const ArgumentV1& value2, Str name3, const ArgumentV1& value3,
                                             Str name4, const ArgumentV1& value4) {
    return debug_struct(name)
        .field(name1, value1)
        .field(name2, value2)
        .field(name3, value3)
        .field(name4, value4)
        .finish();
}

Result Formatter::debug_struct_field5_finish(Str name, Str name1, const ArgumentV1& value1, Str name2,
                                             const ArgumentV1& value2, Str name3, const ArgumentV1& value3,
                                             Str name4, const ArgumentV1& value4, Str name5,
                                             const ArgumentV1& value5) {
    return debug_struct(name)
        .field(name1, value1)
        .field(name2, value2)
        .field(name3, value3)
        .field(name4, value4)
        .field(name5, value5)
        .finish();
}

Result Formatter::debug_struct_fields_finish(Str name, Slice<const Str> names, Slice<const ArgumentV1> values,
                                             const Location& loc) {
    // Must come before the loop, which reads both slices unchecked using the length of names
    // alone.
    if (names.len() != values.len()) [[unlikely]] {
        usize left = names.len(), right = values.len();
        panicking::assert_failed_inner(panicking::AssertKind::Eq, ArgumentV1::debug(left), ArgumentV1::debug(right),
                                       nullptr, loc);
    }
    DebugStruct s = debug_struct(name);
    for (usize i = 0; i < names.len(); ++i) s.field(names.get_unchecked(i), values.get_unchecked(i));
    return s.finish();
}

Result Formatter::debug_tuple_field1_finish(Str name, const ArgumentV1& value1) {
    return debug_tuple(name).field(value1).finish();
}

Result Formatter::debug_tuple_field2_finish(Str name, const ArgumentV1& value1, const ArgumentV1& value2) {
    return debug_tuple(name).field(value1).field(value2).finish();
}

Result Formatter::debug_tuple_field3_finish(Str name, const ArgumentV1& value1, const ArgumentV1& value2,
                                            const ArgumentV1& value3) {
    return debug_tuple(name).field(value1).field(value2).field(value3).finish();
}

Result Formatter::debug_tuple_field4_finish(Str name, const ArgumentV1& value1, const ArgumentV1& value2,
                                            const ArgumentV1& value3, const ArgumentV1& value4) {
    return debug_tuple(name).field(value1).field(value2).field(value3).field(value4).finish();
}

Result Formatter::debug_tuple_field5_finish(Str name, const ArgumentV1& value1, const ArgumentV1& value2,
                                            const ArgumentV1& value3, const ArgumentV1& value4,
                                            const ArgumentV1& value5) {
    return debug_tuple(name).field(value1).field(value2).field(value3).field(value4).field(value5).finish();
}

// With no values, no parentheses are written and the output is just the name.
Result Formatter::debug_tuple_fields_finish(Str name, Slice<const ArgumentV1> values) {
    DebugTuple t = debug_tuple(name);
    for (const ArgumentV1& v : values) t.field(v);
    return t.finish();
}

// Nothing is known here about the held value, so the text is the fixed Any { .. }.
Result Debug<any::DynAny>::fmt(const any::DynAny&, Formatter& f) { return f.debug_struct("Any").finish_non_exhaustive(); }

Result Debug<panicking::AssertKind>::fmt(panicking::AssertKind kind, Formatter& f) {
    switch (kind) {
        case panicking::AssertKind::Eq: return f.write_str("Eq");
        case panicking::AssertKind::Ne: return f.write_str("Ne");
        // The default also takes in values outside the enumerators, which print as Match.
        default: return f.write_str("Match");
    }
}

}  // namespace quor::core::fmt

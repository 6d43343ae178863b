// The panic entry points: each builds its message and hands over to the
// panic handler exactly once.
#include <quor/core/panicking.hpp>

#include <quor/core/fmt.hpp>
#include <quor/core/panic/panic_info.hpp>

namespace quor::core::panicking {

namespace {

// Gathers the library's failures into one exit: a message and a place are packed into a PanicInfo
// and given to quor_begin_unwind, which only this function calls. Fixed texts mostly go through
// panic, which wraps them as an Arguments value, and texts with values through panic_fmt; the
// nounwind pair differs in clearing can_unwind. The option, result, slice and str helpers merely
// choose the wording. The info points at the caller's message and location instead of owning them,
// which works because control does not come back. The Display functions at the end render such an
// info as text.
[[noreturn]] void hand_over(const fmt::Arguments& args, const Location& loc, bool can_unwind) {
    // The payload is only a marker without text, since the message travels separately in args.
    static constexpr panic::NoPayload marker{};
    panic::PanicInfo info{any::DynAny::of(marker), &args, &loc, can_unwind};
    quor_begin_unwind(&info);
}

constexpr Str op_text(AssertKind kind) {
    switch (kind) {
        case AssertKind::Eq: return "==";
        case AssertKind::Ne: return "!=";
        default: return "matches";
    }
}

}  // namespace

void panic_fmt(const fmt::Arguments& args, const Location& loc) { hand_over(args, loc, true); }

void panic_nounwind_fmt(const fmt::Arguments& args, const Location& loc) { hand_over(args, loc, false); }

void panic(StaticStr message, const Location& loc) {
    // A named local is needed because from_static takes its address; it stays alive because the
    // call below does not return.
    const Str piece = message;
    panic_fmt(fmt::Arguments::from_static(&piece), loc);
}

void panic_nounwind(StaticStr message) {
    // With no location parameter, a fixed place inside the library is reported instead of the
    // caller's. The - 1 drops the literal's terminating zero from the length.
    static constexpr Location here = Location::internal_constructor(
        "library/core/src/panicking", sizeof("library/core/src/panicking") - 1, 123, 5);
    const Str piece = message;
    panic_nounwind_fmt(fmt::Arguments::from_static(&piece), here);
}

void panic_cannot_unwind() { panic_nounwind("panic in a function that cannot unwind"); }

// The message names the length first, the reverse of the parameter order: index 5 with len 3 reads
// "the len is 3 but the index is 5".
void panic_bounds_check(usize index, usize len, const Location& loc) {
    panic_fmt(fmt::format_args("index out of bounds: the len is {} but the index is {}"_f, len, index).get(), loc);
}

// Reports only the first literal piece, without formatting any values; an Arguments value with no
// pieces gives an empty message, so pieces[0] is not read then.
void const_panic_fmt(const fmt::Arguments& args, const Location& loc) {
    // The pieces of an Arguments value are static text.
    panic(StaticStr::from_static_unchecked(args.pieces_len > 0 ? args.pieces[0] : Str()), loc);
}

void assert_failed_inner(AssertKind kind, const fmt::ArgumentV1& left, const fmt::ArgumentV1& right,
                         const fmt::Arguments* args, const Location& loc) {
    Str op = op_text(kind);
    // args is the caller's optional extra message, appended after the two operands. No return is
    // needed after this branch, as panic_fmt ends in hand_over, which is noreturn; the shorter
    // text below is thus reached only for null.
    if (args != nullptr) {
        panic_fmt(fmt::format_args("assertion failed: `(left {} right)`\n  left: `{:?}`,\n right: `{:?}`: {}"_f, op,
                                   left, right, *args)
                      .get(),
                  loc);
    }
    panic_fmt(fmt::format_args("assertion failed: `(left {} right)`\n  left: `{:?}`,\n right: `{:?}`"_f, op, left, right)
                  .get(),
              loc);
}

void unreachable_display(const fmt::Arguments* args, const Location& loc) {
    // As in assert_failed_inner, null means there is no extra message, and the call in this branch
    // does not return.
    if (args != nullptr)
        panic_fmt(fmt::format_args("internal error: entered unreachable code: {}"_f, *args).get(), loc);
    panic("internal error: entered unreachable code", loc);
}

}  // namespace quor::core::panicking

namespace quor::core::option {
// The message is passed as a value for "{}", not as the format string, so braces inside it are
// printed as they are.
void expect_failed(const Str& message, const Location& loc) {
    panicking::panic_fmt(fmt::format_args("{}"_f, message).get(), loc);
}
void unwrap_failed(const Location& loc) { panicking::panic("called `Option::unwrap()` on a `None` value", loc); }
void deref_failed(const Location& loc) { panicking::panic("called `Option::operator*` on a `None` value", loc); }
}  // namespace quor::core::option

namespace quor::core::result {
// Returns a reference, which stays valid because the text has static storage; unwrap_failed below
// takes its message in this form.
const Str& unwrap_message() {
    static constexpr Str text = "called `Result::unwrap()` on an `Err` value";
    return text;
}
const Str& unwrap_err_message() {
    static constexpr Str text = "called `Result::unwrap_err()` on an `Ok` value";
    return text;
}
// Joins the given message and the Debug form of the value that was found, separated by a colon.
void unwrap_failed(const Str& message, const fmt::ArgumentV1& error, const Location& loc) {
    panicking::panic_fmt(fmt::format_args("{}: {:?}"_f, message, error).get(), loc);
}
}  // namespace quor::core::result

namespace quor::core::slice {
// Takes the destination first but prints the source first: (4, 3) reads "source slice length (3)
// does not match destination slice length (4)". Swapping the arguments would still compile, as
// both are usize.
void len_mismatch_fail(usize dst_len, usize src_len, const Location& loc) {
    panicking::panic_fmt(fmt::format_args("source slice length ({}) does not match destination slice length ({})"_f, src_len,
                               dst_len)
                  .get(),
              loc);
}
}  // namespace quor::core::slice

namespace quor::core::slice::index {
void slice_start_index_len_fail(usize index, usize len, const Location& loc) {
    panicking::panic_fmt(fmt::format_args("range start index {} out of range for slice of length {}"_f, index, len).get(), loc);
}
void slice_end_index_len_fail(usize index, usize len, const Location& loc) {
    panicking::panic_fmt(fmt::format_args("range end index {} out of range for slice of length {}"_f, index, len).get(), loc);
}
// Reports a range whose bounds are reversed: 5 and 3 give "slice index starts at 5 but ends at 3".
void slice_index_order_fail(usize index, usize end, const Location& loc) {
    panicking::panic_fmt(fmt::format_args("slice index starts at {} but ends at {}"_f, index, end).get(), loc);
}
// Unlike the length failures above, the overflow failures receive no numbers, so a fixed text
// through panic is enough.
void slice_start_index_overflow_fail(const Location& loc) {
    panicking::panic("attempted to index slice from after maximum usize", loc);
}
void slice_end_index_overflow_fail(const Location& loc) {
    panicking::panic("attempted to index slice up to maximum usize", loc);
}
void split_at_fail(const Location& loc) { panicking::panic("mid > len", loc); }
}  // namespace quor::core::slice::index

namespace quor::core::str::traits {
void str_index_overflow_fail(const Location& loc) { panicking::panic("attempted to index str up to maximum usize", loc); }
}  // namespace quor::core::str::traits

namespace quor::core::fmt {

Result Display<panic::Location>::fmt(const panic::Location& loc, Formatter& f) {
    return write(f, "{}:{}:{}"_f, loc.file(), loc.line(), loc.column());
}

Result Display<panic::PanicInfo>::fmt(const panic::PanicInfo& info, Formatter& f) {
    QUOR_TRY(f.write_str("panicked at "));
    // A formatted message takes precedence, and the payload is tried only without one. Infos built
    // by hand_over carry a message, giving for example "panicked at 'mid > len', a.cpp:7:3"; with
    // neither, the location follows "panicked at " directly.
    if (info.message_ != nullptr) {
        QUOR_TRY(write(f, "'{}', "_f, *info.message_));
    } else if (const Str* text = info.payload_.downcast_ref<Str>()) {
        QUOR_TRY(write(f, "'{}', "_f, *text));
    }
    return Display<panic::Location>::fmt(*info.location_, f);
}

}  // namespace quor::core::fmt

// The compiled form of a format string with its arguments: the tables that
// the engine walks.
#pragma once

#include <quor/core/fmt/argument.hpp>
#include <quor/core/str.hpp>

namespace quor::core::fmt {

/// Where a placeholder's width or precision comes from.
struct FormatCount {
    enum Tag : u8 { Literal = 0, FromArgument = 1, Unspecified = 2 };
    Tag tag;
    usize value;  // the count (Literal) or the argument index (FromArgument)

    static constexpr FormatCount literal(usize n) { return {Literal, n}; }
    static constexpr FormatCount from_argument(usize i) { return {FromArgument, i}; }
    static constexpr FormatCount unspecified() { return {Unspecified, 0}; }
};

/// The alignment code of a placeholder.
enum class AlignCode : u8 { Left = 0, Right = 1, Center = 2, Unknown = 3 };

/// One placeholder's options.
struct ArgSpec {
    FormatCount precision;
    FormatCount width;
    u32 flags;
    Char fill;
    AlignCode align;
    usize position;
};

/// A format string's pieces, optional placeholder specs and arguments. It
/// only refers to data owned elsewhere: static tables and the caller's
/// values, which must outlive it.
struct Arguments {
    const ArgSpec* specs;  // null when every placeholder is plain
    usize specs_len;
    const Str* pieces;
    usize pieces_len;
    const ArgumentV1* args;
    usize args_len;

    /// Arguments that format as the given text.
    static constexpr Arguments from_static(const Str* one_piece) { return {nullptr, 0, one_piece, 1, nullptr, 0}; }
    static constexpr Arguments new_v1(Slice<const Str> pieces, Slice<const ArgumentV1> args) {
        return {nullptr, 0, pieces.as_ptr(), pieces.len(), args.as_ptr(), args.len()};
    }
    static constexpr Arguments new_v1_formatted(Slice<const Str> pieces, Slice<const ArgumentV1> args,
                                                Slice<const ArgSpec> specs) {
        return {specs.as_ptr(), specs.len(), pieces.as_ptr(), pieces.len(), args.as_ptr(), args.len()};
    }

    /// The text, when the arguments are a plain static text (no arguments
    /// and at most one piece).
    constexpr Option<Str> as_str() const {
        if (args_len == 0 && pieces_len == 0) return Str();
        if (args_len == 0 && pieces_len == 1) return pieces[0];
        return {};
    }
    /// The byte length of all pieces, the starting capacity estimate of a
    /// formatted string.
    QUOR_API usize estimated_capacity() const;
};

static_assert(sizeof(FormatCount) == 16);
static_assert(sizeof(ArgSpec) == 56);
static_assert(__builtin_offsetof(ArgSpec, precision) == 0);
static_assert(__builtin_offsetof(ArgSpec, width) == 16);
static_assert(__builtin_offsetof(ArgSpec, flags) == 32);
static_assert(__builtin_offsetof(ArgSpec, fill) == 36);
static_assert(__builtin_offsetof(ArgSpec, align) == 40);
static_assert(__builtin_offsetof(ArgSpec, position) == 48);
static_assert(sizeof(Arguments) == 48);
static_assert(__builtin_offsetof(Arguments, specs) == 0);
static_assert(__builtin_offsetof(Arguments, pieces) == 16);
static_assert(__builtin_offsetof(Arguments, args) == 32);

}  // namespace quor::core::fmt

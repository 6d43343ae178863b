// The source location a panic reports: the caller's file, line and column.
#pragma once

#include <source_location>

#include <quor/core/primitives.hpp>

namespace quor::core::str {
class Str;
}
namespace quor {
using core::str::Str;
}

namespace quor::core::panic {

/// A position in the program's source. The layout (file as a pointer and
/// length, then line and column) is shared with compiled callers.
struct Location {
    const char* file_ptr;
    usize file_len;
    u32 line_;
    u32 col_;

    static constexpr Location internal_constructor(const char* file, usize file_len, u32 line, u32 col) {
        return Location{file, file_len, line, col};
    }

    /// The location of the expression that called the function in whose
    /// default argument this appears: the caller-tracking convention of
    /// every panicking operation.
    static constexpr Location caller(::std::source_location here = ::std::source_location::current()) {
        return internal_constructor(here.file_name(), __builtin_strlen(here.file_name()), here.line(), here.column());
    }

    /// The file name as the compiler wrote it (defined in quor/core/str.hpp).
    Str file() const;
    constexpr u32 line() const { return line_; }
    constexpr u32 column() const { return col_; }
};

static_assert(sizeof(Location) == 24);
static_assert(__builtin_offsetof(Location, file_ptr) == 0);
static_assert(__builtin_offsetof(Location, file_len) == 8);
static_assert(__builtin_offsetof(Location, line_) == 16);
static_assert(__builtin_offsetof(Location, col_) == 20);

}  // namespace quor::core::panic

namespace quor {
using core::panic::Location;
}


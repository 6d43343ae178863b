// Unicode character properties and case mappings, from compact static tables.
//
// Every lookup takes any Unicode scalar value, answers from read-only tables
// built into the library (Unicode 15.0), never allocates and never fails.
// The character functions of quor/core/char/methods.hpp answer ASCII
// without reaching these tables.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::core::unicode {

/// The version of Unicode that the tables follow.
struct UnicodeVersion {
    u8 major;
    u8 minor;
    u8 update;
    friend constexpr bool operator==(UnicodeVersion, UnicodeVersion) = default;
};
inline constexpr UnicodeVersion UNICODE_VERSION{15, 0, 0};

}  // namespace quor::core::unicode

namespace quor::core::unicode::unicode_data {

/// The derived property Alphabetic.
namespace alphabetic {
QUOR_API bool lookup(Char c);
}
/// The derived property Case_Ignorable.
namespace case_ignorable {
QUOR_API bool lookup(Char c);
}
/// The derived property Cased.
namespace cased {
QUOR_API bool lookup(Char c);
}
/// The control characters (general category Cc): U+0000–U+001F and U+007F–U+009F.
namespace cc {
constexpr bool lookup(Char c) {
    u32 x = static_cast<u32>(c);
    return x < 0x20 || (x >= 0x7F && x < 0xA0);
}
}  // namespace cc
/// The derived property Grapheme_Extend.
namespace grapheme_extend {
QUOR_API bool lookup(Char c);
}
/// The derived property Lowercase.
namespace lowercase {
QUOR_API bool lookup(Char c);
}
/// The numeric general categories Nd, Nl and No.
namespace n {
QUOR_API bool lookup(Char c);
}
/// The derived property Uppercase.
namespace uppercase {
QUOR_API bool lookup(Char c);
}
/// The property White_Space.
namespace white_space {
QUOR_API bool lookup(Char c);
}

namespace conversions {

/// A full case mapping: one to three characters, unused places U+0000.
struct CaseMapping {
    Char chars[3];
    friend constexpr bool operator==(const CaseMapping&, const CaseMapping&) = default;
};

/// The full lower-case mapping of `c` (without the context rules, which
/// only the string conversions apply); `c` itself when it has none.
QUOR_API CaseMapping to_lower(Char c);
/// The full upper-case mapping of `c`; `c` itself when it has none.
QUOR_API CaseMapping to_upper(Char c);

}  // namespace conversions

}  // namespace quor::core::unicode::unicode_data

// Text functions that return new owned strings: the case conversions of a
// whole string.
#pragma once

#include <quor/alloc/string.hpp>

namespace quor::alloc::str {

/// The text with every character replaced by its full lower-case mapping
/// ("İ" becomes "i̇"). A capital sigma becomes the final form "ς" when it
/// ends a word (a cased letter before it and none after it, skipping
/// case-ignorable characters such as apostrophes and full stops) and "σ"
/// otherwise. Allocates the result; panics as String growth does when
/// memory runs out.
QUOR_API String to_lowercase(Str s);
/// The text with every character replaced by its full upper-case mapping
/// ("ß" becomes "SS"). Allocates the result.
QUOR_API String to_uppercase(Str s);

}  // namespace quor::alloc::str

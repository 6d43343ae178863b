// Whether a character is shown as itself in debug forms.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::core::unicode::printable {

/// False for the control, format, surrogate, private-use and unassigned
/// code points and for every separator except U+0020 (Unicode 15.0); true
/// otherwise. No allocation, no failure.
QUOR_API bool is_printable(Char c);

}  // namespace quor::core::unicode::printable

// Whether a character is shown as itself in debug forms.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::core::unicode::printable {

/// False for the control, format, surrogate, private-use and unassigned
/// code points and for every separator except U+0020 (Unicode 15.0); true
/// otherwise. No allocation, no failure.
/// A bitset lookup below U+20000 (constant time).
QUOR_API bool is_printable(Char c);

namespace detail {
/// The same answers from the compact run lists (singletons and run lengths
/// per plane), walked in order: the reference the bitset is tested against.
QUOR_API bool is_printable_by_runs(Char c);
}  // namespace detail

}  // namespace quor::core::unicode::printable

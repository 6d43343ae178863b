// The unwinder's two phases, driven through its cursor interface.
#pragma once

#include <libunwind.h>
#include <unwind.h>

#include <quor/core/primitives.hpp>

namespace quor::panic_runtime {

/// The frames with a personality routine that the search of a raise
/// passed, in order, up to the catching one (the first CAPACITY of them):
/// the clean-up walk goes from each to the next without stepping. Kept
/// beside the exception object, for as long as it lives.
struct Trail {
    static constexpr usize CAPACITY = 16;
    usize len;
    unw_cursor_t frames[CAPACITY];
};

/// Raises `exception` in two phases, as _Unwind_RaiseException does: finds
/// the catching frame, then runs the clean-ups on the way to it. Returns
/// only when the unwind cannot go ahead, with the reason: _URC_END_OF_STACK
/// when nothing catches, _URC_FATAL_PHASE1_ERROR when a frame may not be
/// unwound, _URC_FATAL_PHASE2_ERROR when a clean-up cannot be reached.
/// `trail` (null: none, the walk steps instead) lives as long as the
/// exception.
_Unwind_Reason_Code raise_exception(_Unwind_Exception* exception, Trail* trail);

}  // namespace quor::panic_runtime

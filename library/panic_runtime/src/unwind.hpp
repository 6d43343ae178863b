// The unwinder's two phases, driven through its cursor interface.
#pragma once

#include <unwind.h>

namespace quor::panic_runtime {

/// Raises `exception` in two phases, as _Unwind_RaiseException does: finds
/// the catching frame, then runs the clean-ups on the way to it. Returns
/// only when the unwind cannot go ahead, with the reason: _URC_END_OF_STACK
/// when nothing catches, _URC_FATAL_PHASE1_ERROR when a frame may not be
/// unwound, _URC_FATAL_PHASE2_ERROR when a clean-up cannot be reached.
_Unwind_Reason_Code raise_exception(_Unwind_Exception* exception);

}  // namespace quor::panic_runtime

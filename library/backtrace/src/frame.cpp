/*
 * Frame accessors that read the unwinder's context while ctx_ is set, and the frame's own stored
 * values once it is null.
 */
#include <quor/backtrace/frame.hpp>

#include <unwind.h>

namespace quor::std::backtrace_qr {

void* Frame::ip() const { return ctx_ ? reinterpret_cast<void*>(_Unwind_GetIP(ctx_)) : ip_; }
void* Frame::sp() const { return ctx_ ? reinterpret_cast<void*>(_Unwind_GetCFA(ctx_)) : sp_; }
// A live frame repeats the unwind-table search on each call; the result is not kept.
void* Frame::symbol_address() const { return ctx_ ? _Unwind_FindEnclosingFunction(ip()) : symbol_address_; }

}  // namespace quor::std::backtrace_qr

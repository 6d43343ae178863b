// Stack walking: the frames of the current thread, innermost first.
//
//   backtrace_qr::trace([](const backtrace_qr::Frame& f) {
//       note(f.ip());
//       return true;  // keep walking
//   });
//
// The callback sees each frame as a live unwinder context, valid only
// during the call; `Frame::copied` keeps what a later resolution needs. It
// must not panic: a panic cannot unwind through the unwinder and aborts.
#pragma once

#include <type_traits>

#include <quor/backtrace/frame.hpp>

namespace quor::std::backtrace_qr {

/// Called per frame; returns false to stop the walk.
using TraceCallback = bool (*)(void* context, const Frame& frame);

/// Walks the current stack, calling `cb` per frame until it returns false.
/// Takes no lock: callers that resolve or print serialize themselves (the
/// backtrace printer's lock).
QUOR_API void trace_unsynchronized(TraceCallback cb, void* context);

template <class F>
void trace_unsynchronized(F&& f) {
    trace_unsynchronized([](void* c, const Frame& frame) { return bool((*static_cast<::std::remove_reference_t<F>*>(c))(frame)); },
                         &f);
}

/// trace_unsynchronized; the walk itself touches no shared state, so
/// this is the same call, under the name callers outside the lock use.
template <class F>
void trace(F&& f) {
    trace_unsynchronized(static_cast<F&&>(f));
}

}  // namespace quor::std::backtrace_qr

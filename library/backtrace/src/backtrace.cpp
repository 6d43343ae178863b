// The stack walk over the unwinder's _Unwind_Backtrace.
#include <quor/backtrace/backtrace.hpp>

#include <unwind.h>

namespace quor::std::backtrace_qr {
namespace {

// Any reason but _URC_NO_REASON stops the walk; 9 is the conventional
// "failure", which x86-64's unwind.h does not name.
constexpr auto STOP = static_cast<_Unwind_Reason_Code>(9);

struct Walk {
    TraceCallback cb;
    void* context;
};

// noexcept: a panic in the callback must not try to unwind through the
// unwinder's own frames; it fails to start and aborts.
_Unwind_Reason_Code trace_fn(_Unwind_Context* ctx, void* arg) noexcept {
    Walk& walk = *static_cast<Walk*>(arg);
    return walk.cb(walk.context, Frame::live(ctx)) ? _URC_NO_REASON : STOP;
}

}  // namespace

__attribute__((noinline)) void trace_unsynchronized(TraceCallback cb, void* context) {
    Walk walk{cb, context};
    _Unwind_Backtrace(trace_fn, &walk);
}

}  // namespace quor::std::backtrace_qr

// Raising panics through the unwinder and catching them again.
#include <quor/panic_runtime/panic_runtime.hpp>

#include <quor/alloc/alloc.hpp>

#include <libunwind.h>
#include <new>
#include <unwind.h>


namespace quor::panic_runtime {

namespace {

// Only its address matters: it tells this copy's exceptions from those of
// another copy of the runtime that uses the same class.
constinit const u8 CANARY = 0;

void drop_payload(core::panic::RawBoxAny payload) {
    if (payload.data == nullptr) return;
    payload.vtable->drop_in_place(payload.data);
    __quor_dealloc(static_cast<u8*>(payload.data), payload.vtable->size, payload.vtable->align);
}

void free_exception(Exception* exception) { __quor_dealloc(reinterpret_cast<u8*>(exception), sizeof(Exception), alignof(Exception)); }

// Reached when foreign code catches a panic and deletes it instead of
// rethrowing: the payload is dropped and the process ends.
void exception_cleanup(int, Exception* exception) {
    drop_payload(exception->payload);
    free_exception(exception);
    __quor_drop_panic();
}

// ---- raising ---------------------------------------------------------------
//
// The unwinder's _Unwind_RaiseException walks the stack twice from the
// raise: once to find the catching frame, then again from the top, running
// the clean-ups. This driver does the same two phases on the unwinder's
// cursor interface, but keeps a copy of the cursor at the first frame that
// has a personality routine (saving a cursor by copying it is part of that
// interface), so the second walk starts there instead of stepping again
// through the frames that have nothing to do: the panic machinery's own
// among them. From the first landing pad on, the unwinder's _Unwind_Resume
// carries on as usual, which is why the private words are set the way the
// unwinder's own raise sets them: the first 0 (not a forced unwind), the
// second the stack pointer of the catching frame.

using Personality = _Unwind_Reason_Code (*)(int, _Unwind_Action, _Unwind_Exception_Class, _Unwind_Exception*,
                                            _Unwind_Context*);

_Unwind_Context* as_context(unw_cursor_t* cursor) { return reinterpret_cast<_Unwind_Context*>(cursor); }

struct Frame {
    Personality personality;  // null: nothing to do in this frame
    unw_word_t sp;
};

// What the unwinder knows of the cursor's frame; false when it knows nothing.
bool describe(unw_cursor_t* cursor, Frame* frame) {
    unw_proc_info_t info;
    if (unw_get_proc_info(cursor, &info) != UNW_ESUCCESS) return false;
    frame->personality = reinterpret_cast<Personality>(info.handler);
    return unw_get_reg(cursor, UNW_REG_SP, &frame->sp) == UNW_ESUCCESS;
}

_Unwind_Reason_Code cleanup_phase(unw_cursor_t* cursor, _Unwind_Exception* exception) {
    for (;;) {
        Frame frame;
        if (!describe(cursor, &frame)) return _URC_FATAL_PHASE2_ERROR;
        if (frame.personality != nullptr) {
            bool handler = frame.sp == exception->private_2;
            _Unwind_Action actions = _UA_CLEANUP_PHASE | (handler ? _UA_HANDLER_FRAME : 0);
            switch (frame.personality(1, actions, exception->exception_class, exception, as_context(cursor))) {
                case _URC_CONTINUE_UNWIND:
                    // The search stopped here; the frame must not decline now.
                    if (handler) return _URC_FATAL_PHASE2_ERROR;
                    break;
                case _URC_INSTALL_CONTEXT:
                    (void)unw_resume(cursor);  // returns only when it fails
                    return _URC_FATAL_PHASE2_ERROR;
                default: return _URC_FATAL_PHASE2_ERROR;
            }
        }
        if (unw_step(cursor) <= 0) return _URC_FATAL_PHASE2_ERROR;
    }
}

// Returns only when the unwind cannot go ahead, with the reason.
[[gnu::noinline]] _Unwind_Reason_Code raise(_Unwind_Exception* exception) {
    unw_context_t context;
    unw_cursor_t cursor;
    if (unw_getcontext(&context) != UNW_ESUCCESS || unw_init_local(&cursor, &context) != UNW_ESUCCESS)
        return _URC_FATAL_PHASE1_ERROR;
    exception->private_1 = 0;
    exception->private_2 = 0;

    unw_cursor_t first;
    bool have_first = false;
    for (;;) {
        int stepped = unw_step(&cursor);
        if (stepped == 0) return _URC_END_OF_STACK;
        if (stepped < 0) return _URC_FATAL_PHASE1_ERROR;
        Frame frame;
        if (!describe(&cursor, &frame)) return _URC_FATAL_PHASE1_ERROR;
        if (frame.personality == nullptr) continue;
        if (!have_first) {
            first = cursor;
            have_first = true;
        }
        _Unwind_Reason_Code found =
            frame.personality(1, _UA_SEARCH_PHASE, exception->exception_class, exception, as_context(&cursor));
        if (found == _URC_HANDLER_FOUND) {
            exception->private_2 = frame.sp;
            break;
        }
        if (found != _URC_CONTINUE_UNWIND) return _URC_FATAL_PHASE1_ERROR;
    }
    return cleanup_phase(&first, exception);
}

}  // namespace

const u8* canary() { return &CANARY; }

}  // namespace quor::panic_runtime

using quor::panic_runtime::Exception;
using quor::panic_runtime::QUOR_EXCEPTION_CLASS;

extern "C" quor::u32 __quor_start_panic(quor::core::panic::BoxMeUp** payload) {
    quor::core::panic::RawBoxAny box = (*payload)->take_box();
    void* memory = __quor_alloc(sizeof(Exception), alignof(Exception));
    if (memory == nullptr) __quor_alloc_error_handler(sizeof(Exception), alignof(Exception));
    Exception* exception = new (memory) Exception{QUOR_EXCEPTION_CLASS, &quor::panic_runtime::exception_cleanup, 0, 0,
                                                  quor::panic_runtime::canary(), box};
    return quor::panic_runtime::raise(reinterpret_cast<_Unwind_Exception*>(exception));
}

extern "C" quor::core::panic::RawBoxAny __quor_panic_cleanup(void* raw) {
    Exception* exception = static_cast<Exception*>(raw);
    if (exception->exception_class != QUOR_EXCEPTION_CLASS) {
        _Unwind_DeleteException(reinterpret_cast<_Unwind_Exception*>(exception));
        __quor_foreign_exception();
    }
    // The object may belong to another copy of the runtime with another
    // layout: read nothing but the canary until it is known to be ours.
    if (exception->canary != quor::panic_runtime::canary()) __quor_foreign_exception();
    quor::core::panic::RawBoxAny payload = exception->payload;
    quor::panic_runtime::free_exception(exception);
    return payload;
}

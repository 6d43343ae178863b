// The unwinder's two phases, driven through its cursor interface: the raise
// of a panic, and the resumption of every unwind after a clean-up.
//
// The unwinder's own _Unwind_RaiseException walks the stack twice from the
// raise: once to find the catching frame, then again from the top, running
// the clean-ups. Each clean-up's landing pad ends in _Unwind_Resume, which
// captures the registers afresh and steps out of itself and then out of the
// landing pad's frame before it reaches the next frame with work to do.
// Every step costs a table search and the interpretation of a frame's
// unwind program, so this driver avoids the ones whose outcome it already
// knows:
//
// - the search keeps a copy of its cursor at every frame that has a
//   personality routine (saving a cursor by copying it is part of the
//   cursor interface) in a per-thread trail, and the
//   clean-up walk goes from one kept frame to the next without a step:
//   frames without a personality routine have nothing to do in it, and
//   nothing has run in the frames above a landing pad since the search saw
//   them;
// - when a clean-up's landing pad is entered, where the walk goes next (the
//   trail's next frame, or past the trail a copy of the cursor stepped to
//   the frame above) is kept per thread, with the stack pointer the landing
//   pad starts with. When that landing pad calls _Unwind_Resume from that
//   stack pointer with the same exception, the walk goes on from there: the
//   landing pad's frame has no further work (its resumption call is covered
//   by no landing pad), and the frame above, seen from the landing pad, is
//   the frame seen from the call that raised (the saved registers sit in
//   the frame's own slots, and code never changes a register its unwind
//   information says it preserves). Any other call, or a forced unwind,
//   takes the general road.
//
// The private words of the exception are used as the unwinder's own
// entry points use them, so that an unwind they began can be resumed here
// and one begun here could be resumed there: for an ordinary unwind the
// first is 0 and the second the stack pointer of the catching frame; for a
// forced unwind (_Unwind_ForcedUnwind) they hold the stop function and its
// argument.
//
// The library's link makes this _Unwind_Resume the process's (a --defsym in
// CMakeLists.txt), for every landing pad of every object.
#include "unwind.hpp"

// The bundled unwinder is built for this target alone, so its cursors and
// contexts have the x86-64 sizes rather than the header's all-targets
// maximum (179 words a cursor): the trail below keeps sixteen of them.
#define _LIBUNWIND_IS_NATIVE_ONLY
#include <libunwind.h>
static_assert(sizeof(unw_cursor_t) == 33 * 8 && sizeof(unw_context_t) == 21 * 8);

#include <quor/std/rt.hpp>

namespace quor::panic_runtime {

namespace {

using namespace quor::literals;

using Personality = _Unwind_Reason_Code (*)(int, _Unwind_Action, _Unwind_Exception_Class, _Unwind_Exception*,
                                            _Unwind_Context*);
using Stop = _Unwind_Reason_Code (*)(int, _Unwind_Action, _Unwind_Exception_Class, _Unwind_Exception*,
                                     _Unwind_Context*, void*);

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

// The frames with a personality routine that the search of this thread's
// last raise passed, in order, up to the catching one (the first CAPACITY
// of them). Thread-local rather than allocated, so a raise needs no memory
// beyond the exception object; a raise from a destructor while an unwind
// is under way (resume_unwind caught there) writes it over, and the outer
// unwind then finds its resumption gone and takes the general road.
struct Trail {
    static constexpr usize CAPACITY = 16;
    usize len;
    unw_cursor_t frames[CAPACITY];
};
constinit thread_local Trail TRAIL{};

// Where the clean-up walk goes after the current frame: the trail's next
// frame while there is one, else one step.
struct Walk {
    const Trail* trail;  // null: step
    usize next;

    bool from_trail() const { return trail != nullptr && next < trail->len; }
    // Moves `cursor` to the next frame; false when there is none.
    bool advance(unw_cursor_t* cursor) {
        if (from_trail()) {
            *cursor = trail->frames[next++];
            return true;
        }
        trail = nullptr;
        return unw_step(cursor) > 0;
    }
};

// Where the clean-up walk stands while a landing pad runs (see above).
struct Resumption {
    const _Unwind_Exception* exception;  // null: nothing kept
    unw_word_t landing_sp;               // the stack pointer the landing pad starts with
    Walk walk;                           // from the trail's next frame, or from `above`
    unw_cursor_t above;                  // the frame above the landing pad's, past the trail
};
constinit thread_local Resumption RESUMPTION{};

// Enters the landing pad that the personality routine put into `cursor`;
// `before` is the frame as it was before that (needed only past the
// trail), `walk` where the walk goes next. Returns only on failure.
_Unwind_Reason_Code enter_landing_pad(unw_cursor_t* cursor, const unw_cursor_t& before, bool handler,
                                      _Unwind_Exception* exception, Walk walk) {
    Resumption& kept = RESUMPTION;
    kept.exception = nullptr;
    if (!handler) {
        kept.walk = walk;
        bool ready = walk.from_trail();
        if (!ready) {
            kept.walk.trail = nullptr;
            kept.above = before;
            ready = unw_step(&kept.above) > 0;
        }
        if (ready && unw_get_reg(cursor, UNW_REG_SP, &kept.landing_sp) == UNW_ESUCCESS) kept.exception = exception;
    }
    (void)unw_resume(cursor);  // returns only when it fails
    kept.exception = nullptr;
    return _URC_FATAL_PHASE2_ERROR;
}

// The clean-up walk of an ordinary unwind, from the cursor's frame on.
// Returns only on failure.
_Unwind_Reason_Code cleanup_phase(unw_cursor_t* cursor, _Unwind_Exception* exception, Walk walk) {
    for (;;) {
        Frame frame;
        if (!describe(cursor, &frame)) return _URC_FATAL_PHASE2_ERROR;
        if (frame.personality != nullptr) {
            bool handler = frame.sp == exception->private_2;
            _Unwind_Action actions = _UA_CLEANUP_PHASE | (handler ? _UA_HANDLER_FRAME : 0);
            unw_cursor_t before;
            if (!walk.from_trail()) before = *cursor;
            switch (frame.personality(1, actions, exception->exception_class, exception, as_context(cursor))) {
                case _URC_CONTINUE_UNWIND:
                    // The search stopped here; the frame must not decline now.
                    if (handler) return _URC_FATAL_PHASE2_ERROR;
                    break;
                case _URC_INSTALL_CONTEXT: return enter_landing_pad(cursor, before, handler, exception, walk);
                default: return _URC_FATAL_PHASE2_ERROR;
            }
        }
        if (!walk.advance(cursor)) return _URC_FATAL_PHASE2_ERROR;
    }
}

// The clean-up walk of a forced unwind, from the frame above the cursor's:
// the stop function sees every frame before its personality routine does,
// and once more at the end of the stack. Returns only on failure.
_Unwind_Reason_Code forced_cleanup_phase(unw_cursor_t* cursor, _Unwind_Exception* exception) {
    Stop stop = reinterpret_cast<Stop>(exception->private_1);
    void* stop_argument = reinterpret_cast<void*>(exception->private_2);
    const _Unwind_Action actions = _UA_FORCE_UNWIND | _UA_CLEANUP_PHASE;
    while (unw_step(cursor) > 0) {
        Frame frame;
        if (!describe(cursor, &frame)) return _URC_FATAL_PHASE2_ERROR;
        if (stop(1, actions, exception->exception_class, exception, as_context(cursor), stop_argument) !=
            _URC_NO_REASON)
            return _URC_FATAL_PHASE2_ERROR;
        if (frame.personality == nullptr) continue;
        switch (frame.personality(1, actions, exception->exception_class, exception, as_context(cursor))) {
            case _URC_CONTINUE_UNWIND: break;
            case _URC_INSTALL_CONTEXT:
                (void)unw_resume(cursor);  // returns only when it fails
                return _URC_FATAL_PHASE2_ERROR;
            default: return _URC_FATAL_PHASE2_ERROR;
        }
    }
    (void)stop(1, actions | _UA_END_OF_STACK, exception->exception_class, exception, as_context(cursor),
               stop_argument);
    return _URC_FATAL_PHASE2_ERROR;
}

}  // namespace

_Unwind_Reason_Code raise_exception(_Unwind_Exception* exception) {
    unw_context_t context;
    unw_cursor_t cursor;
    if (unw_getcontext(&context) != UNW_ESUCCESS || unw_init_local(&cursor, &context) != UNW_ESUCCESS)
        return _URC_FATAL_PHASE1_ERROR;
    exception->private_1 = 0;
    exception->private_2 = 0;

    Trail& trail = TRAIL;
    trail.len = 0;
    for (;;) {
        int stepped = unw_step(&cursor);
        if (stepped == 0) return _URC_END_OF_STACK;
        if (stepped < 0) return _URC_FATAL_PHASE1_ERROR;
        Frame frame;
        if (!describe(&cursor, &frame)) return _URC_FATAL_PHASE1_ERROR;
        if (frame.personality == nullptr) continue;
        if (trail.len < Trail::CAPACITY) trail.frames[trail.len++] = cursor;
        _Unwind_Reason_Code found =
            frame.personality(1, _UA_SEARCH_PHASE, exception->exception_class, exception, as_context(&cursor));
        if (found == _URC_HANDLER_FOUND) {
            exception->private_2 = frame.sp;
            break;
        }
        if (found != _URC_CONTINUE_UNWIND) return _URC_FATAL_PHASE1_ERROR;
    }
    // The catching frame has a personality routine: the trail is not empty.
    cursor = trail.frames[0];
    return cleanup_phase(&cursor, exception, Walk{&trail, 1});
}

}  // namespace quor::panic_runtime

// The process's _Unwind_Resume (the link gives it that name, and exports it
// under that name only; a symbol so named takes the visibility of this
// one): continues the unwind after a clean-up's landing pad. It cannot
// return.
extern "C" [[noreturn]] QUOR_API void quor_unwinder_resume(_Unwind_Exception* exception) {
    using namespace quor::panic_runtime;
    // The caller's stack pointer at the call: this frame's canonical frame address.
    unw_word_t caller_sp = reinterpret_cast<unw_word_t>(__builtin_dwarf_cfa());
    Resumption& kept = RESUMPTION;
    if (exception->private_1 == 0 && kept.exception == exception && kept.landing_sp == caller_sp) {
        kept.exception = nullptr;
        Walk walk = kept.walk;
        unw_cursor_t cursor = walk.from_trail() ? walk.trail->frames[walk.next++] : kept.above;
        (void)cleanup_phase(&cursor, exception, walk);
    } else {
        kept.exception = nullptr;
        unw_context_t context;
        unw_cursor_t cursor;
        if (unw_getcontext(&context) == UNW_ESUCCESS && unw_init_local(&cursor, &context) == UNW_ESUCCESS) {
            if (exception->private_1 != 0)
                (void)forced_cleanup_phase(&cursor, exception);
            else if (unw_step(&cursor) > 0)
                (void)cleanup_phase(&cursor, exception, Walk{nullptr, 0});
        }
    }
    quor::std::rt::rtabort("failed to resume unwinding"_f);
}

// The personality routine of every g++-compiled frame in a Quor process.
//
// Panics are the only exceptions, and catch_unwind the only catcher: every
// catch clause catches everything and exception types are never compared.
#include <libunwind.h>
#include <unwind.h>

#include <quor/std/personality/dwarf.hpp>

namespace {

using namespace quor;
using namespace quor::std::personality::dwarf::eh;

usize text_base(void* context) { return _Unwind_GetTextRelBase(static_cast<_Unwind_Context*>(context)); }
usize data_base(void* context) { return _Unwind_GetDataRelBase(static_cast<_Unwind_Context*>(context)); }

// DWARF numbers of the registers that carry the exception pointer and the
// selector into a landing pad (rax and rdx on x86-64).
constexpr int UNWIND_DATA_REG_0 = 0;
constexpr int UNWIND_DATA_REG_1 = 1;

// The unwinder's context is its cursor: the frame's description comes from
// it in one call, rather than one call per field through _Unwind_Get*.
unw_cursor_t* cursor_of(_Unwind_Context* context) { return reinterpret_cast<unw_cursor_t*>(context); }

Result<EHAction, MalformedTable> find_eh_action(_Unwind_Context* context, const unw_proc_info_t& frame) {
    if (frame.lsda == 0) return Ok(EHAction{EHAction::None, 0});
    unw_cursor_t* cursor = cursor_of(context);
    unw_word_t ip = 0;
    (void)unw_get_reg(cursor, UNW_REG_IP, &ip);
    // A return address points after the call; step back into it. A signal
    // frame's address is the interrupted instruction itself.
    if (unw_is_signal_frame(cursor) <= 0) ip -= 1;
    EHContext eh_context{ip, frame.start_ip, &text_base, &data_base, context};
    return quor::std::personality::dwarf::eh::find_eh_action(reinterpret_cast<const u8*>(frame.lsda), eh_context);
}

// Sends the frame to its landing pad with the exception pointer and a zero
// selector. _Unwind_SetIP would have the unwinder search its tables again
// for the new address, as costly as a whole step, only to apply the
// frame's argument-area adjustment (the stack arguments pushed for the
// call, DW_CFA_GNU_args_size); a landing pad is in the same function as its
// call, so the adjustment is the frame's as the unwinder found it, and the
// address goes straight into the instruction-pointer register.
void install_landing_pad(_Unwind_Context* context, const unw_proc_info_t& frame, _Unwind_Exception* exception,
                         usize lpad) {
    unw_cursor_t* cursor = cursor_of(context);
    if (frame.gp != 0) {
        unw_word_t sp;
        (void)unw_get_reg(cursor, UNW_REG_SP, &sp);
        (void)unw_set_reg(cursor, UNW_REG_SP, sp + frame.gp);
    }
    (void)unw_set_reg(cursor, UNWIND_DATA_REG_0, reinterpret_cast<unw_word_t>(exception));
    (void)unw_set_reg(cursor, UNWIND_DATA_REG_1, 0);
    (void)unw_set_reg(cursor, UNW_X86_64_RIP, lpad);
}

}  // namespace

extern "C" QUOR_API _Unwind_Reason_Code quor_eh_personality(int version, _Unwind_Action actions,
                                                              _Unwind_Exception_Class, _Unwind_Exception* exception,
                                                              _Unwind_Context* context) {
    if (version != 1) return _URC_FATAL_PHASE1_ERROR;
    // A frame the unwinder knows nothing about has no table: nothing to do.
    unw_proc_info_t frame;
    if (unw_get_proc_info(cursor_of(context), &frame) != UNW_ESUCCESS) frame = unw_proc_info_t{};
    auto found = find_eh_action(context, frame);
    if (found.is_err()) return _URC_FATAL_PHASE1_ERROR;
    EHAction action = found.value();
    if (actions & _UA_SEARCH_PHASE) {
        switch (action.kind) {
            case EHAction::None:
            case EHAction::Cleanup: return _URC_CONTINUE_UNWIND;
            case EHAction::Catch: return _URC_HANDLER_FOUND;
            default: return _URC_FATAL_PHASE1_ERROR;
        }
    }
    switch (action.kind) {
        case EHAction::None: return _URC_CONTINUE_UNWIND;
        case EHAction::Cleanup:
        case EHAction::Catch:
            install_landing_pad(context, frame, exception, action.lpad);
            return _URC_INSTALL_CONTEXT;
        default: return _URC_FATAL_PHASE2_ERROR;
    }
}

// g++ names this routine in every frame it compiles.
extern "C" QUOR_API _Unwind_Reason_Code __gxx_personality_v0(int, _Unwind_Action, _Unwind_Exception_Class,
                                                               _Unwind_Exception*, _Unwind_Context*)
    __attribute__((alias("quor_eh_personality")));

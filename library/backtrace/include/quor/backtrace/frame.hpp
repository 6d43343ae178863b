// One stack frame as the stack walker sees it: a live unwinder context
// during a walk, or a copy of its instruction pointer, stack pointer and
// function start kept for later resolution.
#pragma once

#include <quor/core/primitives.hpp>

struct _Unwind_Context;

namespace quor::std::backtrace_qr {

class Frame {
   public:
    /// A frame read from `ctx` when asked; valid only during the walk.
    static Frame live(_Unwind_Context* ctx) { return Frame(ctx, nullptr, nullptr, nullptr); }
    static Frame copied(void* ip, void* sp, void* symbol_address) { return Frame(nullptr, ip, sp, symbol_address); }

    QUOR_API void* ip() const;
    QUOR_API void* sp() const;
    /// The start of the enclosing function (from the unwind tables).
    QUOR_API void* symbol_address() const;
    bool is_live() const { return ctx_ != nullptr; }

   private:
    Frame(_Unwind_Context* c, void* ip, void* sp, void* sa) : ctx_(c), ip_(ip), sp_(sp), symbol_address_(sa) {}
    _Unwind_Context* ctx_;
    void* ip_;
    void* sp_;
    void* symbol_address_;
};

}  // namespace quor::std::backtrace_qr

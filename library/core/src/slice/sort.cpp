// The parts of the slice sorts that do not depend on the element type: the
// stable sort's scratch memory and run stack, and the Debug form of a run.
//
// NOTE: this is the one place in core that allocates. The stable sort needs
// a buffer; it takes it through the allocator shims (fixed entry points of
// every Quor process, like the panic handler), so sorting stays a core
// operation that any slice offers.
#include <quor/alloc/alloc.hpp>
#include <quor/core/fmt/builders.hpp>
#include <quor/core/slice/sort.hpp>

namespace quor::core::slice::sort::detail::stable {

u8* alloc_scratch(usize bytes, usize align) {
    u8* p = __quor_alloc(bytes, align);
    if (!p) [[unlikely]]
        __quor_alloc_error_handler(bytes, align);
    return p;
}

void free_scratch(u8* ptr, usize bytes, usize align) { __quor_dealloc(ptr, bytes, align); }

RunStack::RunStack()
    : runs_(reinterpret_cast<TimSortRun*>(alloc_scratch(RUN_STACK_START * sizeof(TimSortRun), alignof(TimSortRun)))),
      cap_(RUN_STACK_START),
      len_(0) {}

RunStack::~RunStack() { free_scratch(reinterpret_cast<u8*>(runs_), cap_ * sizeof(TimSortRun), alignof(TimSortRun)); }

void RunStack::grow() {
    // Allocate, copy, free: the stack holds about log_phi(len) runs at most,
    // so this is rare and small.
    usize cap = cap_ * 2;
    auto* runs = reinterpret_cast<TimSortRun*>(alloc_scratch(cap * sizeof(TimSortRun), alignof(TimSortRun)));
    __builtin_memcpy(runs, runs_, len_ * sizeof(TimSortRun));
    free_scratch(reinterpret_cast<u8*>(runs_), cap_ * sizeof(TimSortRun), alignof(TimSortRun));
    runs_ = runs;
    cap_ = cap;
}

}  // namespace quor::core::slice::sort::detail::stable

namespace quor::core::fmt {
Result Debug<slice::sort::TimSortRun>::fmt(const slice::sort::TimSortRun& run, Formatter& f) {
    return f.debug_struct("TimSortRun").field("len", run.len).field("start", run.start).finish();
}
}  // namespace quor::core::fmt

// Text forms of TryReserveError.
#include <quor/alloc/collections/try_reserve_error.hpp>

#include <quor/core/fmt/builders.hpp>

namespace quor::core::fmt {

using ::quor::alloc::collections::TryReserveError;
using ::quor::alloc::collections::TryReserveErrorKind;

// Display writes a sentence, a common opening followed by one of two reasons, and stops if the
// opening fails to write. Debug shows the structure instead, with the error wrapping its kind.
Result Display<TryReserveError>::fmt(const TryReserveError& e, Formatter& f) {
    QUOR_TRY(f.write_str("memory allocation failed"));
    if (e.kind().is_capacity_overflow())
        return f.write_str(" because the computed capacity exceeded the collection's maximum");
    return f.write_str(" because the memory allocator returned an error");
}

Result Debug<TryReserveErrorKind>::fmt(const TryReserveErrorKind& k, Formatter& f) {
    if (k.is_capacity_overflow()) return f.write_str("CapacityOverflow");
    // The layout is dereferenced only after the overflow case has returned, because that case has
    // none to show.
    return f.debug_struct_field2_finish("AllocError", "layout", *k.layout(), "non_exhaustive", Unit{});
}

Result Debug<TryReserveError>::fmt(const TryReserveError& e, Formatter& f) {
    return f.debug_struct_field1_finish("TryReserveError", "kind", e.kind());
}

}  // namespace quor::core::fmt

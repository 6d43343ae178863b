// Text forms of the allocation vocabulary of core.
#include <quor/core/alloc/mod.hpp>

#include <quor/core/fmt/builders.hpp>

namespace quor::core::fmt {

// Gives the two allocation errors fixed Display and Debug texts, and shows a layout as a struct
// with its size and alignment. Each function returns the formatter's own result, so a failed write
// reaches the caller.
Result Display<alloc::LayoutError>::fmt(alloc::LayoutError, Formatter& f) {
    return f.write_str("invalid parameters to Layout::from_size_align");
}
Result Debug<alloc::LayoutError>::fmt(alloc::LayoutError, Formatter& f) { return f.write_str("LayoutError"); }

Result Debug<alloc::Layout>::fmt(const alloc::Layout& layout, Formatter& f) {
    return f.debug_struct_field2_finish("Layout", "size", layout.size(), "align", layout.align());
}

Result Display<alloc::AllocError>::fmt(alloc::AllocError, Formatter& f) {
    return f.write_str("memory allocation failed");
}
Result Debug<alloc::AllocError>::fmt(alloc::AllocError, Formatter& f) { return f.write_str("AllocError"); }

}  // namespace quor::core::fmt

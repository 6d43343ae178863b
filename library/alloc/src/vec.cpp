// The panics of Vec's index-taking operations.
#include <quor/alloc/vec.hpp>

namespace quor::alloc::vec::detail {

// Raises the panics for index checks that have failed, each message giving the offending index and
// the length. The bounds differ by operation: inserting or splitting at the length itself is
// allowed, whereas removing needs an existing element, so its index must be below the length.
void insert_index_fail(usize index, usize len, const Location& loc) {
    core::panicking::panic_fmt(
        core::fmt::format_args("insertion index (is {}) should be <= len (is {})"_f, index, len).get(), loc);
}
void remove_index_fail(usize index, usize len, const Location& loc) {
    core::panicking::panic_fmt(core::fmt::format_args("removal index (is {}) should be < len (is {})"_f, index, len).get(),
                               loc);
}
void swap_remove_index_fail(usize index, usize len, const Location& loc) {
    core::panicking::panic_fmt(
        core::fmt::format_args("swap_remove index (is {}) should be < len (is {})"_f, index, len).get(), loc);
}
void split_off_fail(usize at, usize len, const Location& loc) {
    core::panicking::panic_fmt(
        core::fmt::format_args("`at` split index (is {}) should be <= len (is {})"_f, at, len).get(), loc);
}

}  // namespace quor::alloc::vec::detail

// The panics of BTreeMap's range operations.
#include <quor/alloc/collections/btree/map.hpp>

namespace quor::alloc::collections::btree::map::detail {

// Each function passes the location it was given on to the panic, so the report names the caller's
// chosen place, not this one.
void range_start_after_end(const Location& loc) {
    core::panicking::panic("range start is greater than range end in BTreeMap", loc);
}
void range_equal_and_excluded(const Location& loc) {
    core::panicking::panic("range start and end are equal and excluded in BTreeMap", loc);
}

}  // namespace quor::alloc::collections::btree::map::detail

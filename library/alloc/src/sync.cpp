// The cold path of the shared-ownership counts.
#include <quor/alloc/sync.hpp>

#include <stdlib.h>

namespace quor::alloc::sync::detail {

void refcount_overflow() { ::abort(); }

}  // namespace quor::alloc::sync::detail

// The default stack size of spawned threads.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::std::sys_common::thread {

/// The stack size of a thread spawned without one: QUOR_MIN_STACK when it
/// is set to an unsigned decimal number of bytes, otherwise 2 MiB. The
/// environment is read on the first call only.
QUOR_API usize min_stack();

}  // namespace quor::std::sys_common::thread

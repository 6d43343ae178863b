// Must not compile: bound arguments refer to their values, so a temporary
// would dangle once the statement ends.
// error: format_args keeps references to its arguments: pass named values, not temporaries
#include <quor/core/fmt.hpp>

using namespace quor;

auto keep() { return core::fmt::format_args("{}"_f, 42); }

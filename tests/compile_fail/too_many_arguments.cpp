// Must not compile: the call passes an argument the string never uses.
// error: an argument is never used by the format string
#include <quor/core/fmt.hpp>

using namespace quor;

void use(core::fmt::Write& out) { (void)core::fmt::write(out, "{}"_f, 1, 2); }

// Must not compile: a width taken from an argument must be a usize, not an int.
// error: a width or precision argument must be a usize
#include <quor/core/fmt.hpp>

using namespace quor;

void use(core::fmt::Write& out) { (void)core::fmt::write(out, "{:1$}"_f, 1, 5); }

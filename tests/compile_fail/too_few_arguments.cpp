// Must not compile: the string asks for two arguments, the call passes one.
// error: the format string refers to more arguments than were given
#include <quor/core/fmt.hpp>

using namespace quor;

void use(core::fmt::Write& out) { (void)core::fmt::write(out, "{} and {}"_f, 1); }

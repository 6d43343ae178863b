// Must not compile: a boolean has no exponent form.
// error: an argument's type has no text form of the kind the format string asks for
#include <quor/core/fmt.hpp>

using namespace quor;

void use(core::fmt::Write& out) { (void)core::fmt::write(out, "{:e}"_f, true); }

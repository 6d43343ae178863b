// Must not compile: the call passes an argument the string never uses.
// first error: format_string_error_argument_never_used
// first error: {"{}"}; long unsigned int Argument = 1
#include <quor/core/fmt.hpp>

using namespace quor;

void use(core::fmt::Write& out) { (void)core::fmt::write(out, "{}"_f, 1, 2); }

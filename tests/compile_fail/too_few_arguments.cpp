// Must not compile: the string asks for two arguments, the call passes one.
// first error: format_string_error_missing_argument
// first error: {"{} and -->{}"}
#include <quor/core/fmt.hpp>

using namespace quor;

void use(core::fmt::Write& out) { (void)core::fmt::write(out, "{} and {}"_f, 1); }

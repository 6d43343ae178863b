// Must not compile: a boolean has no exponent form.
// first error: format_string_error_argument_type_has_no_such_form
// first error: {"flag -->{:e}"}; T = bool
#include <quor/core/fmt.hpp>

using namespace quor;

void use(core::fmt::Write& out) { (void)core::fmt::write(out, "flag {:e}"_f, true); }

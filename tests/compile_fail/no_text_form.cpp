// Must not compile: a type without a Display form cannot fill a "{}" placeholder.
// first error: format_string_error_argument_type_has_no_such_form
// first error: {"-->{}"}; T = Opaque
#include <quor/core/fmt.hpp>

using namespace quor;

struct Opaque {};
void use(core::fmt::Write& out) { (void)core::fmt::write(out, "{}"_f, Opaque{}); }

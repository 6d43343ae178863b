// Must not compile: a string has no hexadecimal form.
// first error: format_string_error_argument_type_has_no_such_form
// first error: {"{} -->{:x}"}; T = quor::core::str::Str
#include <quor/core/fmt.hpp>

using namespace quor;

void use(core::fmt::Write& out) { (void)core::fmt::write(out, "{} {:x}"_f, 1, Str("text")); }

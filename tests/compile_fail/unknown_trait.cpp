// Must not compile: 'z' names no text form.
// first error: format_string_error_unknown_format_trait
// first error: {"n = {:5-->z}"}
#include <quor/core/fmt.hpp>

using namespace quor;

void use(core::fmt::Write& out) { (void)core::fmt::write(out, "n = {:5z}"_f, 1); }

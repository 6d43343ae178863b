// Must not compile: 'z' names no text form.
// error: format_string_error_unknown_format_trait
#include <quor/core/fmt.hpp>

using namespace quor;

void use(core::fmt::Write& out) { (void)core::fmt::write(out, "{:5z}"_f, 1); }

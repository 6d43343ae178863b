// Must not compile: a placeholder opened by '{' is never closed.
// first error: format_string_error_unclosed_open_brace
// first error: {"value: -->{"}
#include <quor/core/fmt.hpp>

using namespace quor;

void use(core::fmt::Write& out) { (void)core::fmt::write(out, "value: {"_f, 1); }

// Must not compile: a '}' that closes nothing must be doubled.
// first error: format_string_error_unmatched_close_brace_use_double_to_escape
// first error: {"value: {} -->}"}
#include <quor/core/fmt.hpp>

using namespace quor;

void use(core::fmt::Write& out) { (void)core::fmt::write(out, "value: {} }"_f, 1); }

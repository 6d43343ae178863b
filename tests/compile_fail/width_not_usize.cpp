// Must not compile: a width taken from an argument must be a usize, not an int.
// first error: format_string_error_width_or_precision_must_be_usize
// first error: {"x = -->{:1$}"}; T = int
#include <quor/core/fmt.hpp>

using namespace quor;

void use(core::fmt::Write& out) { (void)core::fmt::write(out, "x = {:1$}"_f, 1, 5); }

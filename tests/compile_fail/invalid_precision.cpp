// Must not compile: a '.' that no precision follows.
// first error: format_string_error_invalid_precision
// first error: {"{:.-->}"}
#include <quor/core/fmt.hpp>

using namespace quor;

void use(core::fmt::Write& out) { (void)core::fmt::write(out, "{:.}"_f, 1.5); }

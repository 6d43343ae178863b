// Must not compile: a positional index beyond any argument the string could name.
// first error: format_string_error_invalid_argument_index
// first error: {"-->{99}"}
#include <quor/core/fmt.hpp>

using namespace quor;

void use(core::fmt::Write& out) { (void)core::fmt::write(out, "{99}"_f, 1); }

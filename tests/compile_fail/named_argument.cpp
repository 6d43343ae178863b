// Must not compile: arguments are positional; a name in a placeholder is refused.
// first error: format_string_error_named_arguments_are_not_supported
// first error: {"{-->name}"}
#include <quor/core/fmt.hpp>

using namespace quor;

void use(core::fmt::Write& out) { (void)core::fmt::write(out, "{name}"_f, 1); }

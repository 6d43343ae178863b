// Must not compile: a spec that goes on after its form instead of ending with '}'.
// first error: format_string_error_expected_close_brace
// first error: {"{:x-->x}"}
#include <quor/core/fmt.hpp>

using namespace quor;

void use(core::fmt::Write& out) { (void)core::fmt::write(out, "{:xx}"_f, 1); }

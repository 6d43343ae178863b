// Must not compile: a type without a Display form cannot fill a "{}" placeholder.
// error: an argument's type has no text form of the kind the format string asks for
#include <quor/core/fmt.hpp>

using namespace quor;

struct Opaque {};

void use(core::fmt::Write& out) { (void)core::fmt::write(out, "{}"_f, Opaque{}); }

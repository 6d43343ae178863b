// Must not compile: a panic keeps a plain Str as its payload without
// copying, so only static text is accepted; run-time text goes through a
// format string, panic("{}"_f, text).
// error: is not a constant expression
#include <quor/prelude.hpp>

void f(const quor::String& s) { quor::panic(s.as_str()); }

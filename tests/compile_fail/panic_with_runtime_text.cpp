// Must not compile: a panic keeps a plain Str as its payload without
// copying, so only static text is accepted; run-time text goes through a
// format string, panic("{}"_f, text).
// error: quor::core::panicking::StaticStr(text)
#include <quor/prelude.hpp>

void f(const quor::String& s) {
    quor::Str text = s.as_str();
    quor::panic(text);
}

// Must not compile: a string is move-only (clone() copies it).
// error: use of deleted function
#include <quor/alloc/string.hpp>

void f(const quor::String& s) {
    quor::String copy = s;
    (void)copy;
}

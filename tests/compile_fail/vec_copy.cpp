// Must not compile: a vector is move-only (clone() copies it).
// error: use of deleted function
#include <quor/alloc/vec.hpp>

void f() {
    quor::Vec<int> a;
    quor::Vec<int> b = a;
    (void)b;
}

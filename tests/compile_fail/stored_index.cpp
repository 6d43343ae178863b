// Must not compile: an index that remembers its location refers to a
// temporary of the expression it is written in, so it cannot be kept and
// used later.
// error: use of deleted function
#include <quor/core/slice.hpp>

int f(quor::Slice<const int> s) {
    quor::core::slice::IndexAt at(0);
    return s[at];
}

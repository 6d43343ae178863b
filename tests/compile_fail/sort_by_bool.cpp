// Must not compile: sort_by takes a three-way comparison; a less-than that
// returns bool would be read as "never less" (false < 0 is false).
// error: Comparator<F, T>
#include <quor/core/slice.hpp>

void use(quor::Slice<int> s) {
    s.sort_by([](int a, int b) { return a < b; });
}

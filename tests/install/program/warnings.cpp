// Compiled by the install test with -Wall -Wextra -Wpedantic: the installed
// headers are system headers to a program, so the one warning is this
// file's own unused variable.
#include <quor/prelude.hpp>

using namespace quor::literals;

int main() {
    int unused_here = 0;
    quor::println("{}"_f, quor::u64(1));
    return 0;
}

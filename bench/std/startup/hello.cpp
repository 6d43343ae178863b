// The Quor side of the start-up benchmark: the smallest program that prints.
#include <quor/prelude.hpp>

using namespace quor::prelude;

namespace {
void hello() { println("hello, world"_f); }
}  // namespace

QUOR_MAIN(hello)

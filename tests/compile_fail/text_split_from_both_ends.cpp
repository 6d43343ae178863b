// A split on a text pattern walks one direction only: its searcher keeps
// separate state for the two ends.
// error: is_double_ended
#include <quor/core/str.hpp>

auto last_piece() {
    auto pieces = quor::Str("a--b--c").split("--");
    return pieces.next_back();
}

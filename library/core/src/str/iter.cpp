// Counting what is left of a character iterator.
#include <quor/core/str/count.hpp>
#include <quor/core/str/iter.hpp>

namespace quor::core::str::iter {

usize Chars::count() const {
    Str rest = as_str();
    // The word-at-a-time counter only pays off from 32 bytes on.
    if (rest.len() < 32) return str::count::char_count_general_case(rest.as_bytes());
    return str::count::do_count_chars(rest);
}

}  // namespace quor::core::str::iter

// The out-of-line parts of the stream adapters.
#include <quor/std/io/adapters.hpp>

#include <quor/core/panicking.hpp>

namespace quor::std::io::detail {

// Holds the panic for reads past a limit and the removal of line endings.
void take_limit_exceeded() { core::panicking::panic("number of read bytes exceeds limit"); }

void trim_newline(String& s) {
    Vec<u8>& v = s.as_mut_vec();
    usize n = v.len();
    if (n == 0 || v.as_slice()[n - 1] != u8('\n')) return;
    --n;
    // Only a \r directly before the removed \n goes too.
    if (n > 0 && v.as_slice()[n - 1] == u8('\r')) --n;
    v.set_len(n);
}

}  // namespace quor::std::io::detail

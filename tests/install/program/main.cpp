// The install test's program: built against the installed library through
// the driver, pkg-config and the CMake package, it must print expected.txt.
#include <utility>

#include <quor/prelude.hpp>
#include <quor/std/sys/unix/stdio.hpp>

#include "parts.hpp"

// The prelude leaves `std::` to the C++ standard library.
using namespace quor::prelude;

namespace {
// Initialised when the program starts, by code the start files must run.
const u64 seeded = u64(quotient(1000, 7));
}  // namespace

int main(int argc, char**) {
    quor::std::sys::unix::stdio::RawWriter out(1);
    u64 digits = u64(quotient(u128(1) << 100, u128(argc) * 3) % 1000);
    // A panic unwinds through this program's frames into the library and back.
    bool caught = quor::std::panic::catch_unwind([] { quor::panic("quiet"); }).is_err();
    String name = String::from("quor");
    String moved = std::move(name);
    auto written = quor::core::fmt::write(out, "{:-^13}\n{:>5}|{:<4}|{}\ncaught: {}\n"_f, moved.as_str(), digits,
                                          seeded, i64(-12), caught);
    return written.is_ok() && out.last_error() == 0 ? 0 : 1;
}

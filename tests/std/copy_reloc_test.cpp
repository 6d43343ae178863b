// A program compiled as a position-independent executable (-fPIE, not
// -fPIC) holds its own copy of the library's exported data that it reads
// directly (a copy relocation). The library must then use that copy too:
// the panic count is raised by the library and read by the inline
// panicking() in the program.
#include "harness.hpp"

#include <quor/std/panic.hpp>
#include <quor/std/panicking.hpp>

using namespace quor;
namespace panic = quor::std::panic;
namespace panicking = quor::std::panicking;

namespace {

bool g_seen_while_unwinding = false;

struct Observer {
    ~Observer() { g_seen_while_unwinding = panicking::panicking(); }
};

[[gnu::noinline]] void panics() {
    Observer o;
    quor::panic("boom");
}

TEST(copy_reloc, program_reads_the_panic_count_the_library_raises) {
    panic::set_hook([](const core::panic::PanicInfo&) {});
    EXPECT_FALSE(panicking::panicking());
    auto r = panic::catch_unwind([] { panics(); });
    EXPECT_TRUE(r.is_err());
    EXPECT_TRUE(g_seen_while_unwinding);
    EXPECT_FALSE(panicking::panicking());
    (void)panic::take_hook();
}

}  // namespace

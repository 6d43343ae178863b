// A program compiled as a position-independent executable (-fPIE, not
// -fPIC) holds its own copy of the library's exported data that it reads
// directly (a copy relocation), made while the program is loaded. The
// library must then use that copy too: the panic count is raised by the
// library and read by the inline panicking() in the program. A copied
// virtual table must hold the same functions as the library's.
#include "harness.hpp"

#include <quor/std/io/impls.hpp>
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

[[gnu::noinline]] void write_through(quor::std::io::Write& w, Str text) { (void)w.write_all(text.as_bytes()); }

TEST(copy_reloc, a_copied_virtual_table_calls_the_library_s_functions) {
    Vec<u8> bytes;
    quor::std::io::VecWriter w(bytes);  // its virtual table is the program's copy
    write_through(w, "copied");
    EXPECT_EQ(Str::from_utf8_unchecked(reinterpret_cast<const char*>(bytes.as_ptr()), bytes.len()), Str("copied"));
}

}  // namespace

// Backtraces: the panic-time printer in its short and full forms, the
// frame formatter, file names, and std::backtrace::Backtrace.
#include "harness.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <quor/std/panic.hpp>
#include <quor/std/rt.hpp>
#include <quor/std/rt/lang_start.hpp>
#include <quor/std/sys_common/backtrace.hpp>

using namespace quor;
using namespace quor::test;

namespace {

__attribute__((noinline)) void bt_panicking_leaf() {
    quor::panic("leaf");
}
__attribute__((noinline)) void bt_middle() {
    bt_panicking_leaf();
    asm volatile("");
}
int bt_main() {
    bt_middle();
    return 0;
}

}  // namespace

FRESH_CASE(panic_in_main) {
    const u8* argv[] = {nullptr};
    return int(quor::std::rt::lang_start(&bt_main, 0, argv));
}

TEST(backtrace, short_panic_in_main) {
    const char* env[] = {"QUOR_BACKTRACE=1", nullptr};
    auto child = run_fresh("panic_in_main", env);
    EXPECT_EQ(child.exit_code, 101);
    quor::std::rt::rtprintpanic("{}"_f, child.stderr_text);
}
TEST(backtrace, full_panic_in_main) {
    const char* env[] = {"QUOR_BACKTRACE=full", nullptr};
    auto child = run_fresh("panic_in_main", env);
    EXPECT_EQ(child.exit_code, 101);
    quor::std::rt::rtprintpanic("{}"_f, child.stderr_text);
}

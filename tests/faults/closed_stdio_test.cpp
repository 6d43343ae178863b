// A process whose standard descriptors are closed: the descriptors the
// library opens then take the numbers 0, 1 and 2, and must still end up
// where they belong (a pipe that lands on 1 and must become the child's 1
// keeps its close-on-exec flag through a dup2 onto itself unless cleared).
#include "harness.hpp"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <quor/alloc/fmt.hpp>
#include <quor/std/fs.hpp>
#include <quor/std/io.hpp>
#include <quor/std/process/command.hpp>
#include <quor/std/io/stdio.hpp>
#include <quor/std/rt/lang_start.hpp>

using namespace quor;
using namespace quor::test;
using quor::std::process::Command;
using quor::std::process::Stdio;
namespace fs = quor::std::fs;

namespace {
Str as_text(const Vec<u8>& v) { return Str::from_utf8_unchecked(reinterpret_cast<const char*>(v.as_ptr()), v.len()); }
}  // namespace

TEST(closed_stdio, spawned_children_get_their_pipes) {
    // Which of 0, 1, 2 are closed in the parent, as a bit set.
    for (int closed = 1; closed < 8; ++closed) {
        auto child = run_in_child([closed] {
            // Keep a way to report: the captured stderr, moved out of the way.
            const int report = fcntl(2, F_DUPFD_CLOEXEC, 10);
            for (int fd = 0; fd < 3; ++fd)
                if (closed & (1 << fd)) close(fd);
            int fails = 0;
            {
                auto out = Command("/bin/sh")
                               .arg("-c")
                               .arg("read line; echo \"out:$line\"; echo err >&2")
                               .stdin(Stdio::piped())
                               .stdout(Stdio::piped())
                               .stderr(Stdio::piped())
                               .spawn();
                if (out.is_err()) {
                    fails |= 1;
                } else {
                    auto& c = out.value();
                    if (c.stdin->write_all("given\n"_s.as_bytes()).is_err()) fails |= 2;
                    auto o = static_cast<quor::std::process::Child&&>(c).wait_with_output();
                    if (o.is_err()) {
                        fails |= 4;
                    } else {
                        if (!(as_text(o.value().stdout) == "out:given\n"_s)) fails |= 8;
                        if (!(as_text(o.value().stderr) == "err\n"_s)) fails |= 16;
                        if (!o.value().status.success()) fails |= 32;
                    }
                }
            }
            {
                // A file the library opens on a free standard number reads back.
                auto f = fs::File::open("/proc/self/comm");
                Vec<u8> got;
                if (f.is_err() || f.value().read_to_end(got).is_err() || got.len() == 0) fails |= 64;
            }
            if (fails != 0) {
                String msg = quor::format("closed {}: failures {:#x}\n"_f, closed, fails);
                (void)!write(report, msg.as_ptr(), msg.len());
            }
            _exit(fails == 0 ? 0 : 1);
        });
        EXPECT_EQ(child.exit_code, 0);
        if (child.exit_code != 0)
            report_failure(__FILE__, __LINE__, core::fmt::format_args("{}"_f, child.stderr_text).get());
    }
}

// A whole program started with 0, 1 and 2 closed: it prints, reads its
// input and ends normally. Start-up puts the missing descriptors on
// /dev/null.

namespace {
int chatty_main() {
    for (int i = 0; i < 2000; ++i) quor::println("line {} of the output"_f, i);
    quor::eprintln("and one on standard error"_f);
    String line;
    auto r = quor::std::io::stdin().read_line(line);
    if (r.is_err() || r.value() != 0) return 3;
    // Files opened now must not take the standard numbers.
    auto f = fs::File::open("/proc/self/comm");
    if (f.is_err() || f.value().as_raw_fd() < 3) return 4;
    return 0;
}
const u8* const g_argv[] = {reinterpret_cast<const u8*>("chatty"), nullptr};
}  // namespace

FRESH_CASE(chatty_program) { return int(quor::std::rt::lang_start(&chatty_main, 1, g_argv)); }

TEST(closed_stdio, a_program_started_without_them_prints_nothing_and_exits_0) {
    auto child = run_in_child([] {
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        self[n > 0 ? n : 0] = 0;
        char arg[] = "--fresh-case=chatty_program";
        close(0);
        close(1);
        close(2);
        char* argv[] = {self, arg, nullptr};
        execv(self, argv);
        _exit(127);
    });
    EXPECT_EQ(child.signal, 0);
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(child.stdout_text, ""_s);
    EXPECT_EQ(child.stderr_text, ""_s);
}

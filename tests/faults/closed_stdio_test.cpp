// A process whose standard descriptors are closed: the descriptors the
// library opens then take the numbers 0, 1 and 2, and must still end up
// where they belong (a pipe that lands on 1 and must become the child's 1
// keeps its close-on-exec flag through a dup2 onto itself unless cleared).
#include "harness.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <quor/alloc/fmt.hpp>
#include <quor/std/fs.hpp>
#include <quor/std/io.hpp>
#include <quor/std/process/command.hpp>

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

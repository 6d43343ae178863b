// Descriptors under repetition: a thousand spawns (pipes, null devices,
// failed spawns, process descriptors), file opens, directory listings and
// thread spawns leave the descriptor table as they found it. Load:
// thread churn and channels with counted messages.
#include "harness.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <quor/alloc/fmt.hpp>
#include <quor/std/fs.hpp>
#include <quor/std/io.hpp>
#include <quor/std/os/linux/process.hpp>
#include <quor/std/os/unix/process.hpp>
#include <quor/std/process/command.hpp>
#include <quor/std/sync.hpp>
#include <quor/std/thread.hpp>

using namespace quor;
using namespace quor::test;
using quor::std::io::ErrorKind;
using quor::std::process::Command;
using quor::std::process::Stdio;
namespace fs = quor::std::fs;
namespace io = quor::std::io;
namespace mpsc = quor::std::sync::mpsc;
namespace thread = quor::std::thread;

namespace {

/// Open descriptors of this process (the listing's own one not counted).
usize open_fds() {
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) __builtin_trap();
    usize n = 0;
    while (struct dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n - 1;
}

usize scaled(usize n) { return under_valgrind() ? n / 50 + 2 : n; }

Str as_text(const Vec<u8>& v) { return Str::from_utf8_unchecked(reinterpret_cast<const char*>(v.as_ptr()), v.len()); }

}  // namespace

TEST(leaks, spawns_close_every_descriptor) {
    const usize before = open_fds();
    const usize runs = scaled(1000);
    usize good = 0;
    for (usize i = 0; i < runs; ++i) {
        switch (i % 5) {
            case 0: {  // all three piped
                Command c("/bin/echo");
                c.arg("x").stdin(Stdio::piped());
                auto out = c.output();
                good += out.is_ok() && as_text(out.value().stdout) == "x\n"_s;
                break;
            }
            case 1: {  // null devices
                auto st = Command("/bin/true").stdin(Stdio::null()).stdout(Stdio::null()).stderr(Stdio::null()).status();
                good += st.is_ok() && st.value().success();
                break;
            }
            case 2: {  // a program that does not exist
                auto r = Command("/nonexistent/program").stdout(Stdio::piped()).spawn();
                good += r.is_err() && r.error().kind() == ErrorKind::NotFound;
                break;
            }
            case 3: {  // a failing hook before exec
                Command c("/bin/true");
                c.stdout(Stdio::piped());
                quor::std::os::unix::process::CommandExt::pre_exec(
                    c, []() -> io::Result<Unit> { return Err(io::Error::from_raw_os_error(EPERM)); });
                auto r = c.spawn();
                good += r.is_err() && r.error().raw_os_error() == Option<i32>(EPERM);
                break;
            }
            default: {  // a process descriptor, the child waited for
                Command c("/bin/true");
                quor::std::os::linux::process::CommandExt::create_pidfd(c, true);
                auto child = c.spawn();
                if (child.is_ok()) good += child.value().wait().is_ok();
                break;
            }
        }
    }
    EXPECT_EQ(good, runs);
    EXPECT_EQ(open_fds(), before);
}

TEST(leaks, file_opens_and_directory_listings_close_their_descriptors) {
    const usize before = open_fds();
    const usize runs = scaled(1000);
    usize good = 0;
    for (usize i = 0; i < runs; ++i) {
        {
            auto f = fs::File::open("/proc/self/stat");
            good += f.is_ok();
        }
        {
            auto missing = fs::File::open("/nonexistent/file");
            good += missing.is_err();
        }
        {
            auto d = fs::read_dir("/proc/self");
            if (d.is_err()) continue;
            usize entries = 0;
            // Half the listings stop early: the descriptor goes with the value.
            for (auto& e : d.value()) {
                if (e.is_ok()) ++entries;
                if (i % 2 == 0 && entries == 3) break;
            }
            good += entries >= 3;
        }
    }
    EXPECT_EQ(good, 3 * runs);
    EXPECT_EQ(open_fds(), before);
}

TEST(leaks, thread_spawns_leave_no_descriptor) {
    const usize before = open_fds();
    const usize runs = scaled(1000);
    usize sum = 0;
    for (usize i = 0; i < runs; ++i) {
        auto h = thread::spawn([i] { return i; });
        sum += static_cast<decltype(h)&&>(h).join().unwrap();
    }
    EXPECT_EQ(sum, runs * (runs - 1) / 2);
    EXPECT_EQ(open_fds(), before);
}

namespace {
u64 g_destroyed = 0;
/// A thread-local value whose destruction is counted.
struct Counted {
    String text = String::from("a value with a heap block");
    ~Counted() { __atomic_fetch_add(&g_destroyed, 1, __ATOMIC_RELAXED); }
};
QUOR_THREAD_LOCAL(Counted, COUNTED);
}  // namespace

// Ten thousand short threads, sixteen alive at a time, each with a
// thread-local value destroyed at its exit.
TEST(load, thread_churn) {
    const usize total = scaled(10000);
    constexpr usize WAVE = 16;
    u64 ran = 0;
    for (usize base = 0; base < total; base += WAVE) {
        Vec<thread::JoinHandle<Unit>> hs;
        for (usize k = 0; k < WAVE && base + k < total; ++k)
            hs.push(thread::spawn([&ran] {
                COUNTED.with([](Counted& c) { c.text.push('!'); });
                __atomic_fetch_add(&ran, 1, __ATOMIC_RELAXED);
            }));
        for (auto& h : hs) EXPECT_TRUE(static_cast<thread::JoinHandle<Unit>&&>(h).join().is_ok());
    }
    EXPECT_EQ(ran, u64(total));
    EXPECT_EQ(__atomic_load_n(&g_destroyed, __ATOMIC_RELAXED), u64(total));
}

// Producers send numbered messages through each kind of channel; the
// receiver sees each exactly once, in order per producer.
TEST(load, channels_deliver_every_message_once_in_order) {
    constexpr usize PRODUCERS = 4;
    const u64 per = scaled(50000);
    for (usize bound : {usize(0), usize(1), usize(64), usize(~usize(0))}) {
        const bool unbounded = bound == ~usize(0);
        u64 next[PRODUCERS] = {};
        usize out_of_order = 0;
        u64 received = 0;
        auto receive_all = [&](auto& rx) {
            for (auto& m : rx.iter()) {
                const usize p = usize(m >> 32);
                const u64 seq = m & 0xffffffff;
                out_of_order += seq != next[p];
                next[p] = seq + 1;
                ++received;
            }
        };
        auto produce = [&](auto tx, usize p) {
            return thread::spawn([tx = static_cast<decltype(tx)&&>(tx), p, per]() mutable {
                for (u64 i = 0; i < per; ++i)
                    if (tx.send((u64(p) << 32) | i).is_err()) __builtin_trap();
            });
        };
        Vec<thread::JoinHandle<Unit>> hs;
        if (unbounded) {
            auto [tx, rx] = mpsc::channel<u64>();
            for (usize p = 0; p < PRODUCERS; ++p) hs.push(produce(tx.clone(), p));
            { auto drop = static_cast<decltype(tx)&&>(tx); }
            receive_all(rx);
        } else {
            auto [tx, rx] = mpsc::sync_channel<u64>(bound);
            for (usize p = 0; p < PRODUCERS; ++p) hs.push(produce(tx.clone(), p));
            { auto drop = static_cast<decltype(tx)&&>(tx); }
            receive_all(rx);
        }
        for (auto& h : hs) EXPECT_TRUE(static_cast<thread::JoinHandle<Unit>&&>(h).join().is_ok());
        EXPECT_EQ(received, u64(PRODUCERS * per));
        EXPECT_EQ(out_of_order, usize(0));
    }
}

// With the descriptor table nearly full, a spawn needing several pipes
// fails part-way at every possible step; each failure is an error value
// and closes what was already opened.
TEST(leaks, spawns_failing_for_lack_of_descriptors_close_what_they_opened) {
    auto child = run_in_child([] {
        // Only 0, 1 and 2 stay open, so a soft limit of 3 + spare leaves
        // exactly `spare` descriptors to open (new ones take the lowest
        // free numbers; the limit bounds the number).
        for (int fd = 3; fd < 65536; ++fd) close(fd);
        const usize base = open_fds();
        struct rlimit wide;
        if (getrlimit(RLIMIT_NOFILE, &wide) != 0) _exit(70);
        int fails = 0;
        for (usize spare = 0; spare < 12; ++spare) {
            // Only the soft limit moves: raising a hard limit needs a capability.
            struct rlimit rl = {rlim_t(3 + spare), wide.rlim_max};
            if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(71);
            Command c("/bin/echo");
            c.arg("x").stdin(Stdio::piped()).stdout(Stdio::piped()).stderr(Stdio::piped());
            quor::std::os::linux::process::CommandExt::create_pidfd(c, spare % 2 == 1);
            auto out = c.output();
            if (out.is_ok() && !(as_text(out.value().stdout) == "x\n"_s)) fails |= 1;
            if (out.is_err() && out.error().raw_os_error() != Option<i32>(EMFILE)) fails |= 2;
            if (spare == 0 && out.is_ok()) fails |= 16;   // nothing to spare: it cannot succeed
            if (spare == 11 && out.is_err()) fails |= 32;  // room enough: it must
            setrlimit(RLIMIT_NOFILE, &wide);
            if (open_fds() != base) fails |= 4;
            auto f = quor::std::fs::File::open("/proc/self/stat");
            if (f.is_err()) fails |= 8;
        }
        _exit(fails);
    });
    EXPECT_EQ(child.exit_code, 0);
}

// Symbolization: 100 addresses spread over the functions of a large test
// program (tests/core_fmt_num_test, -O1 -g, DWARF 5), resolved to
// function, file, line and inlined frames.
//
// Quor resolves them with its symbolizer over the file (a Mapping, the
// same object the process-wide cache keeps): "cold" maps and parses the
// file and then resolves (every unit touched is parsed on first use),
// "warm" resolves again with everything parsed. The peer is binutils'
// `addr2line -a -f -i -C -e FILE`, a separate process: "cold" runs a fresh
// process for the 100 addresses, and "startup" the same process with no
// addresses (exec, loading, opening the file, reading its symbol table),
// whose figure is to be subtracted to leave the process out; "warm" keeps
// one process running and sends it the 100 addresses through a pipe, so
// its figure still includes two pipe transfers per batch.
//
// The checksum is the sum of the innermost line numbers: both sides must
// agree on every location.
#include "bench.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(QUOR_BENCH_QUOR)
#include <quor/backtrace/symbolize.hpp>
#endif

extern char** environ;

namespace {

using bench::u64;

constexpr int N = 100;

const char* target() {
    static char path[4096];
    if (path[0]) return path;
    if (const char* t = getenv("QUOR_BENCH_SYMBOLIZE_TARGET")) {
        snprintf(path, sizeof path, "%s", t);
        return path;
    }
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return path;
    exe[n] = 0;
    char* slash = strrchr(exe, '/');
    if (slash) *slash = 0;
    // build/bench/{quor,peer}/ -> build/tests/
    snprintf(path, sizeof path, "%s/../../tests/core_fmt_num_test", exe);
    return path;
}

// The middle of every 1/100th function of the target (nm -S), in
// address order: the same addresses in both builds.
const u64* addresses() {
    static u64 addrs[N];
    static bool done = false;
    if (done) return addrs;
    done = true;
    char cmd[4200];
    snprintf(cmd, sizeof cmd, "nm -S --defined-only '%s' 2>/dev/null | sort", target());
    FILE* f = popen(cmd, "r");
    if (!f) return addrs;
    static u64 starts[200000], sizes[200000];
    int count = 0;
    char line[8192];
    while (count < 200000 && fgets(line, sizeof line, f)) {
        unsigned long long a, s;
        char type;
        if (sscanf(line, "%llx %llx %c", &a, &s, &type) == 3 && (type == 't' || type == 'T') && s > 4) {
            starts[count] = a;
            sizes[count] = s;
            ++count;
        }
    }
    pclose(f);
    for (int i = 0; i < N && count; ++i) {
        int k = int(u64(i) * u64(count) / N);
        addrs[i] = starts[k] + sizes[k] / 2;
    }
    return addrs;
}

#if defined(QUOR_BENCH_QUOR)
namespace sym = quor::std::backtrace_qr::symbolize;
namespace bt = quor::std::backtrace_qr;

u64 resolve_all(sym::Mapping& m) {
    u64 sum = 0;
    const u64* a = addresses();
    for (int i = 0; i < N; ++i) {
        bool first = true;
        m.resolve(a[i], [&](const bt::Symbol& s) {
            auto n = s.name();  // demangled, as addr2line -C does
            bench::keep(n);
            if (first) sum += s.lineno().unwrap_or(0);
            first = false;
        });
    }
    return sum;
}

quor::Option<sym::Mapping> open_target() {
    const char* t = target();
    return sym::Mapping::new_(quor::std::path::Path(quor::Str::from_utf8_unchecked(t, strlen(t))));
}

void cold(bench::State& s) {
    auto m = open_target();
    if (m.is_none()) return;
    s.set_checksum(resolve_all(*m));
    s.measure([&](u64) {
        auto fresh = open_target();
        bench::keep(resolve_all(*fresh));
    });
}

void warm(bench::State& s) {
    auto m = open_target();
    if (m.is_none()) return;
    s.set_checksum(resolve_all(*m));
    s.measure([&](u64) { bench::keep(resolve_all(*m)); });
}

bench::Registrar regs[] = {
    {"symbolize/100_addresses/cold", "quor", cold},
    {"symbolize/100_addresses/warm", "quor", warm},
};
#else
// ---- addr2line, a separate process ---------------------------------------------

struct Child {
    pid_t pid = -1;
    int in = -1;   // its standard input
    int out = -1;  // its standard output
};

Child spawn_addr2line() {
    Child c;
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) || pipe2(from, O_CLOEXEC)) return c;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, to[0], 0);
    posix_spawn_file_actions_adddup2(&fa, from[1], 1);
    char* argv[] = {(char*)"addr2line", (char*)"-a", (char*)"-f", (char*)"-i", (char*)"-C",
                    (char*)"-e", (char*)target(), nullptr};
    if (posix_spawnp(&c.pid, "addr2line", &fa, nullptr, argv, environ) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(to[0]);
    close(from[1]);
    c.in = to[1];
    c.out = from[0];
    return c;
}

void finish(Child& c) {
    close(c.in);
    char buf[65536];
    while (read(c.out, buf, sizeof buf) > 0) {
    }
    close(c.out);
    int st;
    waitpid(c.pid, &st, 0);
}

// The 100 addresses and the sentinel 0, as addr2line reads them.
const char* request(size_t* len) {
    static char text[N * 24 + 8];
    static size_t n = 0;
    if (!n) {
        const u64* a = addresses();
        for (int i = 0; i < N; ++i) n += size_t(snprintf(text + n, sizeof text - n, "%llx\n", (unsigned long long)a[i]));
        n += size_t(snprintf(text + n, sizeof text - n, "0\n"));
    }
    *len = n;
    return text;
}

// Sends the batch and reads until the sentinel's answer; the sum of the
// innermost lines.
u64 exchange(Child& c) {
    size_t len;
    const char* req = request(&len);
    if (write(c.in, req, len) != ssize_t(len)) return 0;
    static char buf[1 << 20];
    size_t have = 0;
    for (;;) {
        ssize_t r = read(c.out, buf + have, sizeof buf - 1 - have);
        if (r <= 0) return 0;
        have += size_t(r);
        buf[have] = 0;
        const char* s = strstr(buf, "0x0000000000000000\n");
        if (s && strchr(s + 19, '\n') && strchr(strchr(s + 19, '\n') + 1, '\n')) break;
    }
    // Each answer: "0x<address>", then pairs of name / file:line lines; the
    // first pair is the innermost frame.
    u64 sum = 0;
    char* p = buf;
    while (p && *p) {
        char* eol = strchr(p, '\n');
        if (!eol) break;
        *eol = 0;
        if (p[0] == '0' && p[1] == 'x') {
            if (strcmp(p, "0x0000000000000000") == 0) break;
            char* name_end = strchr(eol + 1, '\n');
            if (!name_end) break;
            char* loc = name_end + 1;
            char* loc_end = strchr(loc, '\n');
            if (!loc_end) break;
            *loc_end = 0;
            char* colon = strrchr(loc, ':');
            if (colon) sum += strtoull(colon + 1, nullptr, 10);
            *loc_end = '\n';
        }
        *eol = '\n';
        p = eol + 1;
    }
    return sum;
}

void cold(bench::State& s) {
    Child c = spawn_addr2line();
    s.set_checksum(exchange(c));
    finish(c);
    s.measure([&](u64) {
        Child k = spawn_addr2line();
        bench::keep(exchange(k));
        finish(k);
    });
}

void startup(bench::State& s) {
    s.measure([&](u64) {
        Child k = spawn_addr2line();
        finish(k);
    });
}

void warm(bench::State& s) {
    Child c = spawn_addr2line();
    s.set_checksum(exchange(c));
    s.measure([&](u64) { bench::keep(exchange(c)); });
    finish(c);
}

bench::Registrar regs[] = {
    {"symbolize/100_addresses/cold", "addr2line", cold},
    {"symbolize/100_addresses/warm", "addr2line", warm},
    {"symbolize/addr2line_startup", "addr2line", startup},
};
#endif

}  // namespace

BENCH_MAIN()

// Symbolization: 100 addresses spread over the functions of a large test
// program (tests/core_fmt_num_test, -O1 -g, DWARF 5), resolved to
// function, file, line and inlined frames.
//
// Quor resolves them with its symbolizer over the file (a Mapping, the
// same object the process-wide cache keeps): "cold" maps and parses the
// file and then resolves (every unit touched is parsed on first use),
// "warm" resolves again with everything parsed.
//
// The peers, on glibc:
// - elfutils' libdw in process: "cold" reports the file to a fresh Dwfl and
//   resolves (dwfl_addrmodule, dwfl_module_addrdie, dwarf_getscopes and
//   dwarf_getscopes_die for the inlined frames, dwfl_module_getsrc for the
//   innermost line, the call-site attributes for the others, linkage names
//   demangled by abi::__cxa_demangle, dwfl_module_addrname where no scope
//   covers the address); "warm" resolves again with the same Dwfl.
// - binutils' `addr2line -a -f -i -C -e FILE`, a separate process: "cold"
//   runs a fresh process for the 100 addresses, and "startup" the same
//   process with no addresses (exec, loading, opening the file, reading its
//   symbol table), whose figure is to be subtracted to leave the process
//   out; "warm" keeps one process running and sends it the 100 addresses
//   through a pipe, so its figure still includes two pipe transfers per
//   batch.
//
// Every side computes the same digest: the sum of the innermost line
// numbers, plus the count of frames (inlined ones included) times 2^32, so
// all must agree on every innermost location and on every inlining depth.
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
#else
#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdwfl.h>
#endif

extern char** environ;

namespace {

using bench::u64;

constexpr int N = 100;

const char* target() {
    static char path[4200];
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
    char cmd[4300];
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
            sum += u64(1) << 32;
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
// ---- libdw, in process -----------------------------------------------------------

const Dwfl_Callbacks DWFL_CALLBACKS = {
    .find_elf = nullptr,
    .find_debuginfo = dwfl_standard_find_debuginfo,
    .section_address = dwfl_offline_section_address,
    .debuginfo_path = nullptr,
};

// The file reported at its own addresses (base 0), so that the addresses
// from nm are the ones to ask for.
Dwfl* open_dwfl() {
    Dwfl* d = dwfl_begin(&DWFL_CALLBACKS);
    if (!d) return nullptr;
    dwfl_report_begin(d);
    Dwfl_Module* m = dwfl_report_elf(d, "target", target(), -1, 0, false);
    dwfl_report_end(d, nullptr, nullptr);
    if (!m) {
        dwfl_end(d);
        return nullptr;
    }
    return d;
}

void demangle(const char* mangled) {
    int status;
    char* d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    bench::keep(d);
    free(d);
}

// A function's name as addr2line -C shows it: the demangled linkage name,
// else the plain name (both looked up through abstract origins and
// specifications).
void name_of(Dwarf_Die* die) {
    Dwarf_Attribute attr;
    const char* linkage = dwarf_formstring(dwarf_attr_integrate(die, DW_AT_linkage_name, &attr));
    if (!linkage) linkage = dwarf_formstring(dwarf_attr_integrate(die, DW_AT_MIPS_linkage_name, &attr));
    if (linkage) return demangle(linkage);
    const char* plain = dwarf_diename(die);
    bench::keep(plain);
}

u64 dwfl_resolve_all(Dwfl* d) {
    u64 sum = 0;
    const u64* a = addresses();
    for (int i = 0; i < N; ++i) {
        Dwarf_Addr addr = a[i];
        Dwfl_Module* mod = dwfl_addrmodule(d, addr);
        if (!mod) continue;
        // The innermost location comes from the line table.
        if (Dwfl_Line* line = dwfl_module_getsrc(mod, addr)) {
            int lineno = 0, col = 0;
            const char* file = dwfl_lineinfo(line, nullptr, &lineno, &col, nullptr, nullptr);
            bench::keep(file);
            sum += u64(lineno);
        }
        Dwarf_Addr bias = 0;
        Dwarf_Die* cu = dwfl_module_addrdie(mod, addr, &bias);
        Dwarf_Die* scopes = nullptr;
        int n = cu ? dwarf_getscopes(cu, addr - bias, &scopes) : 0;
        if (n <= 0) {
            // No scope found (no DWARF, or a function defined inside another
            // one's tree but outside its addresses): the symbol table.
            free(scopes);
            if (const char* name = dwfl_module_addrname(mod, addr)) {
                demangle(name);
                sum += u64(1) << 32;
            }
            continue;
        }
        // The scopes found lead from an inlined call into its abstract
        // definition; the DIEs that contain the innermost scope are the
        // callers.
        Dwarf_Die* chain = nullptr;
        n = dwarf_getscopes_die(&scopes[0], &chain);
        free(scopes);
        Dwarf_Files* files = nullptr;
        size_t nfiles = 0;
        // Innermost first: each inlined call and the function around them
        // is a frame; an inlined call's attributes give its caller's place.
        for (int k = 0; k < n; ++k) {
            Dwarf_Die* s = &chain[k];
            int tag = dwarf_tag(s);
            if (tag != DW_TAG_subprogram && tag != DW_TAG_inlined_subroutine) continue;
            name_of(s);
            sum += u64(1) << 32;
            if (tag == DW_TAG_subprogram) break;
            Dwarf_Attribute attr;
            Dwarf_Word file = 0, call_line = 0, call_col = 0;
            dwarf_formudata(dwarf_attr(s, DW_AT_call_file, &attr), &file);
            dwarf_formudata(dwarf_attr(s, DW_AT_call_line, &attr), &call_line);
            dwarf_formudata(dwarf_attr(s, DW_AT_call_column, &attr), &call_col);
            if (!files) dwarf_getsrcfiles(cu, &files, &nfiles);
            if (files && file < nfiles) bench::keep(dwarf_filesrc(files, file, nullptr, nullptr));
            bench::keep(call_line);
            bench::keep(call_col);
        }
        free(chain);
    }
    return sum;
}

void libdw_cold(bench::State& s) {
    Dwfl* d = open_dwfl();
    if (!d) return;
    s.set_checksum(dwfl_resolve_all(d));
    dwfl_end(d);
    s.measure([&](u64) {
        Dwfl* fresh = open_dwfl();
        bench::keep(dwfl_resolve_all(fresh));
        dwfl_end(fresh);
    });
}

void libdw_warm(bench::State& s) {
    Dwfl* d = open_dwfl();
    if (!d) return;
    s.set_checksum(dwfl_resolve_all(d));
    s.measure([&](u64) { bench::keep(dwfl_resolve_all(d)); });
    dwfl_end(d);
}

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

// Sends the batch and reads until the sentinel's answer; the digest.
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
    // Each answer: "0x<address>", then a name line and a file:line line
    // per frame, the innermost first.
    u64 sum = 0;
    int line_in_answer = -1;  // before the first answer
    for (char* p = buf; *p;) {
        char* eol = strchr(p, '\n');
        if (!eol) break;
        if (p[0] == '0' && p[1] == 'x') {
            if (strncmp(p, "0x0000000000000000\n", 19) == 0) break;
            line_in_answer = 0;
        } else if (line_in_answer >= 0) {
            if (line_in_answer % 2 == 0) sum += u64(1) << 32;  // a frame's name
            if (line_in_answer == 1) {
                char* colon = static_cast<char*>(memrchr(p, ':', size_t(eol - p)));
                if (colon) sum += strtoull(colon + 1, nullptr, 10);
            }
            ++line_in_answer;
        }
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
    {"symbolize/100_addresses/cold", "libdw", libdw_cold},
    {"symbolize/100_addresses/warm", "libdw", libdw_warm},
    {"symbolize/100_addresses/cold", "addr2line", cold},
    {"symbolize/100_addresses/warm", "addr2line", warm},
    {"symbolize/addr2line_startup", "addr2line", startup},
};
#endif

}  // namespace

BENCH_MAIN()

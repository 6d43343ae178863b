// The benchmark runner: registration, calibration, repeats, reporting.
#include "bench.hpp"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <callgrind.h>

#if defined(QUOR_BENCH_QUOR)
#define BENCH_BUILD "musl"
#elif defined(QUOR_BENCH_PEER)
#define BENCH_BUILD "glibc"
#else
#error "a benchmark is built either against libquor or against its peers"
#endif

namespace bench {

namespace {

// Singly linked list of cases in registration order. Both pointers are constant-initialised, so
// they are already null when the first Registrar constructor runs, whichever source file it
// belongs to.
Case* g_head = nullptr;
Case* g_tail = nullptr;

struct Options {
    const char* filter = nullptr;    // substring of the case name
    const char* name = nullptr;      // exact case name
    const char* impl = nullptr;      // exact implementation name
    u64 fixed_iterations = 0;        // 0: calibrate
    bool callgrind = false;          // collect only inside the measured loop
    bool list = false;
    double batch_ms = 20;            // target length of one timed batch
    int repeats = 9;
};

[[noreturn]] void usage(const char* prog) {
    fprintf(stderr,
            "usage: %s [--list] [--filter SUBSTRING] [--case NAME] [--impl NAME] [--repeats N] [--batch-ms MS]\n"
            "          [--iters N [--callgrind]]\n",
            prog);
    exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // Consumes the argument after the current option by advancing i, so the loop does not
        // parse it as an option itself.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage(argv[0]);
            return argv[++i];
        };
        if (!strcmp(a, "--list"))
            o.list = true;
        else if (!strcmp(a, "--filter"))
            o.filter = value();
        else if (!strcmp(a, "--case"))
            o.name = value();
        else if (!strcmp(a, "--impl"))
            o.impl = value();
        else if (!strcmp(a, "--iters"))
            o.fixed_iterations = strtoull(value(), nullptr, 10);
        else if (!strcmp(a, "--callgrind"))
            o.callgrind = true;
        else if (!strcmp(a, "--repeats"))
            o.repeats = atoi(value());
        else if (!strcmp(a, "--batch-ms"))
            o.batch_ms = atof(value());
        else
            usage(argv[0]);
    }
    // Callgrind needs a fixed count because run_case passes the collect flag on only in its
    // fixed-iterations path.
    if (o.repeats < 1 || o.batch_ms <= 0 || (o.callgrind && o.fixed_iterations == 0)) usage(argv[0]);
    return o;
}

// The criteria combine with "and"; an unset one accepts every case.
bool selected(const Case& c, const Options& o) {
    if (o.filter && !strstr(c.name, o.filter)) return false;
    if (o.name && strcmp(c.name, o.name)) return false;
    if (o.impl && strcmp(c.impl, o.impl)) return false;
    return true;
}

struct Batch {
    u64 ns;
    double bytes_per_op;
    u64 checksum;
};

// Each batch gets a fresh State and runs the whole body, input preparation and checksum included,
// but ns covers only the part inside the measure call. A body that returns without measuring ends
// the program with status 1.
Batch run_batch(const Case& c, u64 iterations, bool collect) {
    State s(iterations, c.arg, collect);
    c.body(s);
    if (!s.measured()) {
        fprintf(stderr, "%s [%s]: the body never called measure()\n", c.name, c.impl);
        exit(1);
    }
    return {s.elapsed_ns(), s.bytes_per_op(), s.checksum()};
}

void sort(double* v, int n) {
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && v[j - 1] > v[j]; --j) {
            double t = v[j];
            v[j] = v[j - 1];
            v[j - 1] = t;
        }
}

// Expects per_op sorted ascending, since it prints the median, minimum and maximum by position:
// with n = 9, indexes 4, 0 and 8. With n = 1 all three are the same figure.
void report(const Case& c, const double* per_op, int n, const Batch& b, u64 iterations) {
    printf("RESULT\t%s\t%s\t%s\t%.3f\t%.3f\t%.3f\t%.1f\t%llu\t%016llx\n", c.name, c.impl, BENCH_BUILD,
           per_op[n / 2], per_op[0], per_op[n - 1], b.bytes_per_op, static_cast<unsigned long long>(iterations),
           static_cast<unsigned long long>(b.checksum));
    // Pushes the line out at once even when stdout is a pipe, so finished results survive if a
    // later case crashes.
    fflush(stdout);
}

void run_case(const Case& c, const Options& o) {
    if (o.fixed_iterations) {
        // One warm-up batch, then the batch that is measured (and, under
        // callgrind, the only one whose instructions are collected).
        run_batch(c, o.fixed_iterations, false);
        Batch b = run_batch(c, o.fixed_iterations, o.callgrind);
        double per_op = double(b.ns) / double(o.fixed_iterations);
        report(c, &per_op, 1, b, o.fixed_iterations);
        return;
    }
    // Grow the batch until it lasts about batch_ms, then time `repeats`
    // batches of that size and keep their median.
    const double target = o.batch_ms * 1e6;
    u64 iterations = 1;
    Batch b = run_batch(c, iterations, false);
    // With 20 ms and 50 ns per operation, the count goes 1, 100, 10000 (growth capped at 100),
    // then 500 us asks for 22 ms / 0.5 ms = 44 and gives 440000. The 2^40 limit ends the loop for
    // bodies whose time hardly grows.
    while (double(b.ns) < target && iterations < (u64(1) << 40)) {
        double grow = b.ns ? target * 1.1 / double(b.ns) : 100;
        if (grow > 100) grow = 100;
        // Guarantees progress despite truncation: one iteration of 15 ms asks for a factor of
        // 1.47, which would round back to 1 and repeat forever.
        if (grow < 2) grow = 2;
        iterations = u64(double(iterations) * grow);
        b = run_batch(c, iterations, false);
    }
    double per_op[64];
    // Larger --repeats values are cut to the size of per_op.
    int n = o.repeats < 64 ? o.repeats : 64;
    for (int r = 0; r < n; ++r) {
        // Overwrites b, so the reported checksum and bytes per operation are those of the last
        // batch.
        b = run_batch(c, iterations, false);
        per_op[r] = double(b.ns) / double(iterations);
    }
    sort(per_op, n);
    report(c, per_op, n, b, iterations);
}

}  // namespace

// Links the address of its own member into the list, so a Registrar must stay in place until
// run_main has finished; the benchmarks keep theirs in namespace-scope arrays.
Registrar::Registrar(const char* name, const char* impl, Body body, int arg) : c{name, impl, body, arg, nullptr} {
    if (g_tail)
        g_tail->next = &c;
    else
        g_head = &c;
    g_tail = &c;
}

// The monotonic clock is not set back by changes to the system time, so the difference of two
// readings is a valid duration.
u64 now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return u64(ts.tv_sec) * 1000000000u + u64(ts.tv_nsec);
}

// Flips collection instead of setting it, so calls must come in pairs around the measured code.
// Outside Valgrind the request has no effect.
void collect_toggle() { CALLGRIND_TOGGLE_COLLECT; }

int run_main(int argc, char** argv) {
    Options o = parse(argc, argv);
    int matched = 0;
    for (Case* c = g_head; c; c = c->next) {
        if (!selected(*c, o)) continue;
        ++matched;
        if (o.list)
            printf("%s\t%s\n", c->name, c->impl);
        else
            run_case(*c, o);
    }
    // An empty selection is reported but still exits with status 0.
    if (matched == 0 && (o.filter || o.name || o.impl)) fprintf(stderr, "no case matches\n");
    return 0;
}

}  // namespace bench

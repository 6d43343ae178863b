// The full check of the shortest float forms: the fast path against the
// reference (Grisu with Dragon4 behind it) on every f32, on random f64 bit
// patterns, on f64 patterns in [1e14, 1e18) (where exact ties live) and on
// the f64 boundary set, split over threads.
//
//   shortest_check [THREADS [N_RANDOM [N_TIES]]]
//
// Prints the counts and the time of each set and exits 1 on any difference.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "shortest_compare.hpp"

using namespace quor;
using floatcheck::Sink;

namespace {

struct Job {
    int set;  // 0 every f32, 1 random f64, 2 f64 in [1e14, 1e18), 3 boundary set
    u64 begin, end;
    u64 checked = 0, differ = 0, ties = 0;
};

template <class F>
void check_one(Job& job, F v, bool all) {
    Sink fast, reference;
    int form = floatcheck::compare(v, all, fast, reference);
    ++job.checked;
    if (form != 0) {
        if (job.differ++ < 10)
            fprintf(stderr, "form %d differs: fast %.*s, reference %.*s\n", form, int(fast.len), fast.text,
                    int(reference.len), reference.text);
    } else if constexpr (sizeof(F) == 8) {
        if (job.set == 2 && v > 0 && floatcheck::exact_tie(v, reference)) ++job.ties;
    }
}

void* run(void* arg) {
    Job& job = *static_cast<Job*>(arg);
    switch (job.set) {
        case 0:
            for (u64 b = job.begin; b < job.end; ++b) check_one(job, __builtin_bit_cast(f32, u32(b)), (b & 0xFF) == 0);
            break;
        case 1:
            for (u64 i = job.begin; i < job.end; ++i)
                check_one(job, __builtin_bit_cast(f64, floatcheck::mix(0x5EED0000ull + i * 0x9E3779B97F4A7C15ull)),
                          (i & 0xFF) == 0);
            break;
        case 2: {
            // Uniform over the bit patterns from 1e14 up to 1e18.
            u64 lo = __builtin_bit_cast(u64, 1e14), hi = __builtin_bit_cast(u64, 1e18);
            for (u64 i = job.begin; i < job.end; ++i) {
                u64 b = lo + floatcheck::mix(0x7135ull + i * 0x9E3779B97F4A7C15ull) % (hi - lo);
                check_one(job, __builtin_bit_cast(f64, b), false);
            }
            break;
        }
        default:
            floatcheck::boundary_f64(1000000, [&](u64 b) { check_one(job, __builtin_bit_cast(f64, b), true); });
    }
    return nullptr;
}

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs one set split into `threads` ranges of [0, total); returns the
// number of differences.
u64 run_set(const char* name, int set, u64 total, int threads) {
    Job jobs[64];
    pthread_t ids[64];
    double t0 = now();
    int n = set == 3 ? 1 : threads;
    for (int t = 0; t < n; ++t) {
        jobs[t] = Job{set, total * u64(t) / u64(n), total * u64(t + 1) / u64(n)};
        pthread_create(&ids[t], nullptr, run, &jobs[t]);
    }
    u64 checked = 0, differ = 0, ties = 0;
    for (int t = 0; t < n; ++t) {
        pthread_join(ids[t], nullptr);
        checked += jobs[t].checked;
        differ += jobs[t].differ;
        ties += jobs[t].ties;
    }
    printf("%-28s %12llu values, %llu differ", name, (unsigned long long)checked, (unsigned long long)differ);
    if (set == 2) printf(", %llu exact ties", (unsigned long long)ties);
    printf(" (%.1f s, %d threads)\n", now() - t0, n);
    fflush(stdout);
    return differ;
}

}  // namespace

int main(int argc, char** argv) {
    int threads = argc > 1 ? atoi(argv[1]) : 8;
    u64 n_random = argc > 2 ? strtoull(argv[2], nullptr, 10) : 1000000000ull;
    u64 n_ties = argc > 3 ? strtoull(argv[3], nullptr, 10) : 100000000ull;
    if (threads < 1 || threads > 64) threads = 8;
    u64 bad = 0;
    bad += run_set("f64 boundary set", 3, 0, threads);
    bad += run_set("f64 in [1e14, 1e18)", 2, n_ties, threads);
    bad += run_set("f64 random bit patterns", 1, n_random, threads);
    bad += run_set("f32 every bit pattern", 0, u64(1) << 32, threads);
    return bad ? 1 : 0;
}

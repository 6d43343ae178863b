// Checked accesses in a loop: indexing a Slice and a Vec, and `*o` on an
// Option, against std::vector's at() and operator[] and std::optional's
// value() and operator* (glibc build). The checked forms differ from the
// unchecked ones by one test and one branch that is never taken; the case
// shows what that costs.
//
//   checked/index/slice    s[k]  over a Slice<const u32>
//   checked/index/vec      v[k]  over a Vec<u32>
//   checked/deref/option   *o    over Option<u32> values, all present
//
// One operation is one access at the next of 4096 random positions in a
// 4096-element array (the positions come from a table, so the compiler
// cannot prove them in bounds); the digest is the sum over one pass.
#include "bench.hpp"

#if defined(QUOR_BENCH_QUOR)
#include <quor/alloc/vec.hpp>
#include <quor/core/option.hpp>
#include <quor/core/slice.hpp>
#else
#include <optional>
#include <vector>
#endif

namespace {

using bench::u32;
using bench::u64;

constexpr size_t N = 4096;  // a power of two

struct Inputs {
    u32 values[N];
    u32 positions[N];
};

Inputs g_in;
bool g_ready = false;

const Inputs& inputs() {
    if (g_ready) return g_in;
    bench::Rng rng(0xC4EC);
    for (u32& v : g_in.values) v = u32(rng.next());
    for (u32& p : g_in.positions) p = u32(rng.range(0, N - 1));
    g_ready = true;
    return g_in;
}

// Times `at(position)` for the next position of the table.
template <class At>
void run(bench::State& s, At&& at) {
    const Inputs& in = inputs();
    u64 sum = 0;
    for (u32 p : in.positions) sum += at(p);
    s.set_checksum(sum);
    sum = 0;
    s.measure([&](u64 i) { sum += at(in.positions[i & (N - 1)]); });
    bench::keep(sum);
}

#if defined(QUOR_BENCH_QUOR)
void quor_slice(bench::State& s) {
    const quor::Slice<const u32> slice(inputs().values, N);
    run(s, [&](u32 p) { return slice[p]; });
}
void quor_vec(bench::State& s) {
    quor::Vec<u32> v;
    for (u32 x : inputs().values) v.push(x);
    run(s, [&](u32 p) { return v[p]; });
}
void quor_option(bench::State& s) {
    quor::Vec<quor::Option<u32>> opts;
    for (u32 x : inputs().values) opts.push(quor::Option<u32>(x));
    const quor::Option<u32>* o = opts.as_ptr();
    run(s, [&](u32 p) { return *o[p]; });
}
#define QUOR_CASES                                     \
    {"checked/index/slice", "quor", quor_slice},       \
    {"checked/index/vec", "quor", quor_vec},           \
    {"checked/deref/option", "quor", quor_option},
#define PEER_CASES
#else
std::vector<u32> values_vector() { return std::vector<u32>(inputs().values, inputs().values + N); }
void vector_at(bench::State& s) {
    const std::vector<u32> v = values_vector();
    run(s, [&](u32 p) { return v.at(p); });
}
void vector_index(bench::State& s) {
    const std::vector<u32> v = values_vector();
    run(s, [&](u32 p) { return v[p]; });
}
std::vector<std::optional<u32>> optionals() {
    std::vector<std::optional<u32>> opts;
    for (u32 x : inputs().values) opts.emplace_back(x);
    return opts;
}
void optional_value(bench::State& s) {
    const std::vector<std::optional<u32>> opts = optionals();
    const std::optional<u32>* o = opts.data();
    run(s, [&](u32 p) { return o[p].value(); });
}
void optional_deref(bench::State& s) {
    const std::vector<std::optional<u32>> opts = optionals();
    const std::optional<u32>* o = opts.data();
    run(s, [&](u32 p) { return *o[p]; });
}
#define QUOR_CASES
#define PEER_CASES                                                        \
    {"checked/index/slice", "std::vector::at", vector_at},                \
    {"checked/index/slice", "std::vector[] (unchecked)", vector_index},   \
    {"checked/index/vec", "std::vector::at", vector_at},                  \
    {"checked/index/vec", "std::vector[] (unchecked)", vector_index},     \
    {"checked/deref/option", "std::optional::value", optional_value},     \
    {"checked/deref/option", "std::optional * (unchecked)", optional_deref},
#endif

bench::Registrar regs[] = {QUOR_CASES PEER_CASES};

}  // namespace

BENCH_MAIN()

// Formatting a line of mixed text and numbers (a padded string, a number
// with width and fill, a hexadecimal number), and single integers in
// decimal and hexadecimal, against {fmt}, snprintf and std::to_chars on the
// same values.
//
// Every operation formats the next of 1024 records (names of 1 to 16
// letters, numbers of random digit counts), so neither the lengths nor the
// padding decisions repeat in a pattern the branch predictor can learn. The
// records (40 KiB), the integers (16 KiB) and the output buffer stay hot in
// the caches: this measures the formatting code, not the memory.
#include "bench.hpp"
#include "sink.hpp"

#include <string.h>

#if defined(QUOR_BENCH_QUOR)
#include <quor/alloc/fmt.hpp>
#include <quor/alloc/string.hpp>
#include <quor/core/fmt.hpp>
#else
#include <charconv>
#include <stdio.h>
#include <string>

#include <fmt/format.h>
#endif

namespace {

using bench::u32;
using bench::u64;

// The mixed line, in the two syntaxes. All three implementations must
// produce the same bytes.
#define MIXED_FORMAT "user {:<12} id {:0>8} key {:x} end"
#define MIXED_PRINTF "user %-12s id %08u key %llx end"

constexpr size_t N_RECORDS = 1024;  // a power of two
constexpr size_t CAP = 256;         // every line fits

struct Record {
    char name[20];  // NUL-terminated too, for snprintf
    u32 name_len;
    u32 id;
    u64 key;
    long long number;
};

Record g_records[N_RECORDS];
bool g_ready = false;

u64 random_digits(bench::Rng& rng, int max_digits) {
    int digits = int(rng.range(1, u64(max_digits)));
    u64 lo = 1;
    for (int i = 1; i < digits; ++i) lo *= 10;
    return rng.range(digits == 1 ? 0 : lo, lo * 10 - 1);
}

const Record* records() {
    if (g_ready) return g_records;
    bench::Rng rng(0x5EED0001);
    for (Record& r : g_records) {
        r.name_len = u32(rng.range(1, 16));
        for (u32 i = 0; i < r.name_len; ++i) r.name[i] = char('a' + rng.range(0, 25));
        r.name[r.name_len] = 0;
        r.id = u32(random_digits(rng, 9));
        r.key = rng.next() >> rng.range(0, 63);  // 1 to 16 hexadecimal digits
        long long n = (long long)random_digits(rng, 18);
        r.number = rng.next() & 1 ? -n : n;
    }
    g_ready = true;
    return g_records;
}

// Unsigned 64-bit integers for the single-number cases: in `dec`, 1 to 20
// decimal digits, each count equally likely; in `hex`, 1 to 16 hexadecimal
// digits, each count equally likely.
struct Integers {
    u64 dec[N_RECORDS];
    u64 hex[N_RECORDS];
};

Integers g_integers;
bool g_integers_ready = false;

const Integers& integers() {
    if (g_integers_ready) return g_integers;
    bench::Rng rng(0x5EED0002);
    for (size_t i = 0; i < N_RECORDS; ++i) {
        int digits = int(rng.range(1, 20));
        u64 lo = 1;
        for (int d = 1; d < digits; ++d) lo *= 10;
        g_integers.dec[i] = rng.range(digits == 1 ? 0 : lo, digits == 20 ? ~u64(0) : lo * 10 - 1);
        int nibbles = int(rng.range(1, 16));
        u64 hex_lo = nibbles == 1 ? 0 : u64(1) << (4 * (nibbles - 1));
        g_integers.hex[i] = rng.range(hex_lo, nibbles == 16 ? ~u64(0) : (u64(1) << (4 * nibbles)) - 1);
    }
    g_integers_ready = true;
    return g_integers;
}

// The digest of every item's text, as each implementation produced it.
template <class Item, class Format>
u64 digest(const Item* items, Format&& format_one) {
    u64 h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < N_RECORDS; ++i) {
        char buf[CAP];
        size_t n = format_one(items[i], buf);
        h = bench::fnv1a(buf, n, h);
    }
    return h;
}

// Times format_one(item, out) -> length over the 1024 items. A case that
// formats into a string of its own copies it to `out` for the digest only:
// in the timed loop it gets a null `out`.
template <bool OWNS_TEXT = false, class Item, class Format>
void run_over(bench::State& s, const Item* items, Format&& format_one) {
    s.set_checksum(digest(items, format_one));
    char buf[CAP];
    char* out = OWNS_TEXT ? nullptr : buf;
    s.measure([&](u64 i) {
        size_t n = format_one(items[i & (N_RECORDS - 1)], out);
        bench::keep(n);
        bench::clobber();
    });
}

// The same over the records.
template <bool OWNS_TEXT = false, class Format>
void run(bench::State& s, Format&& format_one) {
    run_over<OWNS_TEXT>(s, records(), format_one);
}

// The same over the decimal or the hexadecimal integers.
template <class Format>
void run_dec(bench::State& s, Format&& format_one) {
    run_over(s, integers().dec, format_one);
}
template <class Format>
void run_hex(bench::State& s, Format&& format_one) {
    run_over(s, integers().hex, format_one);
}

#if defined(QUOR_BENCH_QUOR)

using namespace quor::literals;

using Buffer = bench::sink::Buffer<CAP>;

quor::Str name_of(const Record& r) { return quor::Str::from_utf8_unchecked(r.name, r.name_len); }

void mixed_buffer(bench::State& s) {
    run(s, [](const Record& r, char* out) {
        Buffer b(out);
        (void)quor::core::fmt::write(b, MIXED_FORMAT ""_f, name_of(r), r.id, r.key);
        return b.len();
    });
}

void int_buffer(bench::State& s) {
    run(s, [](const Record& r, char* out) {
        Buffer b(out);
        (void)quor::core::fmt::write(b, "{}"_f, r.number);
        return b.len();
    });
}

void mixed_string(bench::State& s) {
    run<true>(s, [](const Record& r, char* out) {
        quor::String str = quor::format(MIXED_FORMAT ""_f, name_of(r), r.id, r.key);
        if (out) memcpy(out, str.as_str().as_ptr(), str.len());
        return str.len();
    });
}

void u64_dec_buffer(bench::State& s) {
    run_dec(s, [](u64 v, char* out) {
        Buffer b(out);
        (void)quor::core::fmt::write(b, "{}"_f, v);
        return b.len();
    });
}

void u64_hex_buffer(bench::State& s) {
    run_hex(s, [](u64 v, char* out) {
        Buffer b(out);
        (void)quor::core::fmt::write(b, "{:x}"_f, v);
        return b.len();
    });
}

bench::Registrar regs[] = {
// Only the case that allocates runs again in the fast-allocator build.
#if !defined(QUOR_BENCH_FAST_ALLOCATOR)
    {"fmt/mixed/buffer", "quor", mixed_buffer},
    {"fmt/int/buffer", "quor", int_buffer},
    {"fmt/u64/dec/buffer", "quor", u64_dec_buffer},
    {"fmt/u64/hex/buffer", "quor", u64_hex_buffer},
#endif
    {"fmt/mixed/string", QUOR_BENCH_QUOR_IMPL, mixed_string},
};

#else  // the peers

fmt::string_view name_of(const Record& r) { return fmt::string_view(r.name, r.name_len); }

void mixed_buffer_fmt(bench::State& s) {
    run(s, [](const Record& r, char* out) {
        return fmt::format_to_n(out, CAP, MIXED_FORMAT, name_of(r), r.id, r.key).size;
    });
}

void mixed_buffer_snprintf(bench::State& s) {
    run(s, [](const Record& r, char* out) {
        return size_t(snprintf(out, CAP, MIXED_PRINTF, r.name, r.id, (unsigned long long)r.key));
    });
}

void int_buffer_fmt(bench::State& s) {
    run(s, [](const Record& r, char* out) { return fmt::format_to_n(out, CAP, "{}", r.number).size; });
}

void int_buffer_snprintf(bench::State& s) {
    run(s, [](const Record& r, char* out) { return size_t(snprintf(out, CAP, "%lld", r.number)); });
}

void int_buffer_to_chars(bench::State& s) {
    run(s, [](const Record& r, char* out) { return size_t(std::to_chars(out, out + CAP, r.number).ptr - out); });
}

void u64_dec_format_int(bench::State& s) {
    run_dec(s, [](u64 v, char* out) {
        fmt::format_int text(v);
        memcpy(out, text.data(), text.size());
        return text.size();
    });
}

void u64_dec_fmt(bench::State& s) {
    run_dec(s, [](u64 v, char* out) { return fmt::format_to_n(out, CAP, "{}", v).size; });
}

void u64_dec_to_chars(bench::State& s) {
    run_dec(s, [](u64 v, char* out) { return size_t(std::to_chars(out, out + CAP, v).ptr - out); });
}

void u64_hex_fmt(bench::State& s) {
    run_hex(s, [](u64 v, char* out) { return fmt::format_to_n(out, CAP, "{:x}", v).size; });
}

void u64_hex_to_chars(bench::State& s) {
    run_hex(s, [](u64 v, char* out) { return size_t(std::to_chars(out, out + CAP, v, 16).ptr - out); });
}

void mixed_string_fmt(bench::State& s) {
    run<true>(s, [](const Record& r, char* out) {
        std::string str = fmt::format(MIXED_FORMAT, name_of(r), r.id, r.key);
        if (out) memcpy(out, str.data(), str.size());
        return str.size();
    });
}

bench::Registrar regs[] = {
    {"fmt/mixed/buffer", "fmt", mixed_buffer_fmt},
    {"fmt/mixed/buffer", "snprintf", mixed_buffer_snprintf},
    {"fmt/int/buffer", "fmt", int_buffer_fmt},
    {"fmt/int/buffer", "snprintf", int_buffer_snprintf},
    {"fmt/int/buffer", "to_chars", int_buffer_to_chars},
    {"fmt/u64/dec/buffer", "format_int", u64_dec_format_int},
    {"fmt/u64/dec/buffer", "fmt", u64_dec_fmt},
    {"fmt/u64/dec/buffer", "to_chars", u64_dec_to_chars},
    {"fmt/u64/hex/buffer", "fmt", u64_hex_fmt},
    {"fmt/u64/hex/buffer", "to_chars", u64_hex_to_chars},
    {"fmt/mixed/string", "fmt", mixed_string_fmt},
};

#endif

}  // namespace

BENCH_MAIN()

// Formatting a line of mixed text and numbers (a padded string, a number
// with width and fill, a hexadecimal number), against {fmt}, snprintf and
// std::to_chars on the same values.
//
// Every operation formats the next of 1024 records (names of 1 to 16
// letters, numbers of random digit counts), so neither the lengths nor the
// padding decisions repeat in a pattern the branch predictor can learn. The
// records (40 KiB) and the output buffer stay hot in the caches: this
// measures the formatting code, not the memory.
#include "bench.hpp"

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

// The digest of every record's line, as each implementation produced it.
template <class Format>
u64 digest(Format&& format_one) {
    const Record* recs = records();
    u64 h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < N_RECORDS; ++i) {
        char buf[CAP];
        size_t n = format_one(recs[i], buf);
        h = bench::fnv1a(buf, n, h);
    }
    return h;
}

// Times format_one(record, out) -> length. A case that formats into a
// string of its own copies it to `out` for the digest only: in the timed
// loop it gets a null `out`.
template <bool OWNS_TEXT = false, class Format>
void run(bench::State& s, Format&& format_one) {
    const Record* recs = records();
    s.set_checksum(digest(format_one));
    char buf[CAP];
    char* out = OWNS_TEXT ? nullptr : buf;
    s.measure([&](u64 i) {
        size_t n = format_one(recs[i & (N_RECORDS - 1)], out);
        bench::keep(n);
        bench::clobber();
    });
}

#if defined(QUOR_BENCH_QUOR)

using namespace quor::literals;

// A fixed buffer as a text sink; it fails rather than truncates. It copies
// the way Quor code copies bytes, with the slice copy.
class Buffer final : public quor::core::fmt::Write {
   public:
    explicit Buffer(char* out) : out_(out) {}
    quor::core::fmt::Result write_str(quor::Str s) override {
        if (len_ + s.len() > CAP) return quor::Err(quor::core::fmt::Error{});
        quor::Slice<quor::u8>(reinterpret_cast<quor::u8*>(out_) + len_, s.len()).copy_from_slice(s.as_bytes());
        len_ += s.len();
        return quor::Ok();
    }
    size_t len() const { return len_; }

   private:
    char* out_;
    size_t len_ = 0;
};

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

bench::Registrar regs[] = {
    {"fmt/mixed/buffer", "quor", mixed_buffer},
    {"fmt/int/buffer", "quor", int_buffer},
    {"fmt/mixed/string", "quor", mixed_string},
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
    {"fmt/mixed/string", "fmt", mixed_string_fmt},
};

#endif

}  // namespace

BENCH_MAIN()

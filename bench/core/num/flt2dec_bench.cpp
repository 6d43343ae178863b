// Shortest f64 to text, against Dragonbox, {fmt}, double-conversion and
// std::to_chars (shortest, exponent form like Quor's {:e}), on
// random bit patterns and on short decimals. Each operation formats the
// next of 1024 values into a buffer.
#include "inputs.hpp"

#if defined(QUOR_BENCH_QUOR)
#include <quor/core/fmt.hpp>
#else
#include <charconv>

#include <double-conversion/double-conversion.h>
#include <dragonbox/dragonbox_to_chars.h>
#include <fmt/format.h>
#endif

namespace {

using bench::u64;
using numbench::N;

// The formatters lay out the same value differently, so the untimed pass hashes digits and
// exponent instead of raw bytes: "0.001" and "1e-3" both reduce to the digit 1 with last exponent
// -3.
template <class Format>
void run(bench::State& s, Format&& format_one) {
    const double* v = numbench::values(s.arg());
    u64 h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < N; ++i) {
        // The text need not end in a NUL; only the first n bytes count.
        char buf[64];
        size_t n = format_one(v[i], buf);
        h = numbench::canonical(h, buf, n);
    }
    s.set_checksum(h);
    char buf[64];
    s.measure([&](u64 i) {
        size_t n = format_one(v[i & (N - 1)], buf);
        bench::keep(n);
        // Nothing reads the bytes in buf, so keeping n alone would leave the compiler free to drop
        // their stores.
        bench::clobber();
    });
}

#if defined(QUOR_BENCH_QUOR)

using namespace quor::literals;

// The text sink copies the way Quor code copies bytes, with the slice copy
// (as in the fmt benchmarks), not with musl's memcpy.
class Buffer final : public quor::core::fmt::Write {
   public:
    explicit Buffer(char* out) : out_(out) {}
    // Appends, because one value may arrive in several pieces. The destination slice is cut to
    // s.len(), so both sides of the copy have equal length.
    quor::core::fmt::Result write_str(quor::Str s) override {
        quor::Slice<quor::u8>(reinterpret_cast<quor::u8*>(out_) + len_, s.len()).copy_from_slice(s.as_bytes());
        len_ += s.len();
        return quor::Ok();
    }
    size_t len() const { return len_; }

   private:
    // Borrowed from the caller, who must provide room for the whole text, as no capacity is stored
    // here.
    char* out_;
    size_t len_ = 0;
};

void shortest(bench::State& s) {
    run(s, [](double x, char* out) {
        // A new Buffer for each value starts again at out[0]. Its write_str returns Ok on every
        // call, so the result of write is dropped.
        Buffer b(out);
        (void)quor::core::fmt::write(b, "{:e}"_f, x);
        return b.len();
    });
}

bench::Registrar regs[] = {
    {"flt2dec/shortest/random_bits", "quor", shortest, numbench::RandomBits},
    {"flt2dec/shortest/short_decimals", "quor", shortest, numbench::ShortDecimals},
};

#else

void dragonbox(bench::State& s) {
    run(s, [](double x, char* out) { return size_t(jkj::dragonbox::to_chars_n(x, out) - out); });
}

void fmtlib(bench::State& s) {
    // size is the full length of the text, even past the limit, and equals the bytes written only
    // while the text fits in 64.
    run(s, [](double x, char* out) { return fmt::format_to_n(out, 64, "{}", x).size; });
}

void double_conversion(bench::State& s) {
    run(s, [](double x, char* out) {
        // The position must be read before the builder is finalized, which its destructor does;
        // the NUL added then is not counted.
        double_conversion::StringBuilder sb(out, 64);
        double_conversion::DoubleToStringConverter::EcmaScriptConverter().ToShortest(x, &sb);
        return size_t(sb.position());
    });
}

void to_chars(bench::State& s) {
    run(s, [](double x, char* out) {
        // Without a precision argument this writes the shortest digits that round-trip; 1250
        // becomes "1.25e+03", length 8.
        return size_t(std::to_chars(out, out + 64, x, std::chars_format::scientific).ptr - out);
    });
}

bench::Registrar regs[] = {
    {"flt2dec/shortest/random_bits", "dragonbox", dragonbox, numbench::RandomBits},
    {"flt2dec/shortest/random_bits", "to_chars", to_chars, numbench::RandomBits},
    {"flt2dec/shortest/random_bits", "fmt", fmtlib, numbench::RandomBits},
    {"flt2dec/shortest/random_bits", "double-conversion", double_conversion, numbench::RandomBits},
    {"flt2dec/shortest/short_decimals", "dragonbox", dragonbox, numbench::ShortDecimals},
    {"flt2dec/shortest/short_decimals", "to_chars", to_chars, numbench::ShortDecimals},
    {"flt2dec/shortest/short_decimals", "fmt", fmtlib, numbench::ShortDecimals},
    {"flt2dec/shortest/short_decimals", "double-conversion", double_conversion, numbench::ShortDecimals},
};

#endif

}  // namespace

BENCH_MAIN()

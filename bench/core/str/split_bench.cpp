// Cutting text up: the lines and the words of 64 KiB texts, and trimming
// and split_once on short pieces, against Abseil's StrSplit and
// StripAsciiWhitespace and std::string_view::find (the glibc build).
//
// Quor's white space is Unicode's White_Space, Abseil's the ASCII set; the
// texts hold no other white space, so both compute the same pieces. Each
// operation returns the total length of the pieces (plus their number for
// the word splits), the same in both builds.
#include "bench.hpp"
#include "text.hpp"

#if defined(QUOR_BENCH_QUOR)
#include <quor/core/str.hpp>
#else
#include <absl/strings/ascii.h>
#include <absl/strings/str_split.h>
#include <string_view>
#endif

namespace {

using bench::text::View;

#if defined(QUOR_BENCH_QUOR)
quor::Str str_of(View v) { return quor::Str::from_utf8_unchecked(reinterpret_cast<const char*>(v.ptr), v.len); }

void quor_lines(bench::State& s) {
    bench::text::run(s, [](View v) {
        size_t total = 0;
        for (quor::Str line : str_of(v).lines()) total += line.len();
        return total;
    });
}
void quor_words(bench::State& s) {
    bench::text::run(s, [](View v) {
        size_t total = 0;
        for (quor::Str word : str_of(v).split_whitespace()) total += word.len() + 1;
        return total;
    });
}
void quor_trim(bench::State& s) {
    bench::text::run(s, [](View v) { return str_of(v).trim().len(); });
}
void quor_split_once(bench::State& s) {
    bench::text::run(s, [](View v) {
        auto cut = str_of(v).split_once(' ');
        return cut.is_some() ? cut->head.len() * 2 + cut->tail.len() : v.len;
    });
}
#define QUOR_CASE(name, fn, arg) {name, "quor", fn, arg},
#define PEER_CASE(name, fn, arg)
#else
// Debian's Abseil has its own string_view type.
absl::string_view view_of(View v) { return absl::string_view(reinterpret_cast<const char*>(v.ptr), v.len); }

// What absl::StrSplit(text, '\n') yields after the last line feed is one
// more (empty) piece; it adds nothing to the total.
void absl_lines(bench::State& s) {
    bench::text::run(s, [](View v) {
        size_t total = 0;
        for (absl::string_view line : absl::StrSplit(view_of(v), '\n')) total += line.size();
        return total;
    });
}
void absl_words(bench::State& s) {
    bench::text::run(s, [](View v) {
        size_t total = 0;
        for (absl::string_view word : absl::StrSplit(view_of(v), absl::ByAnyChar(" \t\n\v\f\r"), absl::SkipEmpty()))
            total += word.size() + 1;
        return total;
    });
}
void absl_trim(bench::State& s) {
    bench::text::run(s, [](View v) { return absl::StripAsciiWhitespace(view_of(v)).size(); });
}
void string_view_split_once(bench::State& s) {
    bench::text::run(s, [](View v) {
        std::string_view t(reinterpret_cast<const char*>(v.ptr), v.len);
        size_t at = t.find(' ');
        return at == std::string_view::npos ? v.len : at * 2 + (t.size() - at - 1);
    });
}
#define QUOR_CASE(name, fn, arg)
#define PEER_CASE(name, fn, arg) {name, "absl", fn, arg},
#endif

bench::Registrar regs[] = {
    QUOR_CASE("str/lines/ascii_64k", quor_lines, bench::text::Ascii)
    PEER_CASE("str/lines/ascii_64k", absl_lines, bench::text::Ascii)
    QUOR_CASE("str/split_whitespace/ascii_64k", quor_words, bench::text::Ascii)
    PEER_CASE("str/split_whitespace/ascii_64k", absl_words, bench::text::Ascii)
    QUOR_CASE("str/split_whitespace/mixed_64k", quor_words, bench::text::Mixed)
    PEER_CASE("str/split_whitespace/mixed_64k", absl_words, bench::text::Mixed)
    QUOR_CASE("str/trim/short_mixed", quor_trim, bench::text::KINDS)
    PEER_CASE("str/trim/short_mixed", absl_trim, bench::text::KINDS)
    QUOR_CASE("str/split_once/short_mixed", quor_split_once, bench::text::KINDS)
#if !defined(QUOR_BENCH_QUOR)
    {"str/split_once/short_mixed", "strview", string_view_split_once, bench::text::KINDS},
#endif
};

}  // namespace

BENCH_MAIN()

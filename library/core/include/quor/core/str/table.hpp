// StrTable: a constant list of texts packed into one block of bytes.
//
// A table of pointers to texts (or of `Str`) holds one address per entry,
// and in a shared library every address is a relocation that the dynamic
// loader applies each time a program starts. A `StrTable` holds the bytes
// of all its texts end to end and, for each text, where it ends: no
// address at all, so it sits in read-only data and costs nothing at load.
//
//   constexpr Str COLOR_NAMES[] = {"red", "green", "blue"};
//   constexpr auto& COLORS = core::str::STR_TABLE<COLOR_NAMES>;
//   Str s = COLORS[1];  // "green"
//
// The list itself is only read while compiling; it is not in the program.
#pragma once

#include <quor/core/str.hpp>

namespace quor::core::str {

/// `N` texts of `Bytes` bytes in all.
template <usize N, usize Bytes>
struct StrTable {
    static_assert(Bytes <= 0xFFFF, "a StrTable holds at most 65535 bytes of text");

    char bytes[Bytes + 1];  // one spare byte, so that an empty table has an array
    u16 ends[N];            // ends[i]: the offset just past text i

    static constexpr usize len() { return N; }
    /// Text `i`, which must be below len(). Does not check.
    constexpr Str operator[](usize i) const {
        usize start = i == 0 ? 0 : ends[i - 1];
        return Str::from_utf8_unchecked(bytes + start, ends[i] - start);
    }
};

namespace detail {

consteval Str text_of(Str s) { return s; }
consteval Str text_of(const char* s) {
    usize n = 0;
    while (s[n] != 0) ++n;
    return Str::from_utf8_unchecked(s, n);
}

template <class T, usize N>
consteval usize total_len(const T (&texts)[N]) {
    usize n = 0;
    for (const T& t : texts) n += text_of(t).len();
    return n;
}

template <const auto& Texts>
consteval auto pack_texts() {
    constexpr usize n = sizeof(Texts) / sizeof(Texts[0]);
    StrTable<n, total_len(Texts)> table{};
    usize at = 0;
    for (usize i = 0; i < n; ++i) {
        for (char c : text_of(Texts[i])) table.bytes[at++] = c;
        table.ends[i] = static_cast<u16>(at);
    }
    return table;
}

}  // namespace detail

/// The packed form of the constant array of texts `Texts`: a `const Str[N]`
/// (checked as UTF-8 where each `Str` was made), or a `const char* const[N]`
/// of NUL-terminated UTF-8 texts, taken as they are.
template <const auto& Texts>
inline constexpr auto STR_TABLE = detail::pack_texts<Texts>();

}  // namespace quor::core::str

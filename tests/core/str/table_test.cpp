// StrTable: texts packed into one block, found by index, the same texts as
// the list they were made from.
#include "harness.hpp"

#include <quor/core/str/table.hpp>

using namespace quor;

namespace {

constexpr Str TEXTS[] = {"", "a", "", "héllo", "日本語", "last"};
constexpr const char* C_TEXTS[] = {"sse4.1", "", "avx512vp2intersect"};

TEST(str_table, every_text_comes_back_whole) {
    constexpr auto& table = core::str::STR_TABLE<TEXTS>;
    static_assert(table.len() == 6);
    for (usize i = 0; i < table.len(); ++i) EXPECT_EQ(table[i], TEXTS[i]);
    constexpr auto& c_table = core::str::STR_TABLE<C_TEXTS>;
    static_assert(c_table.len() == 3);
    EXPECT_EQ(c_table[0], Str("sse4.1"));
    EXPECT_EQ(c_table[1], Str(""));
    EXPECT_EQ(c_table[2], Str("avx512vp2intersect"));
}

TEST(str_table, is_a_constant_without_addresses) {
    // Usable in constant expressions, and its bytes are the texts end to end.
    constexpr auto& table = core::str::STR_TABLE<TEXTS>;
    static_assert(table[3].len() == 6 && table[5].as_ptr()[0] == 'l');
    EXPECT_EQ(Str::from_utf8_unchecked(table.bytes, table.ends[table.len() - 1]), Str("ahéllo日本語last"));
}

}  // namespace

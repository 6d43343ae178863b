// A program written the way the README writes one: `using namespace
// quor::prelude;` at file scope, beside C++ standard headers and `std::`
// names, which must still mean the C++ standard library.
#include <type_traits>
#include <utility>

#include <quor/prelude.hpp>

#include "harness.hpp"

using namespace quor::prelude;

static_assert(std::is_same_v<std::size_t, usize>);
static_assert(std::is_same_v<decltype(std::move(std::declval<String&>())), String&&>);

TEST(prelude, vocabulary_and_std_side_by_side) {
    Vec<String> words;
    String w = format("{}-{}"_f, "pre", 1);
    words.push(std::move(w));
    std::size_t n = words.len();
    Option<i32> some = Some(3);
    Result<u8, Str> ok = Ok(u8(7));
    Result<u8, Str> err = Err(Str("no"));
    EXPECT_EQ(n, usize(1));
    EXPECT_EQ(words[0].as_str(), Str("pre-1"));
    EXPECT_EQ(quor::test::render("{:?} {:?} {:?} {:?}"_f, some, Option<i32>(None), ok, err),
              Str("Some(3) None Ok(7) Err(\"no\")"));
    auto [a, b] = std::pair<int, Char>(1, U'x');
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, U'x');
}

TEST(prelude, std_is_the_cxx_library_inside_functions_too) {
    static_assert(std::is_same_v<std::remove_reference_t<int&>, int>);
    Box<u64> boxed = Box<u64>::new_(5);
    BTreeMap<u32, Str> map{{1, "one"}};
    EXPECT_EQ(*boxed, u64(5));
    EXPECT_EQ(map.len(), usize(1));
}

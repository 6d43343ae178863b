// The collections as C++ code expects them: braced lists, `+` and `+=` on
// strings, range-for over every collection and iterator, and contiguous
// ranges (data()/size()) for std::span, std::string_view and <algorithm>,
// with slices and texts borrowed views that may be temporaries.
#include <algorithm>
#include <span>
#include <string_view>

#include <quor/alloc/collections/btree_map.hpp>
#include <quor/alloc/fmt.hpp>
#include <quor/core/char/decode.hpp>
#include <quor/core/str/escape.hpp>
#include <quor/core/str/lossy.hpp>

#include "harness.hpp"

using namespace quor;
using namespace quor::test;

namespace {

// The items of a range-for over `range`, each shown by `show` (the Debug
// form by default), joined by ' '.
template <class R, class F>
String walk(R&& range, F&& show) {
    // An empty `out` marks the first item, so the separator goes before each later one. An item
    // shown as empty text at the very start would therefore get no space after it.
    String out;
    for (auto&& item : range) {
        if (!out.is_empty()) out += " ";
        out += show(item);
    }
    return out;
}
template <class R>
String walk(R&& range) {
    // The cast keeps a temporary range a temporary, so iterators passed straight from a call reach
    // the two-argument form unchanged.
    return walk(static_cast<R&&>(range), [](const auto& item) { return format("{:?}"_f, item); });
}
// Shown as a number, so a byte above 0x7F comes out negative where `char` is signed: 0xC3 is 195 -
// 256 = -61.
String show_byte(char c) { return format("{}"_f, i32(c)); }
// A bare template name gives `walk` nothing to deduce its callable from, so callers have to spell
// out `KV`.
template <class KV>
String show_pair(const KV& kv) {
    return format("{}={}"_f, kv.key, kv.value);
}

}  // namespace

TEST(cxx_ranges, braced_lists) {
    Vec<i32> v{1, 2, 3};
    EXPECT_EQ(v.len(), usize(3));
    EXPECT_EQ(v[2], 3);
    Vec<String> words{String("a"), String("b")};
    EXPECT_EQ(words[1].as_str(), Str("b"));
    Vec<i32> none{};
    EXPECT_TRUE(none.is_empty());
    String s{"text"};
    EXPECT_EQ(s.as_str(), Str("text"));
    // Key 2 appears twice: the later value replaces the earlier one, and the map prints in key
    // order, not in list order.
    BTreeMap<i32, Str> m{{2, "two"}, {1, "one"}, {2, "deux"}};
    EXPECT_EQ(render("{:?}"_f, m), Str("{1: \"one\", 2: \"deux\"}"));
}

TEST(cxx_ranges, string_plus_str) {
    String a = String::from("con");
    a += "cat";
    a += Str("en");
    String named = String::from("x");
    // `named` is an lvalue here, so the sum has to be built in a separate string and leave it as
    // "x"; the moved `a` below may give up its text.
    String sum = named + Str("y") + "z";
    EXPECT_EQ(named.as_str(), Str("x"));
    EXPECT_EQ(sum.as_str(), Str("xyz"));
    EXPECT_EQ((std::move(a) + "ation").as_str(), Str("concatenation"));
    String self = String::from("ab");
    self += self;  // appending itself reads what it had before growing
    EXPECT_EQ(self.as_str(), Str("abab"));
}

TEST(cxx_ranges, range_for_over_every_collection_and_iterator) {
    Vec<i32> v{3, 1, 2};
    // One plain unit, one surrogate pair and one lone low surrogate. The pair decodes as 0x10000 +
    // 0x3D * 0x400 + 0x200 = U+1F600; the lone 0xDC00 is 56320 in the expected error.
    const u16 units[] = {0x61, 0xD83D, 0xDE00, 0xDC00};
    // 0xFF can't occur in UTF-8, so the first chunk is "ok" with one invalid byte and the second
    // is "!" with none.
    const u8 bytes[] = {'o', 'k', 0xFF, '!'};
    BTreeMap<i32, Str> m{{1, "one"}, {2, "two"}};
    String s = String::from("a,b");
    Str text = "h\xc3\xa9";
    struct Case {
        String got;
        Str want;
    };
    // The walks run in list order while the array is built. `drain` takes 3 and 1 out of `v`, so a
    // case that walks the whole of `v` belongs above it.
    Case cases[] = {
        {walk(v), "3 1 2"},
        {walk(Slice<i32>(v.as_mut_slice())), "3 1 2"},
        {walk(text, show_byte), "104 -61 -87"},
        {walk(s, show_byte), "97 44 98"},
        {walk(text.chars()), "'h' '\xc3\xa9'"},
        {walk(text.chars().rev()), "'\xc3\xa9' 'h'"},
        {walk(text.char_indices(), [](auto ci) { return format("{}:{}"_f, ci.index, ci.ch); }), "0:h 1:\xc3\xa9"},
        {walk(s.as_str().split(',')), "\"a\" \"b\""},
        {walk(s.as_str().rsplit(",")), "\"b\" \"a\""},
        {walk(m, show_pair<decltype(*m.begin())>), "1=one 2=two"},
        {walk(m.keys()), "1 2"},
        {walk(m.values()), "\"one\" \"two\""},
        {walk(m.values_mut()), "\"one\" \"two\""},
        {walk(m.iter().rev(), show_pair<decltype(*m.begin())>), "2=two 1=one"},
        {walk(m.range(2, 3), show_pair<decltype(*m.begin())>), "2=two"},
        {walk(BTreeMap<i32, Str>{{5, "five"}}.into_iter(), show_pair<alloc::collections::btree::map::KeyValue<i32, Str>>),
         "5=five"},
        {walk(v.drain(0, 2)), "3 1"},
        {walk(core::char_::decode_utf16(Slice<const u16>(units))), "Ok('a') Ok('\xf0\x9f\x98\x80') Err(DecodeUtf16Error { code: 56320 })"},
        {walk(core::str::lossy::Utf8Chunks(Bytes(bytes)),
              [](const auto& c) { return format("{}+{}"_f, c.valid(), c.invalid().len()); }),
         "ok+1 !+0"},
        {walk(core::char_::to_uppercase(U'\u00df')), "'S' 'S'"},
        {walk(core::char_::escape_default(U'\n')), "'\\\\' 'n'"},
        {walk(core::str::escape_debug("\t")), "'\\\\' 't'"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got.as_str(), c.want);
}

TEST(cxx_ranges, contiguous_ranges_for_generic_code) {
    Vec<i32> v{5, -1, 3, 9, 0};
    // The span shares the vector's elements, so sorting through it reorders `v` itself. It would
    // dangle if `v` had to reallocate.
    std::span<i32> all(v);
    EXPECT_EQ(all.size(), usize(5));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(render("{:?}"_f, v), Str("[-1, 0, 3, 5, 9]"));
    std::span<const i32> shared(static_cast<const Vec<i32>&>(v));
    EXPECT_EQ(shared.data(), v.as_ptr());
    // The end is exclusive: 1 to 3 of [-1, 0, 3, 5, 9] is [0, 3].
    Slice<i32> middle = Slice<i32>(v.as_mut_slice()).slice(1, 3);
    std::span<i32> part(middle);
    EXPECT_EQ(part.size(), usize(2));
    EXPECT_EQ(part[0], 0);
    // Relies on the sort above, as a binary search needs ordered input.
    EXPECT_TRUE(std::binary_search(v.begin(), v.end(), 5));

    Str text = "hello world";
    String owned = String::from("hello");
    std::string_view view(text.data(), text.size());
    EXPECT_EQ(view.find("world"), usize(6));
    std::span<const char> chars(owned);
    EXPECT_EQ(chars.size(), owned.len());
    // `std::equal` gets no end for `text`, which must be at least as long as `chars`: 11 bytes
    // against 5.
    EXPECT_TRUE(std::equal(chars.begin(), chars.end(), text.begin()));
    EXPECT_EQ(std::string_view(owned.data(), owned.size()), view.substr(0, 5));
    EXPECT_EQ(std::count(text.begin(), text.end(), 'o'), 2);
}

TEST(cxx_ranges, slices_and_texts_are_borrowed_views) {
    // Checked on the types alone, so losing one of these properties stops the build before a test
    // can run.
    static_assert(std::ranges::borrowed_range<Slice<i32>> && std::ranges::borrowed_range<Slice<const i32>>);
    static_assert(std::ranges::borrowed_range<Str> && std::ranges::borrowed_range<Bytes>);
    static_assert(std::ranges::contiguous_range<Str> && std::ranges::sized_range<Slice<i32>>);

    // A temporary view goes into std::span and the ranges algorithms, which
    // hand back pointers into the viewed elements rather than `dangling`.
    Vec<i32> v{4, 8, 15, 16, 23, 42};
    // Covers 8, 15 and 16, so `middle[0]` is `v[1]`.
    std::span<i32> middle = v.as_mut_slice().slice(1, 4);
    EXPECT_EQ(middle.size(), usize(3));
    middle[0] = 9;
    EXPECT_EQ(v[1], 9);
    i32* found = std::ranges::find(v.as_mut_slice(), 16);
    EXPECT_TRUE(found == v.as_ptr() + 3);
    const i32* most = std::ranges::max_element(v.as_slice());
    EXPECT_EQ(*most, 42);
    // Only the first three elements turn round: 4, 9, 15 becomes 15, 9, 4, with the 9 written
    // above.
    std::ranges::reverse(v.as_mut_slice().slice_to(3));
    EXPECT_EQ(render("{:?}"_f, v), Str("[15, 9, 4, 16, 23, 42]"));

    Str text = "key=value";
    // The search starts at byte 1, but the pointer found lies in `text` itself, so subtracting the
    // start of `text` gives the offset in the whole text, 3.
    const char* eq = std::ranges::find(text.slice_from(1), '=');
    EXPECT_EQ(usize(eq - text.as_ptr()), usize(3));
    std::span<const char> tail = text.slice_from(4);
    EXPECT_EQ(std::string_view(tail.data(), tail.size()), std::string_view("value"));
}

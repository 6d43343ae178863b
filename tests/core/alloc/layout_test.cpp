// Layout validity, derived layouts and the allocation error texts.
#include "harness.hpp"

#include <quor/core/alloc/mod.hpp>

using namespace quor;
using namespace quor::test;
using core::alloc::AllocError;
using core::alloc::Layout;
using core::alloc::LayoutError;

namespace {

// The largest size a layout may have once rounded up to its alignment. Larger values still fit a
// usize, so the tests below also use MAX + 1 and usize(-1) as failing sizes.
constexpr usize MAX = usize(PTRDIFF_MAX);

// The rule, computed in 128 bits: align a power of two and size rounded up
// to it within 2^63 - 1.
bool model_valid(usize size, usize align) {
    // Zero has to be refused on its own: 0 & (0 - 1) is 0, so it would pass as a power of two and
    // then divide by zero below.
    if (align == 0 || (align & (align - 1))) return false;
    // In 64 bits the sum could wrap: usize(-1) with align 8 would give 6 and round to 0. With
    // align 8, MAX - 7 is already a multiple of 8 and is valid, while MAX - 6 rounds up to MAX + 1
    // and is not.
    u128 rounded = (u128(size) + align - 1) / align * align;
    return rounded <= u128(MAX);
}

}  // namespace

TEST(layout, from_size_align_matches_the_rule_near_every_boundary) {
    const usize sizes[] = {0, 1, 7, 8, 9, 4096, MAX - 4096, MAX - 64, MAX - 63, MAX - 8, MAX - 7, MAX - 6,
                           MAX - 1, MAX, MAX + 1, usize(-2), usize(-1)};
    for (usize size : sizes) {
        // The alignments run 0, 1, 2 up to 8, then grow by half (12, 18, 27, 40), so zero and
        // values that are no power of two are tried as well.
        for (usize align = 0; align <= 8192; align = align ? align + (align < 8 ? 1 : align / 2) : 1) {
            Result<Layout, LayoutError> l = Layout::from_size_align(size, align);
            bool want = model_valid(size, align);
            // Runs only on a mismatch; the rendered text carries the size, the alignment and the
            // result that disagreed with the model.
            if (l.is_ok() != want) EXPECT_EQ(render("{} {} -> {}"_f, size, align, l.is_ok()), ""_s);
            if (l.is_ok()) {
                EXPECT_EQ(l.value().size(), size);
                EXPECT_EQ(l.value().align(), align);
            }
        }
    }
}

TEST(layout, arrays) {
    struct E24 {
        u64 a, b, c;
    };
    // 384307168202282325 * 24 is 2^63 - 8, the largest multiple of 8 within the limit; one more
    // element of 24 bytes passes it.
    EXPECT_TRUE(Layout::array<E24>(384307168202282325).is_ok());
    EXPECT_TRUE(Layout::array<E24>(384307168202282326).is_err());
    EXPECT_TRUE(Layout::array<u64>(MAX / 8).is_ok());
    EXPECT_TRUE(Layout::array<u64>(MAX / 8 + 1).is_err());
    // Nothing wraps for one-byte elements, so this must fail on the size limit alone.
    EXPECT_TRUE(Layout::array<u8>(usize(-1)).is_err());
    // 2^63 elements of two bytes make 2^64, which is 0 in 64 bits: a check of the wrapped product
    // alone would accept it.
    EXPECT_TRUE(Layout::array<u16>(usize(-1) / 2 + 1).is_err());  // the multiplication wraps
    // An empty array has no size but keeps its element's alignment.
    EXPECT_EQ(Layout::array<u32>(0).value(), Layout::from_size_align_unchecked(0, 4));
    EXPECT_EQ(Layout::array<u32>(5).value(), Layout::from_size_align_unchecked(20, 4));
    EXPECT_EQ(Layout::new_<E24>(), Layout::from_size_align_unchecked(24, 8));
}

TEST(layout, padding_extend_repeat) {
    Layout l = Layout::from_size_align_unchecked(5, 4);
    EXPECT_EQ(l.padding_needed_for(4), usize(3));
    EXPECT_EQ(l.padding_needed_for(1), usize(0));
    EXPECT_EQ(l.padding_needed_for(16), usize(11));
    EXPECT_EQ(l.pad_to_align(), Layout::from_size_align_unchecked(8, 4));

    // The end of the first field, 5, rounds up to 8 for the second; 8 + 8 gives 16, and the larger
    // alignment wins.
    auto e = l.extend(Layout::from_size_align_unchecked(8, 8)).value();
    EXPECT_EQ(e.offset, usize(8));
    EXPECT_EQ(e.layout, Layout::from_size_align_unchecked(16, 8));

    // The stride is the size padded to its own alignment, 5 to 8, and the last element keeps its
    // padding too: 3 * 8 = 24.
    auto r = l.repeat(3).value();
    EXPECT_EQ(r.stride, usize(8));
    EXPECT_EQ(r.layout, Layout::from_size_align_unchecked(24, 4));
    EXPECT_TRUE(l.repeat(MAX / 8 + 1).is_err());
    // MAX - 3 rounds up to 2^63 for an alignment of 8, so the offset is past the limit before the
    // 4 bytes are added.
    EXPECT_TRUE(Layout::from_size_align_unchecked(MAX - 3, 1).extend(Layout::from_size_align_unchecked(4, 8)).is_err());
    // align_to can only raise the alignment and leaves the size at 5: 64 replaces 4, 2 changes
    // nothing, and 24 is no power of two.
    EXPECT_EQ(l.align_to(64).value(), Layout::from_size_align_unchecked(5, 64));
    EXPECT_EQ(l.align_to(2).value(), l);
    EXPECT_TRUE(l.align_to(24).is_err());
    EXPECT_EQ(usize(l.dangling()), usize(4));
}

TEST(layout, texts) {
    EXPECT_EQ(render("{}"_f, LayoutError{}), "invalid parameters to Layout::from_size_align"_s);
    EXPECT_EQ(render("{:?}"_f, LayoutError{}), "LayoutError"_s);
    EXPECT_EQ(render("{}"_f, AllocError{}), "memory allocation failed"_s);
    EXPECT_EQ(render("{:?}"_f, AllocError{}), "AllocError"_s);
    EXPECT_EQ(render("{:?}"_f, Layout::from_size_align_unchecked(24, 8)), "Layout { size: 24, align: 8 }"_s);
}

// extend against a model over (size, align) pairs, the next field's
// alignment smaller, equal and larger than the current one.
TEST(layout, extend_matches_a_model) {
    EXPECT_EQ(Layout::from_size_align_unchecked(9, 8).extend(Layout::from_size_align_unchecked(2, 2)).value().offset,
              usize(10));
    EXPECT_EQ(Layout::from_size_align_unchecked(9, 8).extend(Layout::from_size_align_unchecked(2, 2)).value().layout,
              Layout::from_size_align_unchecked(12, 8));  // not padded to 8: that is pad_to_align's job
    EXPECT_EQ(Layout::from_size_align_unchecked(16, 16).extend(Layout::from_size_align_unchecked(1, 1)).value().layout,
              Layout::from_size_align_unchecked(17, 16));
    const usize sizes[] = {0, 1, 2, 3, 5, 8, 13, 64, MAX - 64, MAX - 1, MAX};
    const usize aligns[] = {1, 2, 4, 8, 16, 4096};
    for (usize s1 : sizes)
        for (usize a1 : aligns)
            for (usize s2 : sizes)
                for (usize a2 : aligns) {
                    // The unchecked constructor does not report a bad pair, so pairs that break
                    // the rule are dropped before it is called.
                    if (!model_valid(s1, a1) || !model_valid(s2, a2)) continue;
                    const Layout first = Layout::from_size_align_unchecked(s1, a1);
                    const Layout next = Layout::from_size_align_unchecked(s2, a2);
                    u128 offset = (u128(s1) + a2 - 1) / a2 * a2;
                    u128 total = offset + s2;
                    usize align = a1 > a2 ? a1 : a2;
                    // The range is tested before the cast, so that a total too wide for usize
                    // cannot wrap into a small size that looks valid.
                    bool want_ok = total <= u128(~usize(0)) && model_valid(usize(total), align);
                    auto e = first.extend(next);
                    if (e.is_ok() != want_ok) {
                        EXPECT_EQ(render("{} {} + {} {} -> {}"_f, s1, a1, s2, a2, e.is_ok()), ""_s);
                        continue;
                    }
                    // An expected error has no offset or layout to compare, and value() would
                    // panic on it.
                    if (!want_ok) continue;
                    EXPECT_EQ(e.value().offset, usize(offset));
                    EXPECT_EQ(e.value().layout, Layout::from_size_align_unchecked(usize(total), align));
                }
}

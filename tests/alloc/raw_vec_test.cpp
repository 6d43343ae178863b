// The growth policy of vectors, fallible reservation and its errors,
// shrinking, and the capacity-overflow panic.
#include "harness.hpp"

#include <signal.h>

#include <quor/alloc/vec.hpp>

using namespace quor;
using namespace quor::test;
using core::alloc::Layout;

namespace {

// An element of exactly N bytes without padding, so that the tests can pick sizes on either side
// of a growth threshold.
template <usize N>
struct Bytes_ {
    u8 b[N];
};
// An over-aligned element: its alignment of 64 shows in the address of an empty vector as well as
// in that of a real buffer.
struct alignas(64) Wide {
    u8 b[64];
};

// The amortized rule for a vector that is full and gets one more element.
usize model_next_cap(usize cap, usize len, usize elem_size) {
    // The smallest capacity that growth may produce: 8 for one-byte elements, 4 up to 1024 bytes,
    // 1 for larger ones.
    usize floor = elem_size == 1 ? 8 : elem_size <= 1024 ? 4 : 1;
    // Doubling wins once there is a buffer: capacity 4 with 4 elements gives max(8, 5) = 8. From
    // nothing it is max(0, 1) = 1, which the floor then lifts, to 8 for bytes.
    usize c = cap * 2 > len + 1 ? cap * 2 : len + 1;
    return c > floor ? c : floor;
}

// Pushes elements while a model capacity is kept alongside the vector. The model changes only when
// the length has reached it, so a vector that grows too early, too late or by the wrong amount
// differs at that very push. The first mismatch ends the run, since the later ones would only
// follow from it.
template <class T>
void check_push_growth(usize pushes) {
    Vec<T> v;
    usize cap = 0;
    for (usize i = 0; i < pushes; ++i) {
        if (v.len() == cap) cap = model_next_cap(cap, v.len(), sizeof(T));
        v.push(T{});
        if (v.capacity() != cap) {
            EXPECT_EQ(render("size {} push {}: capacity {}"_f, sizeof(T), i + 1, v.capacity()),
                      render("size {} push {}: capacity {}"_f, sizeof(T), i + 1, cap));
            return;
        }
    }
}

}  // namespace

TEST(raw_vec, first_push_capacity_by_element_size) {
    // The argument serves only to carry the element type; its value is not used.
    auto first = [](auto tag) {
        Vec<decltype(tag)> v;
        v.push(decltype(tag){});
        return v.capacity();
    };
    EXPECT_EQ(first(u8{}), usize(8));
    EXPECT_EQ(first(u16{}), usize(4));
    EXPECT_EQ(first(Bytes_<24>{}), usize(4));
    EXPECT_EQ(first(Bytes_<1024>{}), usize(4));
    // 1024 bytes is the last size that starts with room for four; one byte more and the first push
    // allocates a single element.
    EXPECT_EQ(first(Bytes_<1025>{}), usize(1));
    EXPECT_EQ(first(Wide{}), usize(4));
}

TEST(raw_vec, pushes_follow_the_amortized_rule) {
    Vec<Bytes_<24>> v;
    usize seen[17];
    for (usize i = 0; i < 17; ++i) {
        v.push({});
        seen[i] = v.capacity();
    }
    // `seen[i]` is the capacity after push i + 1, so growth shows at indices 4, 8 and 16, where
    // the vector was full before the push.
    EXPECT_EQ(seen[3], usize(4));
    EXPECT_EQ(seen[4], usize(8));   // the fifth push
    EXPECT_EQ(seen[8], usize(16));  // the ninth
    EXPECT_EQ(seen[16], usize(32));
    check_push_growth<u8>(300);
    check_push_growth<u32>(300);
    // With a floor of 1, these elements go through the small capacities 1, 2 and 4 that the other
    // sizes skip, and reach 64 at the 33rd push.
    check_push_growth<Bytes_<1025>>(40);
}

TEST(raw_vec, exact_and_amortized_reserve) {
    Vec<u32> v;
    // An exact capacity of 3 is below the floor of 4 for this element size, which shows that exact
    // requests are not rounded up.
    v.reserve_exact(3);
    EXPECT_EQ(v.capacity(), usize(3));
    v.push(1);
    v.push(2);
    v.push(3);
    v.push(4);  // max(2 × 3, 4, 4)
    EXPECT_EQ(v.capacity(), usize(6));
    v.reserve(2);  // fits
    EXPECT_EQ(v.capacity(), usize(6));
    v.reserve(3);  // max(12, 7)
    EXPECT_EQ(v.capacity(), usize(12));
    v.reserve(100);  // max(24, 104)
    EXPECT_EQ(v.capacity(), usize(104));
    // The four elements and 101 more miss the capacity of 104 by one. The amortized form would
    // double to 208 here.
    v.reserve_exact(101);  // 4 + 101 exactly
    EXPECT_EQ(v.capacity(), usize(105));
    EXPECT_EQ(v.as_slice(), Slice<const u32>(Vec<u32>::from({1, 2, 3, 4}).as_slice()));

    Vec<u8> b;
    b.reserve(1);  // the floor applies to reserve as well
    EXPECT_EQ(b.capacity(), usize(8));
    Vec<u8> c = Vec<u8>::with_capacity(5);
    EXPECT_EQ(c.capacity(), usize(5));
    Vec<u8> d = Vec<u8>::with_capacity(0);
    EXPECT_EQ(d.capacity(), usize(0));
    // Without a buffer the pointer is the element's alignment used as an address: not null, but
    // not to be read through.
    EXPECT_EQ(usize(d.as_ptr()), usize(1));
}

TEST(raw_vec, try_reserve_errors_leave_the_vector_unchanged) {
    Vec<u64> v = Vec<u64>::from({7, 8, 9});
    // Pointer and capacity are noted first, so that a reservation which reallocates and then
    // reports an error would be noticed.
    const u64* ptr = v.as_ptr();
    usize cap = v.capacity();

    struct Case {
        usize additional;
        bool exact;
        bool overflow;  // else an allocator failure
    };
    // With a 64-bit `usize` and three 8-byte elements held, PTRDIFF_MAX / 8 is 2^60 - 1. Asking
    // for 3 less makes a buffer of 2^63 - 8 bytes, still a valid layout; asking for 2 less makes
    // 2^63 bytes, one more than PTRDIFF_MAX.
    const Case cases[] = {
        {usize(-1), false, true},  // len + additional wraps
        {usize(-1), true, true},
        {usize(PTRDIFF_MAX) / 8 - 3, true, false},  // the largest valid size: the allocator refuses it
        {usize(PTRDIFF_MAX) / 8 - 3, false, false},
        {usize(PTRDIFF_MAX) / 8 - 2, true, true},  // one element too many for a valid layout
        {usize(1) << 59, true, false},
    };
    for (const Case& c : cases) {
        auto r = c.exact ? v.try_reserve_exact(c.additional) : v.try_reserve(c.additional);
        ASSERT_TRUE(r.is_err());
        EXPECT_EQ(r.error().kind().is_capacity_overflow(), c.overflow);
        if (!c.overflow) {
            // The error carries the layout of the whole new buffer, the three held elements
            // included. Doubling is far below these requests, so the exact and the amortized form
            // ask for the same size.
            usize bytes = (c.additional + 3) * 8;
            EXPECT_EQ(*r.error().kind().layout(), Layout::from_size_align_unchecked(bytes, 8));
        }
        EXPECT_EQ(v.as_ptr(), ptr);
        EXPECT_EQ(v.capacity(), cap);
        EXPECT_EQ(v, Slice<const u64>(Vec<u64>::from({7, 8, 9}).as_slice()));
    }
    EXPECT_TRUE(v.try_reserve(10).is_ok());
    EXPECT_EQ(v.capacity(), usize(13));
}

TEST(raw_vec, try_reserve_error_texts) {
    Vec<u8> v = Vec<u8>::from({1});
    // The length 1 plus the largest `usize` wraps to 0, so an unchecked sum would look like a
    // request that already fits.
    auto overflow = v.try_reserve(usize(-1)).unwrap_err();
    EXPECT_EQ(render("{}"_f, overflow),
              "memory allocation failed because the computed capacity exceeded the collection's maximum"_s);
    EXPECT_EQ(render("{:?}"_f, overflow), "TryReserveError { kind: CapacityOverflow }"_s);

    // One byte is held, so the refused size is 2^62 + 1, the number in the texts below.
    auto refused = v.try_reserve_exact(usize(1) << 62).unwrap_err();
    EXPECT_EQ(render("{}"_f, refused), "memory allocation failed because the memory allocator returned an error"_s);
    EXPECT_EQ(render("{:?}"_f, refused),
              "TryReserveError { kind: AllocError { layout: Layout { size: 4611686018427387905, align: 1 }, "
              "non_exhaustive: () } }"_s);
    EXPECT_EQ(render("{:#?}"_f, refused),
              "TryReserveError {\n"
              "    kind: AllocError {\n"
              "        layout: Layout {\n"
              "            size: 4611686018427387905,\n"
              "            align: 1,\n"
              "        },\n"
              "        non_exhaustive: (),\n"
              "    },\n"
              "}"_s);
    EXPECT_EQ(TryReserveError::from(core::alloc::LayoutError{}), overflow);
}

TEST(raw_vec, failing_reserve_panics_or_reports_the_allocation) {
    auto overflow = run_in_child([] {
        Vec<u32> v = Vec<u32>::from({1});
        v.reserve(usize(-1));
    });
    EXPECT_EQ(overflow.signal, SIGABRT);
    EXPECT_TRUE(contains(overflow.stderr_text, "panicked at 'capacity overflow', library/alloc/src/raw_vec:"_s));

    // 2^62 elements of two bytes are 2^63 bytes, past the largest layout, so this is an overflow
    // and not an allocator failure.
    EXPECT_PANIC((void)Vec<u16>::with_capacity(usize(1) << 62), "capacity overflow");
    EXPECT_PANIC(Vec<u8>().reserve_exact(usize(PTRDIFF_MAX) + 1), "capacity overflow");

    auto refused = run_in_child([] { Vec<u8>().reserve(usize(1) << 62); });
    EXPECT_EQ(refused.signal, SIGABRT);
    // A refused allocation is not a panic: the whole error output is this one line, without a
    // "panicked at" message.
    EXPECT_EQ(refused.stderr_text, "memory allocation of 4611686018427387904 bytes failed\n"_s);
}

TEST(raw_vec, shrink_to_fit) {
    Vec<u32> v = Vec<u32>::with_capacity(10);
    v.shrink_to_fit();
    EXPECT_EQ(v.capacity(), usize(0));
    EXPECT_EQ(usize(v.as_ptr()), alignof(u32));

    Vec<Wide> w = Vec<Wide>::with_capacity(10);
    w.push({});
    w.pop().unwrap();
    w.shrink_to_fit();
    EXPECT_EQ(w.capacity(), usize(0));
    EXPECT_EQ(usize(w.as_ptr()), usize(64));
    w.push({});  // grows again from nothing
    EXPECT_EQ(w.capacity(), usize(4));
    EXPECT_EQ(usize(w.as_ptr()) % 64, usize(0));

    Vec<u32> x = Vec<u32>::with_capacity(10);
    for (u32 i = 0; i < 3; ++i) x.push(i * 11);
    x.shrink_to(5);
    EXPECT_EQ(x.capacity(), usize(5));
    x.shrink_to(1);  // never below the length
    EXPECT_EQ(x.capacity(), usize(3));
    x.shrink_to_fit();
    EXPECT_EQ(x.capacity(), usize(3));
    EXPECT_EQ(x, Slice<const u32>(Vec<u32>::from({0, 11, 22}).as_slice()));
}

TEST(raw_vec, an_empty_vector_owns_nothing) {
    // `constinit` makes compilation fail unless the empty vector can be built as a constant. The
    // static keeps its pushed element, so the checks for emptiness hold only the first time this
    // body runs.
    static constinit Vec<u64> global;
    EXPECT_EQ(global.capacity(), usize(0));
    EXPECT_EQ(usize(global.as_ptr()), alignof(u64));
    global.push(5);
    EXPECT_EQ(global.capacity(), usize(4));
    Vec<u16> moved_from = Vec<u16>::from({1, 2});
    Vec<u16> taken = static_cast<Vec<u16>&&>(moved_from);
    EXPECT_EQ(moved_from.len(), usize(0));
    EXPECT_EQ(moved_from.capacity(), usize(0));
    EXPECT_EQ(usize(moved_from.as_ptr()), alignof(u16));
    // The moved-from vector is usable like a new one; this push allocates its own buffer and
    // leaves `taken` alone.
    moved_from.push(3);
    EXPECT_EQ(moved_from.len(), usize(1));
    EXPECT_EQ(taken.len(), usize(2));
}

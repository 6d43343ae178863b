// Box: ownership of one heap value, alignment, release and retake.
#include "harness.hpp"

#include <quor/alloc/boxed.hpp>

using namespace quor;
using namespace quor::test;

namespace {

// Each constructor, moves included, adds one to live and the destructor takes one off, so a
// moved-from object counts until it is destroyed.
struct Counted {
    static inline isize live = 0;
    int v;
    explicit Counted(int x) : v(x) { ++live; }
    Counted(const Counted& o) : v(o.v) { ++live; }
    Counted(Counted&& o) noexcept : v(o.v) { ++live; }
    ~Counted() { --live; }
};

// The size is rounded up to a multiple of the alignment, so 300 bytes of data make a 512-byte
// object.
struct alignas(256) Page {
    u8 bytes[300];
};

}  // namespace

TEST(boxed, owns_and_frees_its_value) {
    {
        // The temporary Counted(7) is gone at the end of this statement, leaving just the boxed
        // one alive.
        Box<Counted> a(Counted(7));
        EXPECT_EQ(Counted::live, isize(1));
        EXPECT_EQ(a->v, 7);
        Box<Counted> b = a.clone();
        b->v = 8;
        EXPECT_EQ(a->v, 7);
        EXPECT_EQ(Counted::live, isize(2));
        // Moving the box hands over the pointer, so no Counted is created or destroyed.
        Box<Counted> c = static_cast<Box<Counted>&&>(a);
        EXPECT_TRUE(a.as_ptr() == nullptr);
        EXPECT_EQ(c->v, 7);
        c = static_cast<Box<Counted>&&>(b);  // frees the 7
        EXPECT_EQ(Counted::live, isize(1));
        // The value moves out of the heap into `inner` and the boxed one is destroyed, so the
        // count stays at 1.
        Counted inner = static_cast<Box<Counted>&&>(c).into_inner();
        EXPECT_EQ(inner.v, 8);
        EXPECT_EQ(Counted::live, isize(1));
    }
    EXPECT_EQ(Counted::live, isize(0));
}

TEST(boxed, raw_round_trip_and_alignment) {
    Box<Page> p = Box<Page>::new_(Page{});
    EXPECT_EQ(usize(p.as_ptr()) % 256, usize(0));
    Page* raw = Box<Page>::into_raw(static_cast<Box<Page>&&>(p));
    // Writes the last byte, to show that the whole object survives the raw round trip.
    raw->bytes[299] = 9;
    Box<Page> back = Box<Page>::from_raw(raw);
    EXPECT_EQ(back->bytes[299], u8(9));

    auto t = Box<u64>::try_new(5);
    EXPECT_TRUE(t.is_ok());
    u64& leaked = Box<u64>::leak(static_cast<Result<Box<u64>, core::alloc::AllocError>&&>(t).unwrap());
    EXPECT_EQ(leaked, u64(5));
    (void)Box<u64>::from_raw(&leaked);  // retaken, so the run stays leak-free
    EXPECT_EQ(render("{} {:?}"_f, Box<int>(3), Box<int>(4)), "3 4"_s);
    EXPECT_TRUE(Box<int>(3) == Box<int>(3));
}

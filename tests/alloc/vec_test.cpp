// Vec: a random-operation run against a plain array model with an element
// type that counts its lives, plus the panics of the index operations.
#include "harness.hpp"

#include <quor/alloc/string.hpp>
#include <quor/alloc/vec.hpp>
#include <quor/std/panic.hpp>

using namespace quor;
using namespace quor::test;

namespace {

// Counts live objects and catches a second destruction of the same object.
struct Tracked {
    // Shared by all tests in this file, so each one has to end at zero or the next starts with a
    // wrong count. Being signed, it can go below zero when too much is destroyed.
    static inline isize live = 0;
    static inline usize double_drops = 0;
    // Zero is the resting state, which means copying a Tracked of value 0 panics too. Tests that
    // clone therefore number their values from 1.
    static inline u64 fail_clone_of = 0;  // cloning this value panics
    static constexpr u32 ALIVE = 0xA11CE;

    u64 value;
    u32 magic;

    explicit Tracked(u64 v) : value(v), magic(ALIVE) { ++live; }
    // The panic comes before ++live because an object whose constructor does not finish gets no
    // destructor call. Counting first would leave live one too high.
    Tracked(const Tracked& o) : value(o.value), magic(ALIVE) {
        if (o.value == fail_clone_of) quor::panic("clone failed");
        ++live;
    }
    // The source stays a live object that still gets its own destructor call, so a move adds one
    // to live just as a copy does.
    Tracked(Tracked&& o) noexcept : value(o.value), magic(ALIVE) { ++live; }
    // Both objects already exist, so live stays as it is. With no move assignment declared,
    // assigning from an rvalue comes here as well, and fail_clone_of is not consulted.
    Tracked& operator=(const Tracked& o) {
        value = o.value;
        return *this;
    }
    ~Tracked() {
        if (magic != ALIVE) ++double_drops;
        magic = 0;
        --live;
    }
    friend bool operator==(const Tracked& a, const Tracked& b) { return a.value == b.value; }
};

// A xorshift generator: the same seed gives the same run. The state must not start at zero, since
// shifts and xors of zero stay zero.
struct Rng {
    u64 s;
    u64 next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    // Gives 0 to n - 1; an empty range gives 0 without dividing by zero or advancing the state.
    usize below(usize n) { return n ? usize(next() % n) : 0; }
};

// The model: the values in order.
struct Model {
    // No method checks this bound. The random test keeps to it: growing operations run at 1000
    // elements or fewer and add at most 64, so len peaks at 1064.
    static constexpr usize CAP = 4096;
    u64 v[CAP];
    usize len = 0;
    // Needs i <= len and room for one more. It shifts from the end down, so no value is
    // overwritten before it has been moved.
    void insert(usize i, u64 x) {
        for (usize k = len; k > i; --k) v[k] = v[k - 1];
        v[i] = x;
        ++len;
    }
    u64 remove(usize i) {
        u64 x = v[i];
        for (usize k = i; k + 1 < len; ++k) v[k] = v[k + 1];
        --len;
        return x;
    }
};

// Beyond the values, it checks that the capacity covers the length and that each element is alive,
// which catches slots left destroyed or never constructed.
bool same(const Vec<Tracked>& a, const Model& m) {
    if (a.len() != m.len || a.capacity() < a.len()) return false;
    for (usize i = 0; i < m.len; ++i)
        if (a[i].value != m.v[i] || a[i].magic != Tracked::ALIVE) return false;
    return true;
}

}  // namespace

TEST(vec, random_operations_match_the_model) {
    Rng rng{0x9E3779B97F4A7C15};
    {
        Vec<Tracked> v;
        Model m;
        // Starts at 1 because 0 equals the resting fail_clone_of and would panic when copied.
        u64 next_value = 1;
        for (usize step = 0; step < 20000; ++step) {
            usize op = rng.below(15);
            // Keep the size bounded: above 1000 elements, only shrinking ops.
            if (m.len > 1000 && op < 6) op = 7 + rng.below(2);
            switch (op) {
                case 0:
                case 1:
                case 2: {
                    u64 x = next_value++;
                    v.push(Tracked(x));
                    m.v[m.len++] = x;
                    break;
                }
                case 3: {
                    usize i = rng.below(m.len + 1);
                    u64 x = next_value++;
                    v.insert(i, Tracked(x));
                    m.insert(i, x);
                    break;
                }
                case 4: {  // extend from a part of itself
                    // Any valid range, empty ones included: with 10 elements and a = 7, b falls in
                    // 7 to 10. The cap of 64 below keeps repeated self-extension from outgrowing
                    // the model.
                    usize a = rng.below(m.len + 1), b = a + rng.below(m.len - a + 1);
                    if (b - a > 64) b = a + 64;
                    // The source lies in v's own buffer, so growth that moves the elements must
                    // not cut off the reading of them.
                    v.extend_from_slice(v.as_slice().slice(a, b));
                    for (usize k = a; k < b; ++k) m.v[m.len++] = m.v[k];
                    break;
                }
                case 5: {
                    // Adds 0 to 19 elements, so resize is tried here for growth and for no change;
                    // shrinking is left to truncate.
                    usize n = m.len + rng.below(20);
                    u64 x = next_value++;
                    v.resize(n, Tracked(x));
                    for (; m.len < n; ++m.len) m.v[m.len] = x;
                    break;
                }
                case 6: {
                    Option<Tracked> t = v.pop();
                    EXPECT_EQ(t.is_some(), m.len > 0);
                    if (t.is_some()) EXPECT_EQ(t->value, m.v[--m.len]);
                    break;
                }
                case 7:
                    if (m.len) {
                        usize i = rng.below(m.len);
                        EXPECT_EQ(v.remove(i).value, m.remove(i));
                    }
                    break;
                case 8:
                    if (m.len) {
                        usize i = rng.below(m.len);
                        u64 want = m.v[i];
                        // The last element fills the hole, so the wanted value has to be read
                        // first. When i is the last index this assigns the value to itself.
                        m.v[i] = m.v[m.len - 1];
                        --m.len;
                        EXPECT_EQ(v.swap_remove(i).value, want);
                    }
                    break;
                case 9: {
                    // Ranges from len - len / 4 to len + 2: with 8 elements, 6 to 10. With none it
                    // is 0 to 2, so the subtraction never wraps.
                    usize n = m.len + 2 - rng.below(m.len / 4 + 3);  // sometimes beyond the length
                    v.truncate(n);
                    if (n < m.len) m.len = n;
                    break;
                }
                case 10: {  // keep values not divisible by a random small number
                    u64 d = 2 + rng.below(12);
                    v.retain([&](const Tracked& t) { return t.value % d != 0; });
                    // w counts the values kept so far and never passes k, so compacting in place
                    // is sound. With d = 3, the values 4, 6, 7 become 4, 7.
                    usize w = 0;
                    for (usize k = 0; k < m.len; ++k)
                        if (m.v[k] % d != 0) m.v[w++] = m.v[k];
                    m.len = w;
                    break;
                }
                case 11: {  // drain a range, taking only part of it
                    usize a = rng.below(m.len + 1), b = a + rng.below(m.len - a + 1);
                    usize take = rng.below(b - a + 1);
                    {
                        // The inner block ends the drain before v is compared. Its destructor has
                        // to destroy what was not taken and close the gap.
                        auto d = v.drain(a, b);
                        for (usize k = 0; k < take; ++k) EXPECT_EQ(d.next().unwrap().value, m.v[a + k]);
                    }
                    // Moves the tail down over the drained range: with a = 2 and b = 5, index 5
                    // goes to 2, 6 to 3, and the length falls by 3.
                    for (usize k = b; k < m.len; ++k) m.v[a + k - b] = m.v[k];
                    m.len -= b - a;
                    break;
                }
                case 12: {  // split off a tail and put it back
                    usize at = rng.below(m.len + 1);
                    Vec<Tracked> tail = v.split_off(at);
                    EXPECT_EQ(tail.len(), m.len - at);
                    EXPECT_EQ(v.len(), at);
                    v.append(tail);
                    EXPECT_EQ(tail.len(), usize(0));
                    break;
                }
                case 13: {
                    Vec<Tracked> c = v.clone();
                    EXPECT_EQ(c.capacity(), c.len());
                    EXPECT_TRUE(same(c, m));
                    // Replacing v must destroy its old elements; any that leaked would show in the
                    // live count after the switch.
                    v = static_cast<Vec<Tracked>&&>(c);
                    break;
                }
                case 14:
                    // One time in four this shrinks the buffer, otherwise it removes repeats.
                    if (rng.below(4) == 0) {
                        v.shrink_to_fit();
                        EXPECT_EQ(v.capacity(), m.len);
                    } else {
                        v.dedup();
                        // Compares with the last value kept, so only neighbours collapse: 3, 3, 1,
                        // 3 becomes 3, 1, 3. Equal neighbours come mostly from the resize case.
                        usize w = 0;
                        for (usize k = 0; k < m.len; ++k)
                            if (w == 0 || m.v[w - 1] != m.v[k]) m.v[w++] = m.v[k];
                        m.len = w;
                    }
                    break;
            }
            // Stops at the first difference, since later steps would work on two unlike sequences.
            // The seed is fixed, so a rerun reaches the same step.
            if (!same(v, m)) {
                EXPECT_EQ(render("diverged at step {} after op {}"_f, step, op), ""_s);
                break;
            }
            // The temporaries of the step are gone by now, so exactly the elements of v may be
            // alive. A leak shows here even when the values all match.
            if (Tracked::live != isize(m.len)) {
                EXPECT_EQ(Tracked::live, isize(m.len));
                break;
            }
        }
    }
    EXPECT_EQ(Tracked::live, isize(0));
    EXPECT_EQ(Tracked::double_drops, usize(0));
}

TEST(vec, drain_by_range_for_and_early_stop) {
    {
        Vec<Tracked> v;
        for (u64 i = 0; i < 10; ++i) v.push(Tracked(i));
        u64 sum = 0;
        // The drain temporary lives until the loop is left, by break as well. Its destructor then
        // removes 6 and 7 and closes the gap, leaving 0, 1, 8, 9.
        for (Tracked& t : v.drain(2, 8)) {
            sum += t.value;
            if (t.value == 5) break;  // 6 and 7 are destroyed with the drain
        }
        EXPECT_EQ(sum, u64(2 + 3 + 4 + 5));
        EXPECT_EQ(v.len(), usize(4));
        EXPECT_EQ(v[2].value, u64(8));
        EXPECT_EQ(Tracked::live, isize(4));
        Vec<Tracked> w;
        w.extend(v.drain(0, 4));  // moved across
        EXPECT_EQ(v.len(), usize(0));
        EXPECT_EQ(w.len(), usize(4));
        // Still 4: the elements now in w are the only ones left, with nothing alive behind in v.
        EXPECT_EQ(Tracked::live, isize(4));
    }
    EXPECT_EQ(Tracked::live, isize(0));
    EXPECT_EQ(Tracked::double_drops, usize(0));
}

TEST(vec, panics_inside_operations_leave_a_valid_vector) {
    namespace panic = quor::std::panic;
    {
        Vec<Tracked> v;
        for (u64 i = 1; i <= 10; ++i) v.push(Tracked(i));

        // The predicate panics at 6, after dropping 2 and 4: the rest stays.
        auto r = panic::catch_unwind([&] {
            v.retain([](const Tracked& t) {
                if (t.value == 6) quor::panic("predicate failed");
                return t.value % 2 != 0;
            });
        });
        EXPECT_TRUE(r.is_err());
        // 6 stays because its test never finished, and 8 and 10 stay, though even, because the
        // predicate never reached them.
        u64 want[] = {1, 3, 5, 6, 7, 8, 9, 10};
        EXPECT_EQ(v.len(), usize(8));
        for (usize i = 0; i < 8 && i < v.len(); ++i) EXPECT_EQ(v[i].value, want[i]);
        EXPECT_EQ(Tracked::live, isize(8));

        // Cloning fails at 7: the partial copy is destroyed, the source kept.
        Tracked::fail_clone_of = 7;
        EXPECT_TRUE(panic::catch_unwind([&] { (void)v.clone(); }).is_err());
        // Copies 1, 3, 5 and 6 onto the end, then panics at 7. Unlike the failed clone above, the
        // finished copies stay, giving 8 + 4 elements.
        EXPECT_TRUE(panic::catch_unwind([&] { v.extend_from_slice(v.as_slice()); }).is_err());
        // The field is static, so leaving 7 here would make later copies of that value panic.
        Tracked::fail_clone_of = 0;
        EXPECT_EQ(v.len(), usize(8 + 4));  // extend_from_slice kept the clones made before 7
        EXPECT_EQ(v[11].value, u64(6));
        EXPECT_EQ(Tracked::live, isize(12));

        // A drain abandoned by a panic still closes its gap.
        EXPECT_TRUE(panic::catch_unwind([&] {
                        // Covers 3 and 5. One is taken, then unwinding destroys d, which must drop
                        // the other and pull the tail down: 12 elements become 10, with 6 at index
                        // 1.
                        auto d = v.drain(1, 3);
                        (void)d.next();
                        quor::panic("while draining");
                    }).is_err());
        EXPECT_EQ(v.len(), usize(10));
        EXPECT_EQ(v[1].value, u64(6));
        EXPECT_EQ(Tracked::live, isize(10));

        // A failed growth changes nothing.
        EXPECT_TRUE(panic::catch_unwind([&] { v.reserve(usize(-1)); }).is_err());
        EXPECT_EQ(v.len(), usize(10));
    }
    EXPECT_EQ(Tracked::live, isize(0));
    EXPECT_EQ(Tracked::double_drops, usize(0));
}

TEST(vec, access_and_comparison) {
    Vec<i32> v = Vec<i32>::from({3, 1, 4, 1, 5});
    EXPECT_EQ(v[2], 4);
    v[2] = 9;
    EXPECT_EQ(*v.get(2), 9);
    EXPECT_TRUE(v.get(5).is_none());
    EXPECT_EQ(*v.first(), 3);
    EXPECT_EQ(*v.last(), 5);
    EXPECT_TRUE(Vec<i32>().last().is_none());
    i32 total = 0;
    for (i32 x : v) total += x;
    EXPECT_EQ(total, 19);
    Slice<const i32> s = v;
    EXPECT_EQ(s.len(), usize(5));
    EXPECT_TRUE(Vec<i32>::from({1, 2}) < Vec<i32>::from({1, 3}));
    // Order is lexicographic, and a sequence that is a prefix of a longer one comes first.
    EXPECT_TRUE(Vec<i32>::from({1, 2}) < Vec<i32>::from({1, 2, 0}));
    EXPECT_TRUE(Vec<i32>::from({1, 2}) == Vec<i32>::from({1, 2}));
    EXPECT_EQ(Vec<u8>::from_elem(7, 3), Slice<const u8>(Vec<u8>::from({7, 7, 7}).as_slice()));

    EXPECT_EQ(render("{:?}"_f, v), "[3, 1, 9, 1, 5]"_s);
    EXPECT_EQ(render("{:?} {:#?}"_f, Vec<i32>(), Vec<u8>::from({1, 2})), "[] [\n    1,\n    2,\n]"_s);
    Vec<i32> leaked_from = Vec<i32>::from({1, 2, 3});
    // Ownership of the buffer leaves leaked_from here and passes to back below. Pointer, length
    // and capacity have to go back together and unchanged.
    auto parts = static_cast<Vec<i32>&&>(leaked_from).into_raw_parts();
    Vec<i32> back = Vec<i32>::from_raw_parts(parts.ptr, parts.len, parts.capacity);
    EXPECT_EQ(back, Slice<const i32>(Vec<i32>::from({1, 2, 3}).as_slice()));
}

TEST(vec, index_operations_panic_with_the_callers_location) {
    Vec<i32> v = Vec<i32>::from({1, 2, 3});
    // __LINE__ must stay on the same line as v[5], because the panic message is expected to name
    // that line. The child process lets the test read the whole stderr text.
    auto child = run_in_child([&] { (void)v[5]; }); const u32 line = __LINE__;
    EXPECT_TRUE(contains(child.stderr_text, "'index out of bounds: the len is 3 but the index is 5', "_s));
    EXPECT_TRUE(contains(child.stderr_text, render("vec_test.cpp:{}:"_f, line)));
    // Inserting at the length itself is allowed, so 4 is the first bad index for 3 elements; for
    // remove it is already 3.
    EXPECT_PANIC(v.insert(4, 0), "insertion index (is 4) should be <= len (is 3)");
    EXPECT_PANIC((void)v.remove(3), "removal index (is 3) should be < len (is 3)");
    EXPECT_PANIC((void)v.swap_remove(7), "swap_remove index (is 7) should be < len (is 3)");
    EXPECT_PANIC((void)v.split_off(4), "`at` split index (is 4) should be <= len (is 3)");
    EXPECT_PANIC((void)v.drain(2, 1), "slice index starts at 2 but ends at 1");
    EXPECT_PANIC((void)v.drain(0, 4), "range end index 4 out of range for slice of length 3");
}

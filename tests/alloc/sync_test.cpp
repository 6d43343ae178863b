// Arc and Weak: counts, the value dropped exactly once, uniqueness, and
// clones racing across threads.
#include "harness.hpp"

#include <quor/alloc/string.hpp>
#include <quor/alloc/sync.hpp>
#include <quor/std/thread.hpp>

using namespace quor;
using namespace quor::test;

namespace {
// A plain int is enough even for the threaded test: just one counted destruction happens there,
// and the count is read after every join. Tests that build a Noisy reset it first.
int g_drops = 0;
// Moving out sets the source to -1, so the temporary handed to new_ is not counted and g_drops
// sees the stored value alone. A Noisy built with -1 would never be counted.
struct Noisy {
    int v;
    explicit Noisy(int x) : v(x) {}
    Noisy(Noisy&& o) noexcept : v(o.v) { o.v = -1; }
    ~Noisy() {
        if (v != -1) ++g_drops;
    }
};
}  // namespace

TEST(arc, counts_and_single_drop) {
    g_drops = 0;
    {
        Arc<Noisy> a = Arc<Noisy>::new_(Noisy(5));
        EXPECT_EQ(Arc<Noisy>::strong_count(a), usize(1));
        Arc<Noisy> b = a.clone();
        EXPECT_EQ(Arc<Noisy>::strong_count(a), usize(2));
        EXPECT_TRUE(Arc<Noisy>::ptr_eq(a, b));
        EXPECT_EQ(b->v, 5);
        { Arc<Noisy> moved = static_cast<Arc<Noisy>&&>(b); }
        // moved took over b's reference and gave it up at the end of its block: 2 goes back to 1
        // with the value still alive.
        EXPECT_EQ(Arc<Noisy>::strong_count(a), usize(1));
        EXPECT_EQ(g_drops, 0);
    }
    EXPECT_EQ(g_drops, 1);
}

TEST(arc, weak_references) {
    g_drops = 0;
    Arc<Noisy> a = Arc<Noisy>::new_(Noisy(1));
    Weak<Noisy> w = Arc<Noisy>::downgrade(a);
    Weak<Noisy> w2 = w.clone();
    EXPECT_EQ(Arc<Noisy>::weak_count(a), usize(2));
    {
        auto up = w.upgrade();
        ASSERT_TRUE(up.is_some());
        EXPECT_EQ((*up)->v, 1);
        // a and up hold one reference each. up must end with this block, or the release of a below
        // would not be the last one.
        EXPECT_EQ(w.strong_count(), usize(2));
    }
    { Arc<Noisy> gone = static_cast<Arc<Noisy>&&>(a); }
    // The value went with the last Arc; the Weaks keep only the block.
    EXPECT_EQ(g_drops, 1);
    EXPECT_TRUE(w.upgrade().is_none());
    EXPECT_TRUE(w2.upgrade().is_none());
    EXPECT_EQ(w.strong_count(), usize(0));
}

TEST(arc, unique_access) {
    Arc<String> a = Arc<String>::new_(String::from("x"));
    ASSERT_TRUE(Arc<String>::get_mut(a).is_some());
    Arc<String>::get_mut(a)->push_str("y");
    EXPECT_EQ(a->as_str(), "xy"_s);
    {
        Arc<String> b = a.clone();
        EXPECT_TRUE(Arc<String>::get_mut(a).is_none());
        // The Err in r holds the returned Arc until the block closes. Both then go, which makes a
        // the sole owner again for the try_unwrap further down.
        auto r = Arc<String>::try_unwrap(static_cast<Arc<String>&&>(b));
        EXPECT_TRUE(r.is_err());  // shared: handed back
    }
    {
        Weak<String> w = Arc<String>::downgrade(a);
        EXPECT_TRUE(Arc<String>::get_mut(a).is_none());  // a Weak could upgrade
    }
    auto r = Arc<String>::try_unwrap(static_cast<Arc<String>&&>(a));
    ASSERT_TRUE(r.is_ok());
    EXPECT_EQ(r.value().as_str(), "xy"_s);
    // Raw round trip.
    const String* raw = Arc<String>::into_raw(Arc<String>::new_(String::from("r")));
    // Takes back the reference that into_raw gave up, so each raw pointer may be turned back once.
    Arc<String> back = Arc<String>::from_raw(raw);
    EXPECT_EQ(back->as_str(), "r"_s);
    EXPECT_EQ(render("{} {:?}"_f, back, back), "r \"r\""_s);
}

TEST(arc, clones_race_across_threads) {
    g_drops = 0;
    Arc<Noisy> shared = Arc<Noisy>::new_(Noisy(9));
    Weak<Noisy> watch = Arc<Noisy>::downgrade(shared);
    const int rounds = under_valgrind() ? 200 : 20000;
    Vec<quor::std::thread::JoinHandle<int>> hs;
    for (int t = 0; t < 4; ++t) {
        // The captures are cloned on this thread before the new one starts. Each worker therefore
        // owns a strong reference for its whole run, and upgrade must succeed even after shared is
        // released below.
        hs.push(quor::std::thread::spawn([a = shared.clone(), w = watch.clone(), rounds] {
            int seen = 0;
            for (int i = 0; i < rounds; ++i) {
                Arc<Noisy> c = a.clone();
                auto u = w.upgrade();
                seen += c->v == 9 && u.is_some();
            }
            return seen;
        }));
    }
    { Arc<Noisy> gone = static_cast<Arc<Noisy>&&>(shared); }
    int total = 0;
    for (auto& h : hs) total += static_cast<quor::std::thread::JoinHandle<int>&&>(h).join().unwrap();
    EXPECT_EQ(total, 4 * rounds);
    EXPECT_EQ(g_drops, 1);
    EXPECT_TRUE(watch.upgrade().is_none());
}

// The C++ standard library's containers and algorithms in a Quor program:
// each supported header in use, its out-of-line parts (tree steps, bucket
// policy) under load, its exceptions as panics, and a panic unwinding
// through a container's catch-and-rethrow blocks.
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <quor/std/panic.hpp>

#include "harness.hpp"
#include "sync/threads.hpp"

using namespace quor::literals;
using quor::u64;
using quor::usize;

namespace {

// A small deterministic generator for the randomised cases.
struct Lcg {
    // Unsigned arithmetic wraps modulo 2^64, which serves as the generator's modulus. The same
    // seed gives the same sequence on each run, so a failure can be repeated.
    u64 state;
    u64 next() {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // Multiplier and increment are both odd, so the lowest bit of the state simply alternates.
        // The shift drops the 33 weakest bits, because callers reduce the result with small moduli
        // such as % 512.
        return state >> 33;
    }
};

}  // namespace

TEST(cxx_headers, every_header_in_use) {
    std::vector<int> v{5, 3, 9, 1};
    std::sort(v.begin(), v.end());
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // argument.
    EXPECT_TRUE((v == std::vector<int>{1, 3, 5, 9}));
    std::array<int, 3> a{1, 2, 3};
    EXPECT_EQ(std::accumulate(a.begin(), a.end(), 0), 6);
    std::string s = "a string long enough to leave the small buffer";
    s += "!";
    // The view points into s, so s must not be changed while sv is in use.
    std::string_view sv = s;
    EXPECT_EQ(sv.substr(2, 6).size(), usize(6));
    EXPECT_TRUE(sv.ends_with("buffer!"));
    std::span<const int> sp(v);
    EXPECT_EQ(sp[3], 9);
    std::optional<std::string> o = std::string("set");
    EXPECT_TRUE(o.has_value() && *o == "set");
    std::variant<int, std::string> var = std::string("text");
    EXPECT_TRUE(std::holds_alternative<std::string>(var));
    std::function<int(int)> twice = [](int x) { return 2 * x; };
    EXPECT_EQ(twice(21), 42);
    // The arguments are forwarded in parentheses, so this makes three elements of value 7 and not
    // the list {3, 7}. Index 2 therefore exists.
    auto u = std::make_unique<std::vector<int>>(3, 7);
    EXPECT_EQ(u->at(2), 7);
    std::map<std::string, int> m{{"b", 2}, {"a", 1}};
    EXPECT_EQ(m.begin()->first, std::string("a"));
    std::set<int> st{3, 1, 2};
    EXPECT_EQ(*st.rbegin(), 3);
    std::unordered_map<std::string, int> um{{"x", 1}};
    um["y"] = 2;
    EXPECT_EQ(um.at("y"), 2);
}

// Insertions and erasures in random order, checked against a sorted vector
// and the red-black rules: every step of the tree's own code runs.
TEST(cxx_headers, ordered_containers_keep_order_and_balance) {
    Lcg rng{42};
    std::set<u64> set;
    std::vector<u64> model;
    for (int round = 0; round < 4000; ++round) {
        // Only 512 different keys over 4000 rounds, so many insertions meet a key already present
        // and many erasures meet one that is absent.
        u64 key = rng.next() % 512;
        bool erase = rng.next() % 3 == 0;
        // One search serves both purposes: it tells whether the key is present, and it is the
        // place where an insertion keeps the model sorted.
        auto at = std::lower_bound(model.begin(), model.end(), key);
        bool present = at != model.end() && *at == key;
        if (erase) {
            EXPECT_EQ(set.erase(key), usize(present));
            if (present) model.erase(at);
        } else {
            EXPECT_EQ(set.insert(key).second, !present);
            if (!present) model.insert(at, key);
        }
    }
    // This must stop the test on a mismatch: std::equal below walks the whole set and would read
    // past the end of a shorter model.
    ASSERT_EQ(set.size(), model.size());
    EXPECT_TRUE(std::equal(set.begin(), set.end(), model.begin()));
    // Walking backwards uses the tree's decrement step, which the forward comparison does not
    // touch.
    EXPECT_TRUE(std::equal(set.rbegin(), set.rend(), model.rbegin()));
    // The same black count on every path from the root (the header's check).
    std::map<int, int> m;
    // 7919 shares no factor with 1000, so the keys are 0 to 999, once each, in scattered order: 0,
    // 919, 838 and so on. Erasing the even ones leaves 500 odd keys from 1 to 999.
    for (int i = 0; i < 1000; ++i) m[(i * 7919) % 1000] = i;
    for (int i = 0; i < 1000; i += 2) m.erase(i);
    EXPECT_EQ(m.size(), usize(500));
    EXPECT_EQ(m.begin()->first, 1);
    EXPECT_EQ(std::prev(m.end())->first, 999);
    // The climb starts at the leftmost node and needs a non-empty map. In an empty one begin() is
    // the header itself, whose parent is null.
    const std::_Rb_tree_node_base* root = m.begin()._M_node;
    while (root->_M_parent->_M_parent != root) root = root->_M_parent;  // up to the root, whose parent is the header
    // Zero means that no path has been measured yet. It cannot be a real result, since the count
    // includes the root, which is black.
    unsigned int black = 0;
    bool same = true;
    for (auto it = m.begin(); it != m.end(); ++it) {
        const std::_Rb_tree_node_base* n = it._M_node;
        // A node that lacks a child is where a path from the root ends, so comparing the counts at
        // these nodes covers all paths.
        if (n->_M_left == nullptr || n->_M_right == nullptr) {
            unsigned int b = std::_Rb_tree_black_count(n, root);
            if (black == 0) black = b;
            same = same && b == black;
        }
        // The other balance rule: a red node has no red child.
        if (n->_M_color == std::_S_red) {
            same = same && (n->_M_left == nullptr || n->_M_left->_M_color == std::_S_black);
            same = same && (n->_M_right == nullptr || n->_M_right->_M_color == std::_S_black);
        }
    }
    EXPECT_TRUE(same);
    m.clear();
    EXPECT_TRUE(m.begin() == m.end());
}

TEST(cxx_headers, hash_tables_grow_to_prime_bucket_counts) {
    std::unordered_map<u64, u64> um;
    // Nothing is reserved here, so the table has to rehash repeatedly as it fills. The lookups
    // below check that entries survive the moves.
    for (u64 i = 0; i < 20000; ++i) um[i * 31] = i;
    EXPECT_EQ(um.size(), usize(20000));
    EXPECT_TRUE(um.load_factor() <= um.max_load_factor());
    for (u64 i = 0; i < 20000; i += 3) EXPECT_EQ(um.at(i * 31), i);
    um.reserve(100000);
    usize n = um.bucket_count();
    EXPECT_TRUE(n >= 100000);
    // Trial division: even counts are ruled out first, then odd divisors are tried up to the
    // square root of n.
    bool prime = n % 2 == 1;
    for (usize d = 3; d * d <= n && prime; d += 2) prime = n % d != 0;
    EXPECT_TRUE(prime);
}

TEST(cxx_headers, shared_pointers_count_across_threads) {
    auto p = std::make_shared<int>(7);
    std::weak_ptr<int> w = p;
    {
        // The closure holds p by reference, so both threads copy the same pointer object and raise
        // and lower one shared count. A lost update would show in use_count() below.
        auto copy_many = [&] {
            for (int i = 0; i < 20000; ++i) {
                std::shared_ptr<int> q = p;
                (void)*q;
            }
        };
        quor::test::Thread a(copy_many), b(copy_many);
    }
    EXPECT_EQ(p.use_count(), 1L);
    // The pointer from lock() is a temporary that dies with this statement. Were it kept, reset()
    // would not drop the last owner and w would not expire.
    EXPECT_EQ(*w.lock(), 7);
    p.reset();
    EXPECT_TRUE(w.expired());
}

TEST(cxx_headers, exceptions_are_panics_with_the_message) {
    struct Case {
        void (*body)();
        quor::Str message;
    };
    const Case cases[] = {
        {[] { (void)std::vector<int>(3).at(5); },
         "panicked at 'std::out_of_range: vector::_M_range_check: __n (which is 5) >= this->size() (which is 3)'"},
        {[] {
             std::vector<int> v;
             // One element above the limit is refused by the length check, before memory is
             // requested.
             v.reserve(v.max_size() + 1);
         },
         "panicked at 'std::length_error: vector::reserve'"},
        {[] { (void)std::optional<int>().value(); }, "panicked at 'std::bad_optional_access: bad optional access'"},
        {[] {
             std::variant<int, std::string> v = 1;
             (void)std::get<std::string>(v);
         },
         "panicked at 'std::bad_variant_access: std::get: wrong index for variant'"},
        {[] { std::function<void()>()(); }, "panicked at 'std::bad_function_call: bad_function_call'"},
        {[] { (void)std::map<int, int>().at(1); }, "panicked at 'std::out_of_range: map::at'"},
    };
    for (const Case& c : cases) EXPECT_PANIC(c.body(), c.message);
    // The panic is an ordinary one: catch_unwind catches it.
    auto r = quor::std::panic::catch_unwind([] { (void)std::string("abc").substr(9); });
    EXPECT_TRUE(r.is_err());
}

namespace {
// Number of Fragile objects whose constructor finished and whose destructor has not yet run.
int live = 0;
struct Fragile {
    int n;
    explicit Fragile(int v) : n(v) { ++live; }
    Fragile(const Fragile& o) : n(o.n) {
        // The panic comes before the count is raised. An object whose constructor does not finish
        // gets no destructor call, so counting first would leave live one too high.
        if (n == 3) quor::panic("copy of 3");
        ++live;
    }
    ~Fragile() { --live; }
};
}  // namespace

// A panic in an element's copy unwinds through the vector's clean-up
// blocks: the elements copied so far are destroyed, the panic goes on.
TEST(cxx_headers, a_panic_unwinds_through_container_clean_up) {
    {
        std::vector<Fragile> source;
        // Without this, growing from four elements at i = 4 would copy element 3, as Fragile has
        // no move constructor, and the panic would hit the set-up.
        source.reserve(5);
        for (int i = 0; i < 5; ++i) source.emplace_back(i);
        EXPECT_EQ(live, 5);
        // The copies of 0, 1 and 2 raise live to 8, then the copy of 3 panics. Clean-up must bring
        // live back to 5.
        auto r = quor::std::panic::catch_unwind([&] { std::vector<Fragile> copy(source); });
        EXPECT_TRUE(r.is_err());
        EXPECT_EQ(live, 5);
        // The range stops before element 3, so this copy succeeds and is destroyed inside the
        // closure.
        r = quor::std::panic::catch_unwind([&] { std::vector<Fragile> copy(source.begin(), source.begin() + 3); });
        EXPECT_TRUE(r.is_ok());
        // And again, after the first panic was caught.
        r = quor::std::panic::catch_unwind([&] { std::vector<Fragile> copy(source); });
        EXPECT_TRUE(r.is_err());
    }
    EXPECT_EQ(live, 0);
}

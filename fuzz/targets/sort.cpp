// The stable sorts against std::stable_sort on (key, index) pairs, the
// unstable ones against std::sort on the keys, over inputs with few or many
// distinct keys; and a comparator that is not a total order must leave a
// permutation of the input behind, never crash.
#include <algorithm>
#include <vector>
#include <quor/alloc/vec.hpp>
#include <quor/core/slice.hpp>

#include "fuzz.hpp"

using namespace quor;

namespace {

struct Item {
    u32 key;
    u32 index;
    bool operator==(const Item&) const = default;
};

// A larger element, so that the sorts' paths for big types are taken.
struct Wide {
    u64 key;
    u64 pad[3];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    uint8_t mode = in.u8();
    // Key width: from 1 bit (many equal keys) up to 16 bits.
    u32 mask = (u32(1) << (1 + mode % 16)) - 1;
    ::std::vector<Item> ref;
    while (in.remaining() >= 2) {
        u32 k = in.take<u16>() & mask;
        ref.push_back({k, u32(ref.size())});
    }
    Vec<Item> v = Vec<Item>::from(Slice<const Item>(ref.data(), ref.size()));
    Vec<Item> u = Vec<Item>::from(Slice<const Item>(ref.data(), ref.size()));
    Vec<Wide> w;
    for (const Item& it : ref) w.push(Wide{it.key, {it.index, 0, 0}});

    switch (mode >> 6) {
        case 0: v.as_mut_slice().sort_by([](const Item& a, const Item& b) { return a.key <=> b.key; }); break;
        case 1: v.as_mut_slice().sort_by_key([](const Item& a) { return a.key; }); break;
        default: {
            // A comparator that lies: the result is unspecified, but must
            // be a permutation of the input.
            u32 seed = mode;
            v.as_mut_slice().sort_by([&seed](const Item& a, const Item& b) {
                seed = seed * 1103515245 + 12345;
                return (seed >> 16) % 3 == 0 ? ::std::strong_ordering::less : a.key <=> b.key;
            });
            ::std::vector<u32> seen(ref.size());
            for (const Item& it : v.as_slice()) ++seen[it.index];
            for (u32 c : seen) FUZZ_CHECK(c == 1, "a lying comparator lost or duplicated an element");
            return 0;
        }
    }
    ::std::stable_sort(ref.begin(), ref.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
    for (size_t i = 0; i < ref.size(); ++i)
        FUZZ_CHECK(v[i] == ref[i], "stable sort: element %zu is (%u, %u), std::stable_sort has (%u, %u)", i, v[i].key,
                   v[i].index, ref[i].key, ref[i].index);

    u.as_mut_slice().sort_unstable_by([](const Item& a, const Item& b) { return a.key <=> b.key; });
    for (size_t i = 0; i < ref.size(); ++i) FUZZ_CHECK(u[i].key == ref[i].key, "unstable sort: key %zu", i);
    ::std::vector<u32> seen(ref.size());
    for (const Item& it : u.as_slice()) ++seen[it.index];
    for (u32 c : seen) FUZZ_CHECK(c == 1, "unstable sort lost or duplicated an element");

    w.as_mut_slice().sort_by_key([](const Wide& a) { return a.key; });
    for (size_t i = 0; i < ref.size(); ++i)
        FUZZ_CHECK(w[i].key == ref[i].key && w[i].pad[0] == ref[i].index, "stable sort of wide elements: %zu", i);
    return 0;
}

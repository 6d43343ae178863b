// BTreeMap operation sequences against std::map: each input byte picks an
// operation on small keys (so that removals hit), checked as it goes, with
// the whole contents compared in both directions at the end.
#include <map>
#include <quor/alloc/collections/btree/map.hpp>

#include "fuzz.hpp"

using namespace quor;
using quor::alloc::collections::btree::map::BTreeMap;

namespace {

// Both containers are walked in step. Each check tests the iterator against the end before reading
// through it, so a map that yields too many entries fails there instead of reading past the end of
// std::map; the check after each loop catches one that yields too few.
void compare(const BTreeMap<u16, u32>& m, const ::std::map<u16, u32>& ref) {
    FUZZ_CHECK(m.len() == ref.size(), "len %zu, std::map has %zu", m.len(), ref.size());
    auto it = ref.begin();
    for (auto kv : m) {
        FUZZ_CHECK(it != ref.end() && kv.key == it->first && kv.value == it->second, "forward walk differs");
        ++it;
    }
    FUZZ_CHECK(it == ref.end(), "forward walk too short");
    auto rit = ref.rbegin();
    // Keys are enough here, as the forward walk has already matched each key to its value.
    for (auto kv : m.iter().rev()) {
        FUZZ_CHECK(rit != ref.rend() && kv.key == rit->first, "backward walk differs");
        ++rit;
    }
    FUZZ_CHECK(rit == ref.rend(), "backward walk too short");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    BTreeMap<u16, u32> m;
    ::std::map<u16, u32> ref;
    u32 serial = 0;
    while (!in.empty()) {
        // The top bit picks the key's range and the remainder by 9 the operation: 0x0a is an
        // insert (10 % 9 = 1), and a following byte of 200 gives key 8 (200 % 64). Key bytes
        // missing at the end of the input read as zero, so the last operation still runs.
        uint8_t op = in.u8();
        // Keys from a narrow or a wide range, so that both dense trees and
        // deep ones arise.
        u16 key = op & 0x80 ? in.take<u16>() : u16(in.u8() % 64);
        switch (op % 9) {
            case 0:
            case 1: {
                ++serial;
                // insert hands back the previous value if there was one, while the second member
                // of insert_or_assign's result is true for a new key, hence the negation.
                auto old = m.insert(key, serial);
                auto r = ref.insert_or_assign(key, serial);
                FUZZ_CHECK(old.is_some() == !r.second, "insert: previous value presence");
                break;
            }
            case 2: {
                auto got = m.remove(key);
                auto found = ref.find(key);
                FUZZ_CHECK(got.is_some() == (found != ref.end()), "remove: presence of %u", key);
                if (found != ref.end()) {
                    FUZZ_CHECK(*got == found->second, "remove: value");
                    ref.erase(found);
                }
                break;
            }
            case 3: {
                auto got = m.get(key);
                auto found = ref.find(key);
                FUZZ_CHECK(got.is_some() == (found != ref.end()), "get: presence of %u", key);
                if (got.is_some()) FUZZ_CHECK(*got == found->second, "get: value");
                break;
            }
            case 4: {
                auto got = m.pop_first();
                FUZZ_CHECK(got.is_some() == !ref.empty(), "pop_first on %s map", ref.empty() ? "an empty" : "a full");
                if (got.is_some()) {
                    FUZZ_CHECK(got->key == ref.begin()->first, "pop_first: key");
                    ref.erase(ref.begin());
                }
                break;
            }
            case 5: {
                auto got = m.pop_last();
                FUZZ_CHECK(got.is_some() == !ref.empty(), "pop_last");
                if (got.is_some()) {
                    FUZZ_CHECK(got->key == ref.rbegin()->first, "pop_last: key");
                    ref.erase(::std::prev(ref.end()));
                }
                break;
            }
            case 6: {
                // The keys in [key, key + span).
                u16 hi = u16(key + in.u8() % 32);
                // The sum wraps at 16 bits: key 65530 plus 10 gives 4, an inverted range that is
                // skipped. A span of zero is kept and must yield nothing.
                if (hi < key) break;
                size_t n = 0;
                auto it = ref.lower_bound(key);
                for (auto kv : m.range(key, hi)) {
                    FUZZ_CHECK(it != ref.end() && it->first < hi && kv.key == it->first, "range walk differs");
                    ++it, ++n;
                }
                FUZZ_CHECK(it == ref.end() || it->first >= hi, "range walk too short");
                (void)n;
                break;
            }
            case 7: {
                u8 modulus = u8(2 + in.u8() % 4);
                // retain takes the condition for keeping and erase_if the one for dropping, so the
                // two tests are opposites: modulus 3 keeps 1, 2 and 4 and drops 0 and 3.
                m.retain([&](const u16& k, u32&) { return k % modulus != 0; });
                ::std::erase_if(ref, [&](const auto& kv) { return kv.first % modulus == 0; });
                break;
            }
            default: {
                ++serial;
                // The increment applies to new and existing entries alike: with serial 7 a new key
                // ends at 8, while a key holding 5 ends at 6.
                m.entry(key).or_insert(serial) += 1;
                auto [it, fresh] = ref.try_emplace(key, serial);
                it->second += 1;
                (void)fresh;
                break;
            }
        }
    }
    compare(m, ref);
    BTreeMap<u16, u32> copy = m.clone();
    // The copy is also compared with std::map below, so the result does not rest on BTreeMap's own
    // operator== alone.
    FUZZ_CHECK(copy == m, "a clone is not equal to its original");
    compare(copy, ref);
    return 0;
}

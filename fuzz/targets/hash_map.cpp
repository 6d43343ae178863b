// HashMap operation sequences against std::map, under a good hash, one that
// keeps only the low bits (every key shares its tag byte) and a constant
// one (every key collides), so that probing, tombstones, growth and
// rehashing in place are all reached. Checked as it goes, then in full.
#include <map>
#include <quor/std/collections/hash_map.hpp>

#include "fuzz.hpp"

using namespace quor;
using quor::std::collections::hash::map::HashMap;

namespace {

// Plays a byte-coded list of operations on a HashMap and a std::map in step. The first input byte
// picks one of three hash modes, which WeakState hands to each hasher it builds, so that equal
// keys hash alike for the whole run. Each later round reads an opcode and a key, applies the
// operation to both maps and checks what it returns or leaves. When the input runs out, compare
// checks the two maps entry by entry.
struct WeakHasher : core::hash::sip::WriteIntegers<WeakHasher> {
    u64 acc = 0;
    u8 mode = 0;
    void write(Bytes b) {
        for (u8 c : b) acc = acc * 31 + c;
    }
    u64 finish() const {
        // Mode 0 multiplies by an odd constant, which maps different acc values to different
        // hashes; mode 1 leaves at most 256 hashes, and the last a single one.
        switch (mode) {
            case 0: return acc * 0x9E3779B97F4A7C15ull;
            case 1: return acc & 0xFF;
            default: return 42;
        }
    }
};

struct WeakState {
    u8 mode;
    WeakHasher build_hasher() const {
        WeakHasher h;
        h.mode = mode;
        return h;
    }
};

using Map = HashMap<u16, u32, WeakState>;

void compare(const Map& m, const ::std::map<u16, u32>& ref) {
    FUZZ_CHECK(m.len() == ref.size(), "len %zu, std::map has %zu", m.len(), ref.size());
    size_t seen = 0;
    for (auto kv : m) {
        auto it = ref.find(kv.key);
        FUZZ_CHECK(it != ref.end() && it->second == kv.value, "walk: key %u not in std::map or other value", kv.key);
        ++seen;
    }
    FUZZ_CHECK(seen == ref.size(), "walk saw %zu of %zu entries", seen, ref.size());
    // The walk never looks a key up in m, so an entry that iteration shows but get cannot reach
    // would pass without this loop.
    for (const auto& [k, v] : ref) {
        auto got = m.get(k);
        FUZZ_CHECK(got.is_some() && *got == v, "key %u lost", k);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    Map m = Map::with_hasher(WeakState{u8(in.u8() % 3)});
    ::std::map<u16, u32> ref;
    // Rises before each insert, so two inserts of one key store different values and a stale one
    // shows.
    u32 serial = 0;
    while (!in.empty()) {
        uint8_t op = in.u8();
        // The top bit of op widens the key, and the whole byte still picks the operation: 0x83 is
        // 131, so an insert with a 16-bit key. The other keys stay below 64, so that operations
        // often meet the same entry.
        u16 key = op & 0x80 ? in.take<u16>() : u16(in.u8() % 64);
        switch (op % 10) {
            case 0:
            case 1:
            case 2: {
                ++serial;
                auto old = m.insert(key, serial);
                auto r = ref.insert_or_assign(key, serial);
                // r.second is true for a new key, so an old value is due exactly when it is false.
                FUZZ_CHECK(old.is_some() == !r.second, "insert: previous value presence of %u", key);
                break;
            }
            case 3:
            case 4: {
                auto got = m.remove(key);
                auto found = ref.find(key);
                FUZZ_CHECK(got.is_some() == (found != ref.end()), "remove: presence of %u", key);
                if (found != ref.end()) {
                    FUZZ_CHECK(*got == found->second, "remove: value");
                    ref.erase(found);
                }
                break;
            }
            case 5: {
                auto got = m.get(key);
                auto found = ref.find(key);
                FUZZ_CHECK(got.is_some() == (found != ref.end()), "get: presence of %u", key);
                if (got.is_some()) FUZZ_CHECK(*got == found->second, "get: value");
                break;
            }
            case 6: {
                u8 modulus = u8(2 + in.u8() % 4);
                // retain keeps what its predicate accepts and erase_if drops it, hence the
                // opposite tests. Key 0 goes under every modulus from 2 to 5.
                m.retain([&](const u16& k, u32&) { return k % modulus != 0; });
                ::std::erase_if(ref, [&](const auto& kv) { return kv.first % modulus == 0; });
                break;
            }
            case 7: {
                if (key % 4 == 0) m.shrink_to_fit();
                else m.reserve(key % 200);
                FUZZ_CHECK(m.capacity() >= m.len(), "capacity %zu below len %zu", m.capacity(), m.len());
                break;
            }
            case 8: {
                if (key % 16 == 0) {
                    m.clear();
                    ref.clear();
                }
                break;
            }
            default: {
                ++serial;
                // The increment applies to new and present keys alike: with serial 7 a new key
                // ends at 8, while a stored 3 becomes 4.
                m.entry(key).or_insert(serial) += 1;
                auto [it, fresh] = ref.try_emplace(key, serial);
                it->second += 1;
                (void)fresh;
                break;
            }
        }
    }
    compare(m, ref);
    return 0;
}

// The tree map (and so the red-black tree under it) against std::map: puts,
// gets, writes through get, removes, full in-order walks, copies and clears,
// in an arena small enough to run out. A put refused for want of memory must
// leave the map as it was; at the end both maps are destructed and the arena
// must be empty.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "kelvor/kvr_heap2.h"
#include "kelvor/kvr_tree_map.h"

namespace {

[[noreturn]] void fail(const char *what, uint64_t detail) {
    std::fprintf(stderr, "tree_map_fuzz: %s (%llu)\n", what, static_cast<unsigned long long>(detail));
    std::abort();
}

void expect(bool ok, const char *what, uint64_t detail = 0) {
    if (!ok) fail(what, detail);
}

struct Value {
    uint32_t a, b, c;
    bool operator==(const Value &o) const { return a == o.a && b == o.b && c == o.c; }
};

alignas(16) uint8_t gArena[1 << 17];

// The map's default order is the wrapping difference of the keys, a true
// order only while no difference wraps: keys stay within +-2^29.
int32_t pickKey(FuzzedDataProvider &in) { return in.ConsumeIntegralInRange<int32_t>(-(1 << 29), 1 << 29) / 64; }

void compare(kvr_TreeMap *map, const std::map<int32_t, Value> &model) {
    expect(map->tree.count == model.size(), "count", map->tree.count);
    kvr_TreeMapIterator it;
    expect(kvr_TreeMap_iterator(map, &it) == KVR_OK, "iterator");
    for (const auto &[key, value] : model) {
        expect(kvr_TreeMapIterator_hasNext(&it) == 1, "walk ended early");
        void *k, *v;
        expect(kvr_TreeMapIterator_next(&it, &k, &v) == KVR_OK, "next");
        int32_t storedKey;
        Value storedValue;
        std::memcpy(&storedKey, k, sizeof storedKey);
        std::memcpy(&storedValue, v, sizeof storedValue);
        expect(storedKey == key, "walk out of order", static_cast<uint32_t>(key));
        expect(storedValue == value, "stored value", static_cast<uint32_t>(key));
    }
    expect(kvr_TreeMapIterator_hasNext(&it) == 0, "walk too long");
    void *k = &it, *v = &it;
    expect(kvr_TreeMapIterator_next(&it, &k, &v) == KVR_ERROR_STATE && k == nullptr && v == nullptr, "past the end");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    kvr_Env env;
    const uint32_t arena = in.ConsumeIntegralInRange<uint32_t>(256, sizeof gArena);
    expect(kvr_construct_Env(&env, gArena, arena) == KVR_OK, "construct env");
    kvr_TreeMap map, other;
    expect(kvr_construct_TreeMap(&map, &env, sizeof(int32_t), sizeof(Value)) == KVR_OK, "construct");
    expect(kvr_construct_TreeMap(&other, &env, sizeof(int32_t), sizeof(Value)) == KVR_OK, "construct");
    std::map<int32_t, Value> model;

    while (in.remaining_bytes() > 0) {
        const int32_t key = pickKey(in);
        switch (in.ConsumeIntegralInRange<uint8_t>(0, 9)) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const Value value{in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint32_t>(), 0x5A5A5A5Au};
            const kvr_Result r = kvr_TreeMap_put(&map, &key, &value);
            if (r == KVR_OK) {
                model[key] = value;
            } else {
                expect(r == KVR_ERROR_MALLOC, "put", r);
                expect(model.count(key) == 0 || map.putEntry == nullptr, "replacing a value needs no memory");
            }
            break;
        }
        case 4:
        case 5: {
            void *v = kvr_TreeMap_get(&map, &key);
            const auto found = model.find(key);
            if (found == model.end()) {
                expect(v == nullptr, "get of an absent key", static_cast<uint32_t>(key));
                break;
            }
            if (v == nullptr && map.lookupEntry == nullptr) break; // no memory for the scratch entry
            expect(v != nullptr, "get of a present key", static_cast<uint32_t>(key));
            Value stored;
            std::memcpy(&stored, v, sizeof stored);
            expect(stored == found->second, "get value", static_cast<uint32_t>(key));
            // The pointer leads into the stored entry.
            found->second.c = in.ConsumeIntegral<uint32_t>();
            std::memcpy(v, &found->second, sizeof found->second);
            break;
        }
        case 6:
        case 7: {
            const kvr_Result r = kvr_TreeMap_remove(&map, &key);
            if (r == KVR_ERROR_MALLOC && map.lookupEntry == nullptr) break;
            expect(r == (model.erase(key) ? KVR_OK : KVR_ERROR_PARAM), "remove", r);
            break;
        }
        case 8:
            compare(&map, model);
            break;
        default:
            if (in.ConsumeBool()) {
                const kvr_Result r = kvr_TreeMap_copy(&other, &map);
                if (r == KVR_OK) compare(&other, model);
                expect(kvr_TreeMap_clear(&other) == KVR_OK, "clear the copy");
            } else {
                expect(kvr_TreeMap_clear(&map) == KVR_OK, "clear");
                model.clear();
            }
            break;
        }
    }
    compare(&map, model);
    expect(kvr_destruct_TreeMap(&map) == KVR_OK, "destruct");
    expect(kvr_destruct_TreeMap(&other) == KVR_OK, "destruct the copy");
    expect(kvr_destruct_Env(&env) == KVR_OK, "arena not empty at the end");
    return 0;
}

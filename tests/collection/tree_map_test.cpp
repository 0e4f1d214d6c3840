/*
 * Tests the ordered map and set built on the red-black tree. A map entry is one tree element made
 * of a pointer to its map, the key and the value, so an int32_t/int64_t entry takes 8 + 4 + 8
 * bytes. The map works with two scratch entries, which are allocated on first use and released
 * when the map is destructed or initialised again. Keys and values have separate callbacks and
 * contexts, and one test counts that inits and destroys balance. The set stores bare elements and
 * is covered by a single test.
 */
#include "kelvor/kvr_tree_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "collection/arena_fixture.h"

namespace {

// Serves the checks that a destructed record is zeroed completely, padding included.
bool allZero(const void *p, size_t n) {
    const auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != 0) return false;
    }
    return true;
}

std::vector<std::pair<int32_t, int64_t>> entries(kvr_TreeMap *map) {
    std::vector<std::pair<int32_t, int64_t>> out;
    kvr_TreeMapIterator it;
    kvr_TreeMap_iterator(map, &it);
    void *k, *v;
    while (kvr_TreeMapIterator_hasNext(&it)) {
        // next() hands out pointers into the stored entry. The key at offset 8 is aligned for
        // int32_t and is read directly.
        EXPECT_EQ(kvr_TreeMapIterator_next(&it, &k, &v), KVR_OK);
        int64_t value; // values sit at offset 12 of an entry: not 8-byte aligned
        std::memcpy(&value, v, sizeof value);
        out.emplace_back(*static_cast<int32_t *>(k), value);
    }
    return out;
}

struct IntMap : ::testing::Test {
    TestArena arena;
    kvr_TreeMap map;
    void SetUp() override { kvr_construct_TreeMap(&map, arena.heap(), 4, 8); }
    void TearDown() override {
        kvr_destruct_TreeMap(&map);
        EXPECT_EQ(arena.used(), 0u);
    }
    kvr_Result put(int32_t k, int64_t v) { return kvr_TreeMap_put(&map, &k, &v); }
    void *get(int32_t k) { return kvr_TreeMap_get(&map, &k); }
    static int64_t read(const void *v) {
        int64_t x;
        std::memcpy(&x, v, sizeof x);
        return x;
    }
};

TEST_F(IntMap, IteratesByKeyAndReportsTheEnd) {
    // The tree's context is the address of the map, so a map must not be moved by copying its
    // bytes.
    EXPECT_EQ(map.tree.context, &map);
    EXPECT_EQ(map.tree.elementSize, 8u + 4u + 8u);
    put(3, 30);
    put(1, 10);
    put(2, 20);
    using E = std::vector<std::pair<int32_t, int64_t>>;
    EXPECT_EQ(entries(&map), (E{{1, 10}, {2, 20}, {3, 30}}));
    kvr_TreeMapIterator it;
    kvr_TreeMap_iterator(&map, &it);
    EXPECT_EQ(it.map, &map);
    // Both start non-null, and three successful steps overwrite them, so the null values at the
    // end come from the failing call.
    void *k = &k, *v = &v;
    for (int i = 0; i < 3; ++i) kvr_TreeMapIterator_next(&it, &k, &v);
    EXPECT_EQ(kvr_TreeMapIterator_next(&it, &k, &v), KVR_ERROR_STATE);
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(v, nullptr);
}

TEST_F(IntMap, PutReplacesGetWritesThroughRemoveReportsAbsence) {
    EXPECT_EQ(map.lookupEntry, nullptr);
    EXPECT_EQ(get(5), nullptr); // the first lookup allocates both scratch entries
    EXPECT_NE(map.lookupEntry, nullptr);
    EXPECT_NE(map.putEntry, nullptr);
    put(5, 50);
    put(5, 51);
    EXPECT_EQ(map.tree.count, 1u);
    ASSERT_NE(get(5), nullptr);
    EXPECT_EQ(read(get(5)), 51);
    const int64_t written = 52;
    // get() returns the address of the stored value, so writing there changes the map without a
    // put.
    std::memcpy(get(5), &written, sizeof written);
    EXPECT_EQ(read(get(5)), 52);
    int32_t five = 5, six = 6;
    EXPECT_EQ(kvr_TreeMap_remove(&map, &six), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_TreeMap_remove(&map, &five), KVR_OK);
    EXPECT_EQ(get(5), nullptr);
    EXPECT_EQ(map.tree.count, 0u);
}

TEST_F(IntMap, RepeatedInitReleasesTheOldScratchEntries) {
    ASSERT_EQ(kvr_TreeMap_init(&map), KVR_OK);
    const uint32_t once = arena.used();
    // A second init that kept the old pair of entries would raise arena.used() above `once`.
    ASSERT_EQ(kvr_TreeMap_init(&map), KVR_OK);
    EXPECT_EQ(arena.used(), once);
}

TEST_F(IntMap, DestructZeroesTheRecord) {
    put(1, 1);
    EXPECT_EQ(kvr_destruct_TreeMap(&map), KVR_OK);
    EXPECT_TRUE(allZero(&map, sizeof map));
    EXPECT_EQ(arena.used(), 0u);
    // The zeroed record no longer knows its heap; teardown needs a constructed map.
    kvr_construct_TreeMap(&map, arena.heap(), 4, 8);
}

TEST_F(IntMap, AllocationFailures) {
    // No scratch entries can be had.
    arena.exhaust();
    // get() answers nullptr for a failed allocation as it does for an absent key, while put and
    // remove report KVR_ERROR_MALLOC.
    EXPECT_EQ(get(1), nullptr);
    EXPECT_EQ(put(1, 1), KVR_ERROR_MALLOC);
    int32_t one = 1;
    EXPECT_EQ(kvr_TreeMap_remove(&map, &one), KVR_ERROR_MALLOC);
    arena.release();
    // Scratch entries present, but no node.
    put(1, 10);
    arena.exhaust();
    EXPECT_EQ(put(2, 20), KVR_ERROR_MALLOC);
    EXPECT_EQ(put(1, 11), KVR_OK); // replacing needs no node
    arena.release();
    using E = std::vector<std::pair<int32_t, int64_t>>;
    EXPECT_EQ(entries(&map), (E{{1, 11}}));
}

TEST(TreeMap, OversizedKeysFailAsAllocationsNotAsTruncatedRequests) {
    TestArena arena;
    kvr_TreeMap map;
    // The entry size is 0x7FFFFFFC + 0x10 + 8 = 0x80000014 bytes, beyond the range of a signed
    // 32-bit size.
    kvr_construct_TreeMap(&map, arena.heap(), 0x7FFFFFFCu, 0x10u);
    // The buffer is far smaller than the declared key size, so put must fail before it copies a
    // key.
    int64_t key[2] = {1, 0};
    EXPECT_EQ(kvr_TreeMap_init(&map), KVR_ERROR_MALLOC);
    EXPECT_EQ(kvr_TreeMap_get(&map, key), nullptr);
    EXPECT_EQ(kvr_TreeMap_put(&map, key, key), KVR_ERROR_MALLOC);
    kvr_destruct_TreeMap(&map);
    EXPECT_EQ(arena.used(), 0u);
}

// Keys and values that hold a resource: every init must be matched by a destroy.
struct Counts {
    int keyInit = 0, keyDestroy = 0, valueInit = 0, valueDestroy = 0, valueAssign = 0;
    void *keyContext = nullptr, *valueContext = nullptr;
} g_counts;
kvr_Result cKeyInit(void *, void *c) {
    ++g_counts.keyInit;
    g_counts.keyContext = c;
    return KVR_OK;
}
kvr_Result cKeyDestroy(void *) {
    ++g_counts.keyDestroy;
    return KVR_OK;
}
kvr_Result cValueInit(void *, void *c) {
    ++g_counts.valueInit;
    g_counts.valueContext = c;
    return KVR_OK;
}
kvr_Result cValueDestroy(void *) {
    ++g_counts.valueDestroy;
    return KVR_OK;
}
kvr_Result cValueAssign(void *d, const void *s) {
    ++g_counts.valueAssign;
    std::memcpy(d, s, sizeof(int64_t));
    return KVR_OK;
}

TEST_F(IntMap, KeyAndValueFunctionsBalanceAcrossEveryOperation) {
    g_counts = Counts{};
    int kc = 0, vc = 0;
    // Set before any entry exists, scratch entries included, so no init escapes the counters.
    kvr_TreeMap_setKeyFunc(&map, &kc, cKeyInit, cKeyDestroy, nullptr, nullptr);
    kvr_TreeMap_setValueFunc(&map, &vc, cValueInit, cValueDestroy, cValueAssign);
    // This order builds a full tree with 4 at the root, 2 and 6 below it, then 1, 3, 5 and 7, so
    // removing 4 takes the two-child path.
    for (int32_t k : {4, 2, 6, 1, 3, 5, 7}) put(k, k * 10);
    put(4, 44);
    EXPECT_EQ(read(get(4)), 44);
    int32_t k4 = 4;
    EXPECT_EQ(kvr_TreeMap_remove(&map, &k4), KVR_OK); // a node with two children
    EXPECT_EQ(g_counts.keyContext, &kc);
    EXPECT_EQ(g_counts.valueContext, &vc);

    kvr_TreeMap copy;
    kvr_construct_TreeMap(&copy, arena.heap(), 4, 8);
    ASSERT_EQ(kvr_TreeMap_copy(&copy, &map), KVR_OK);
    EXPECT_EQ(copy.valueAssign, cValueAssign);
    EXPECT_EQ(copy.keyContext, &kc);
    // A plain tree copy takes over the source's context; a map copy has to name itself instead.
    EXPECT_EQ(copy.tree.context, &copy);
    EXPECT_EQ(entries(&copy), entries(&map));
    // Copied entries belong to the copy.
    int32_t k6 = 6;
    auto *value = static_cast<char *>(kvr_TreeMap_get(&copy, &k6));
    ASSERT_NE(value, nullptr);
    // Stepping back over the 4-byte key and the 8-byte pointer leads from the value to the start
    // of its entry.
    EXPECT_EQ(reinterpret_cast<kvr_TreeMapEntry *>(value - 4 - 8)->map, &copy);
    kvr_destruct_TreeMap(&copy);
    kvr_destruct_TreeMap(&map);
    // Both maps are destructed first so that their scratch entries count as well.
    EXPECT_EQ(g_counts.keyInit, g_counts.keyDestroy);
    EXPECT_EQ(g_counts.valueInit, g_counts.valueDestroy);
    // Rules out that the totals match because no callback ran.
    EXPECT_GT(g_counts.keyInit, 0);
    kvr_construct_TreeMap(&map, arena.heap(), 4, 8);
}

TEST_F(IntMap, RandomisedAgainstStdMap) {
    std::mt19937 rng(7);
    std::map<int32_t, int64_t> model;
    for (int step = 0; step < 20000; ++step) {
        // 512 possible keys, from -256 to 255, make replacements and hits frequent; about half of
        // the steps put.
        const int32_t k = static_cast<int32_t>(rng() % 512) - 256;
        switch (rng() % 4) {
        case 0: {
            const bool present = model.erase(k) != 0;
            ASSERT_EQ(kvr_TreeMap_remove(&map, &k), present ? KVR_OK : KVR_ERROR_PARAM);
            break;
        }
        case 1: {
            void *v = get(k);
            auto found = model.find(k);
            ASSERT_EQ(v != nullptr, found != model.end());
            if (v != nullptr) {
                ASSERT_EQ(read(v), found->second);
            }
            break;
        }
        default:
            model[k] = step;
            ASSERT_EQ(put(k, step), KVR_OK);
        }
        ASSERT_EQ(map.tree.count, model.size());
    }
    EXPECT_EQ(entries(&map), (std::vector<std::pair<int32_t, int64_t>>(model.begin(), model.end())));
}

TEST(TreeSet, AddContainsRemoveIterateCopy) {
    TestArena arena;
    ElementLog log;
    // logAssign writes to the log behind g_log, and this test has no fixture to set it.
    g_log = &log;
    kvr_TreeSet set;
    kvr_construct_TreeSet(&set, arena.heap(), 8);
    kvr_TreeSet_setElementFunc(&set, nullptr, nullptr, nullptr, logAssign, compareInt64);
    for (int64_t v : {30, 10, 20}) EXPECT_EQ(kvr_TreeSet_add(&set, &v), KVR_OK);
    int64_t ten = 10, forty = 40;
    EXPECT_EQ(kvr_TreeSet_add(&set, &ten), KVR_OK);
    EXPECT_EQ(log.assign, 3); // the element already present was left untouched
    EXPECT_EQ(kvr_TreeSet_contains(&set, &ten), 1);
    EXPECT_EQ(kvr_TreeSet_contains(&set, &forty), 0);
    EXPECT_EQ(kvr_TreeSet_remove(&set, &forty), KVR_ERROR_PARAM);

    kvr_TreeSet copy;
    kvr_construct_TreeSet(&copy, arena.heap(), 8);
    EXPECT_EQ(kvr_TreeSet_copy(&copy, &set), KVR_OK);
    // Removing from the source after the copy shows that the two share no nodes: the copy still
    // lists 10.
    EXPECT_EQ(kvr_TreeSet_remove(&set, &ten), KVR_OK);
    std::vector<int64_t> seen;
    kvr_TreeSetIterator it;
    kvr_TreeSet_iterator(&copy, &it);
    while (kvr_TreeSetIterator_hasNext(&it)) seen.push_back(*static_cast<int64_t *>(kvr_TreeSetIterator_next(&it)));
    EXPECT_EQ(kvr_TreeSetIterator_next(&it), nullptr);
    EXPECT_EQ(seen, (std::vector<int64_t>{10, 20, 30}));

    EXPECT_EQ(kvr_destruct_TreeSet(&copy), KVR_OK);
    EXPECT_TRUE(allZero(&copy, sizeof copy));
    kvr_destruct_TreeSet(&set);
    EXPECT_EQ(arena.used(), 0u);
}

} // namespace

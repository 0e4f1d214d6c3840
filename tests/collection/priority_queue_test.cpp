/*
 * Tests two binary max-heaps stored in arrays: kvr_PriorityQueue, which holds elements of a given
 * size with optional callbacks, and kvr_PriorityQueueInt32, which holds plain int32_t values. Both
 * fixtures read the backing array directly, so the tests pin the exact layout as well as the
 * removal order; the parent of index i is at (i - 1) / 2. Failed allocations are provoked by
 * exhausting the arena, after which the array must be unchanged. Random runs compare the queues
 * with std::priority_queue and with a plain vector.
 */
#include "kelvor/kvr_priority_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <queue>
#include <random>
#include <vector>

#include "collection/arena_fixture.h"

namespace {

// The default order looks at the leading int32_t, here `key`. `tag` records the insertion
// position, which tells entries with equal keys apart in the expected arrays.
struct Tagged {
    int32_t key;
    int32_t tag;
    bool operator==(const Tagged &o) const { return key == o.key && tag == o.tag; }
};

// googletest finds this overload by argument-dependent lookup and uses it in failure messages.
void PrintTo(const Tagged &t, std::ostream *os) { *os << "(" << t.key << ", " << t.tag << ")"; }

struct TaggedQueue : ::testing::Test {
    TestArena arena;
    kvr_PriorityQueue queue;
    void SetUp() override { kvr_construct_PriorityQueue(&queue, arena.heap(), sizeof(Tagged)); }
    void TearDown() override {
        kvr_destruct_PriorityQueue(&queue);
        EXPECT_EQ(arena.used(), 0u);
    }
    void addAll(std::initializer_list<int32_t> keys) {
        int32_t tag = 0;
        for (int32_t k : keys) {
            Tagged t{k, tag++};
            ASSERT_EQ(kvr_PriorityQueue_add(&queue, &t), KVR_OK);
        }
    }
    std::vector<Tagged> array() const {
        const auto *a = static_cast<const Tagged *>(queue.data);
        return std::vector<Tagged>(a, a + queue.count);
    }
    std::vector<Tagged> drain() {
        std::vector<Tagged> out;
        while (queue.count > 0) {
            out.push_back(*static_cast<Tagged *>(kvr_PriorityQueue_front(&queue)));
            EXPECT_EQ(kvr_PriorityQueue_pop(&queue), KVR_OK);
        }
        return out;
    }
};

TEST_F(TaggedQueue, HeapArrayAndPopOrderWithTies) {
    addAll({5, 1, 9, 3, 9, 7});
    // Sifting up stops at an equal parent: the second 9 passes 3 at index 1 but stays below the
    // first 9 at the root. Then 7 changes places with 5 at index 2.
    EXPECT_EQ(array(), (std::vector<Tagged>{{9, 2}, {9, 4}, {7, 5}, {1, 1}, {3, 3}, {5, 0}}));
    EXPECT_EQ(drain(), (std::vector<Tagged>{{9, 2}, {9, 4}, {7, 5}, {5, 0}, {3, 3}, {1, 1}}));
    EXPECT_EQ(kvr_PriorityQueue_pop(&queue), KVR_ERROR_STATE);
}

TEST_F(TaggedQueue, EqualKeysPopInTheOrderTheTieRulesGive) {
    addAll({4, 4, 4, 4, 4, 4});
    std::vector<int32_t> tags;
    for (const Tagged &t : drain()) tags.push_back(t.tag);
    // Equal entries are not moved by sifting. Popping tag 0 puts the last entry, tag 5, at the
    // root, where it stays and is popped next; then tag 4 follows.
    EXPECT_EQ(tags, (std::vector<int32_t>{0, 5, 4, 3, 2, 1}));
}

TEST_F(TaggedQueue, DefaultOrderDoesNotOverflowLikeADifference) {
    // As a wrapping difference, 2147483647 - (-2147483648) would come out as -1 and put the
    // largest key behind the smallest.
    addAll({-2147483647 - 1, 2147483647, 0});
    EXPECT_EQ(drain(), (std::vector<Tagged>{{2147483647, 1}, {0, 2}, {-2147483647 - 1, 0}}));
}

// A positive result ranks a above b, so the smallest tag comes to the front. With keys 1, 2, 3 the
// default order would give tags 2, 1, 0.
int32_t byTagDescending(const void *a, const void *b) {
    return static_cast<const Tagged *>(b)->tag - static_cast<const Tagged *>(a)->tag;
}

TEST_F(TaggedQueue, CompareFunctionAndElementFunctionsAreUsed) {
    kvr_PriorityQueue_setElementFunc(&queue, nullptr, nullptr, nullptr, nullptr, byTagDescending);
    EXPECT_EQ(queue.context, arena.heap());
    addAll({1, 2, 3});
    std::vector<int32_t> tags;
    for (const Tagged &t : drain()) tags.push_back(t.tag);
    EXPECT_EQ(tags, (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(TaggedQueue, FailedGrowthAndShrinkLeaveTheHeapIntact) {
    addAll({5, 1, 9, 3});
    const std::vector<Tagged> before = array();
    arena.exhaust();
    Tagged t{8, 9};
    EXPECT_EQ(kvr_PriorityQueue_add(&queue, &t), KVR_ERROR_MALLOC);
    EXPECT_EQ(array(), before);
    arena.release();
    addAll({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}); // 17 entries: capacity 32
    // 17 - 9 leaves 8 entries, exactly a quarter of 32, which does not shrink yet. The next pop
    // needs a smaller block, and when that fails the front entry must still be there.
    for (int i = 0; i < 9; ++i) kvr_PriorityQueue_pop(&queue);
    ASSERT_EQ(queue.capacity, 32);
    const std::vector<Tagged> eight = array();
    arena.exhaust();
    EXPECT_EQ(kvr_PriorityQueue_pop(&queue), KVR_ERROR_MALLOC); // 7 of 32 would shrink
    EXPECT_EQ(array(), eight);
    arena.release();
}

TEST_F(TaggedQueue, RandomisedAgainstStdPriorityQueue) {
    std::mt19937 rng(17);
    std::priority_queue<int32_t> model;
    for (int step = 0; step < 20000; ++step) {
        if (rng() % 3 != 0) {
            Tagged t{static_cast<int32_t>(rng() % 1000) - 500, step};
            model.push(t.key);
            ASSERT_EQ(kvr_PriorityQueue_add(&queue, &t), KVR_OK);
        } else if (!model.empty()) {
            // Just the keys are compared, because std::priority_queue leaves the order of equal
            // keys open.
            ASSERT_EQ(static_cast<Tagged *>(kvr_PriorityQueue_front(&queue))->key, model.top());
            model.pop();
            ASSERT_EQ(kvr_PriorityQueue_pop(&queue), KVR_OK);
        }
        ASSERT_EQ(queue.count, static_cast<int32_t>(model.size()));
    }
}

struct Int32Queue : ::testing::Test {
    TestArena arena;
    kvr_PriorityQueueInt32 queue;
    void SetUp() override { kvr_construct_PriorityQueueInt32(&queue, arena.heap()); }
    void TearDown() override {
        kvr_destruct_PriorityQueueInt32(&queue);
        EXPECT_EQ(arena.used(), 0u);
    }
    void addAll(std::initializer_list<int32_t> values) {
        for (int32_t v : values) ASSERT_EQ(kvr_PriorityQueueInt32_add(&queue, v), KVR_OK);
    }
    std::vector<int32_t> array() const { return std::vector<int32_t>(queue.data, queue.data + queue.count); }
};

TEST_F(Int32Queue, HeapArrayAndRemoveOrder) {
    addAll({5, 1, 9, 3, 9, 7});
    EXPECT_EQ(queue.capacity, 4096);
    EXPECT_EQ(array(), (std::vector<int32_t>{9, 9, 7, 1, 3, 5}));
    std::vector<int32_t> removed;
    // The seventh call hits the empty queue and returns -1. As -1 can also be a stored value,
    // `count` is what tells the two cases apart.
    for (int i = 0; i < 7; ++i) removed.push_back(kvr_PriorityQueueInt32_remove(&queue));
    EXPECT_EQ(removed, (std::vector<int32_t>{9, 9, 7, 5, 3, 1, -1}));
    EXPECT_EQ(queue.count, 0);
}

TEST_F(Int32Queue, RemoveXCodes) {
    EXPECT_EQ(kvr_PriorityQueueInt32_removeX(&queue, 1), KVR_ERROR_NOT_FOUND);
    EXPECT_EQ(kvr_PriorityQueueInt32_removeX(nullptr, 1), KVR_ERROR_PARAM);
    addAll({5, 1, 9, 3, 9, 7});
    EXPECT_EQ(kvr_PriorityQueueInt32_removeX(&queue, 4), KVR_ERROR_NOT_FOUND);
    EXPECT_EQ(kvr_PriorityQueueInt32_removeX(&queue, 9), KVR_OK); // the root
    // The search meets the 9 at the root first. The last entry, 5, replaces it and sinks below the
    // other 9, stopping above 1 and 3.
    EXPECT_EQ(array(), (std::vector<int32_t>{9, 5, 7, 1, 3}));
    EXPECT_EQ(kvr_PriorityQueueInt32_removeX(&queue, 3), KVR_OK); // the last entry
    EXPECT_EQ(array(), (std::vector<int32_t>{9, 5, 7, 1}));
}

TEST_F(Int32Queue, RemoveXSiftsTheLastEntryUpWhenItBelongsHigher) {
    // 1 sits under 9's left subtree; the last entry 8 lands in its place and
    // must rise above 2.
    addAll({10, 2, 9, 1, 0, 8, 7});
    ASSERT_EQ(array(), (std::vector<int32_t>{10, 2, 9, 1, 0, 8, 7}));
    // Index 3 takes the last entry, 7, which then changes places with its parent 2 and stops below
    // 10.
    EXPECT_EQ(kvr_PriorityQueueInt32_removeX(&queue, 1), KVR_OK);
    EXPECT_EQ(array(), (std::vector<int32_t>{10, 7, 9, 2, 0, 8}));
}

TEST_F(Int32Queue, CapacityGrowsInFixedStepsAndFailsCleanly) {
    EXPECT_EQ(kvr_PriorityQueueInt32_setCapacity(&queue, 5000), KVR_OK);
    EXPECT_EQ(queue.capacity, 5000);
    // A request below the current capacity succeeds and changes nothing.
    EXPECT_EQ(kvr_PriorityQueueInt32_setCapacity(&queue, 100), KVR_OK);
    EXPECT_EQ(queue.capacity, 5000);
    for (int32_t v = 0; v < 5000; ++v) kvr_PriorityQueueInt32_add(&queue, v);
    EXPECT_EQ(queue.capacity, 5000);
    // Entry 5001 no longer fits, and the capacity grows by 4096 to 9096.
    kvr_PriorityQueueInt32_add(&queue, 5000);
    EXPECT_EQ(queue.capacity, 9096);
    const std::vector<int32_t> before = array();
    for (int32_t v = 5001; v < 9096; ++v) kvr_PriorityQueueInt32_add(&queue, v);
    arena.exhaust();
    const std::vector<int32_t> full = array();
    EXPECT_EQ(kvr_PriorityQueueInt32_add(&queue, 1), KVR_ERROR_MALLOC);
    EXPECT_EQ(kvr_PriorityQueueInt32_setCapacity(&queue, 10000), KVR_ERROR_MALLOC);
    EXPECT_EQ(array(), full);
    EXPECT_EQ(queue.capacity, 9096);
    arena.release();
    EXPECT_EQ(kvr_PriorityQueueInt32_setCapacity(&queue, 0x20000000), KVR_ERROR_MALLOC); // 2^31 bytes
}

TEST_F(Int32Queue, RandomisedAgainstStdMultiset) {
    std::mt19937 rng(23);
    std::vector<int32_t> model;
    for (int step = 0; step < 20000; ++step) {
        const int32_t v = static_cast<int32_t>(rng() % 200) - 100;
        switch (rng() % 4) {
        case 0: {
            auto it = std::find(model.begin(), model.end(), v);
            ASSERT_EQ(kvr_PriorityQueueInt32_removeX(&queue, v), it == model.end() ? KVR_ERROR_NOT_FOUND : KVR_OK);
            if (it != model.end()) model.erase(it);
            break;
        }
        case 1: {
            auto it = std::max_element(model.begin(), model.end());
            // An empty model has no maximum to dereference; the queue answers -1 in that case.
            const int32_t expect = model.empty() ? -1 : *it;
            ASSERT_EQ(kvr_PriorityQueueInt32_remove(&queue), expect);
            if (!model.empty()) model.erase(it);
            break;
        }
        default:
            model.push_back(v);
            ASSERT_EQ(kvr_PriorityQueueInt32_add(&queue, v), KVR_OK);
        }
        ASSERT_EQ(queue.count, static_cast<int32_t>(model.size()));
        // The heap rule is tested over the whole array after each step, for example index 5
        // against its parent 2. Equal neighbours are allowed.
        for (int32_t i = 1; i < queue.count; ++i) ASSERT_GE(queue.data[(i - 1) / 2], queue.data[i]) << i;
    }
}

} // namespace

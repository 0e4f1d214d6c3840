/*
 * Exercises a growable array whose storage comes from an arena: capacity steps, insertion and
 * erasure, copying, failed allocation and the calls made on elements. Capacity doubles when the
 * list is full and falls once count drops below a quarter of it, but not under minCapacity. Either
 * change moves the elements to new storage, so both adding and erasing can fail for lack of
 * memory, and the list must then be left as it was. The fixture destroys the list at teardown and
 * expects the arena to be empty.
 */
#include "kelvor/kvr_array_list.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "collection/arena_fixture.h"

namespace {

struct Int64List : ::testing::Test {
    TestArena arena;
    ElementLog log;
    kvr_ArrayList list;
    void SetUp() override {
        g_log = &log;
        kvr_construct_ArrayList(&list, arena.heap(), sizeof(int64_t));
    }
    void TearDown() override {
        kvr_destruct_ArrayList(&list);
        EXPECT_EQ(arena.used(), 0u);
    }
    // Reads the storage without a bounds check, so i must be below count.
    int64_t at(int32_t i) const { return static_cast<int64_t *>(list.data)[i]; }
    std::vector<int64_t> values() const {
        std::vector<int64_t> v;
        for (int32_t i = 0; i < list.count; ++i) v.push_back(at(i));
        return v;
    }
    kvr_Result add(int64_t v) { return kvr_ArrayList_add(&list, &v); }
    // Installs the counting functions. Tests call it while the list is empty, and set log to a new
    // ElementLog when earlier calls should not count.
    void withLog() { kvr_ArrayList_setElementFunc(&list, nullptr, logInit, logDestroy, logAssign); }
};

TEST_F(Int64List, CapacityGrowsByPowersOfTwoAndShrinksBelowAQuarter) {
    EXPECT_EQ(list.minCapacity, 4);
    EXPECT_EQ(list.context, arena.heap());
    std::vector<int32_t> capacities;
    // Seventeen values are the fewest that reach 32: the storage grows on adding the 1st, 5th, 9th
    // and 17th.
    for (int64_t v = 0; v < 17; ++v) {
        ASSERT_EQ(add(v), KVR_OK);
        capacities.push_back(list.capacity);
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{4, 4, 4, 4, 8, 8, 8, 8, 16, 16, 16, 16, 16, 16, 16, 16, 32}));
    ASSERT_EQ(kvr_ArrayList_resize(&list, 8), KVR_OK);
    EXPECT_EQ(list.capacity, 32); // exactly a quarter: kept
    // 7 * 4 = 28 is below 32, so the storage shrinks to 8, the smallest power of two that holds 7.
    ASSERT_EQ(kvr_ArrayList_resize(&list, 7), KVR_OK);
    EXPECT_EQ(list.capacity, 8);
    EXPECT_EQ(values(), (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6}));
}

TEST_F(Int64List, ErasingShrinksToTheMinimumButKeepsItsStorage) {
    for (int64_t v = 0; v < 9; ++v) add(v);
    ASSERT_EQ(list.capacity, 16);
    for (int i = 0; i < 5; ++i) kvr_ArrayList_erase(&list, 0);
    EXPECT_EQ(list.capacity, 16); // 4 of 16 is not below a quarter
    // Leaves 3 elements, and 3 * 4 = 12 is below 16, so the capacity drops to the minimum. The
    // list held 5, 6, 7, 8, and index 1 removes the 6.
    ASSERT_EQ(kvr_ArrayList_erase(&list, 1), KVR_OK);
    EXPECT_EQ(list.capacity, 4);
    EXPECT_EQ(values(), (std::vector<int64_t>{5, 7, 8}));
    while (list.count > 0) kvr_ArrayList_erase(&list, 0);
    EXPECT_EQ(list.capacity, 4);
    EXPECT_NE(list.data, nullptr);
    // Unlike erasing down to nothing, clear gives the storage back.
    kvr_ArrayList_clear(&list);
    EXPECT_EQ(list.data, nullptr);
    EXPECT_EQ(list.capacity, 0);
}

TEST_F(Int64List, GrowingFromFourToFiveCallsTheElementFunctions) {
    withLog();
    for (int64_t v = 1; v <= 4; ++v) add(v);
    // The first four adds ran the functions as well, so the counts start again just before the add
    // that grows the storage.
    log = ElementLog{};
    add(5);
    EXPECT_EQ(log.init, 5);    // four new slots before the move, then the added one
    EXPECT_EQ(log.assign, 5);  // four moves and the added element
    EXPECT_EQ(log.destroy, 4); // the old storage
    EXPECT_EQ(values(), (std::vector<int64_t>{1, 2, 3, 4, 5}));
}

TEST_F(Int64List, InsertEraseAndTheirBounds) {
    withLog();
    for (int64_t v : {1, 2, 4}) add(v);
    int64_t three = 3, nine = 9;
    EXPECT_EQ(kvr_ArrayList_insert(&list, 2, &three), KVR_OK);
    EXPECT_EQ(kvr_ArrayList_insert(&list, 4, &nine), KVR_OK); // at count: appends
    // The count is 5 here, so index 5 would append and 6 is the first index out of range.
    EXPECT_EQ(kvr_ArrayList_insert(&list, 6, &nine), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_ArrayList_insert(&list, -1, &nine), KVR_ERROR_PARAM);
    EXPECT_EQ(values(), (std::vector<int64_t>{1, 2, 3, 4, 9}));
    log = ElementLog{};
    EXPECT_EQ(kvr_ArrayList_erase(&list, 0), KVR_OK);
    // Erasing index 0 moves the later values down, giving 2, 3, 4, 9, 9, and then destroys the
    // last slot. The function therefore sees 9 and not the erased 1.
    EXPECT_EQ(log.destroyed, (std::vector<int64_t>{9})); // the value left in the last slot
    // The count is now 4. Insert accepts an index equal to count, erase does not.
    EXPECT_EQ(kvr_ArrayList_erase(&list, 4), KVR_ERROR_PARAM);
    EXPECT_EQ(values(), (std::vector<int64_t>{2, 3, 4, 9}));
    EXPECT_EQ(kvr_ArrayList_resize(&list, -1), KVR_ERROR_PARAM);
    EXPECT_EQ(list.count, 4);
}

TEST_F(Int64List, ResizeRunsInitAndDestroyOnTheChangedSlots) {
    withLog();
    ASSERT_EQ(kvr_ArrayList_resize(&list, 3), KVR_OK);
    EXPECT_EQ(log.init, 3);
    EXPECT_EQ(at(2), -7777);
    // A value of its own shows which slot is destroyed. Going from 3 to 2 elements keeps the
    // capacity of 4, so nothing is moved and slot 2 is the one destroy call.
    static_cast<int64_t *>(list.data)[2] = 42;
    ASSERT_EQ(kvr_ArrayList_resize(&list, 2), KVR_OK);
    EXPECT_EQ(log.destroyed, (std::vector<int64_t>{42}));
}

TEST_F(Int64List, SetElementFuncKeepsContextOnNullButClearsFunctions) {
    int ctx;
    kvr_ArrayList_setElementFunc(&list, &ctx, logInit, logDestroy, logAssign);
    // A null context means that the old one stays, while a null function pointer is stored and
    // removes the function.
    kvr_ArrayList_setElementFunc(&list, nullptr, nullptr, logDestroy, nullptr);
    EXPECT_EQ(list.context, &ctx);
    EXPECT_EQ(list.init, nullptr);
    EXPECT_EQ(list.assign, nullptr);
    EXPECT_EQ(list.destroy, logDestroy);
}

TEST_F(Int64List, CopyNeedsEqualSettings) {
    for (int64_t v = 0; v < 6; ++v) add(v);
    // Raised after the adds, so the list itself still has 8 slots. The copy takes over the
    // minimum, which is why it gets 16 slots for 6 elements.
    list.minCapacity = 16;
    kvr_ArrayList other;
    kvr_construct_ArrayList(&other, arena.heap(), 4);
    EXPECT_EQ(kvr_ArrayList_copy(&other, &list), KVR_ERROR_PARAM);
    kvr_destruct_ArrayList(&other);
    kvr_construct_ArrayList(&other, arena.heap(), 8);
    ASSERT_EQ(kvr_ArrayList_copy(&other, &list), KVR_OK);
    EXPECT_EQ(other.minCapacity, 16);
    EXPECT_EQ(other.capacity, 16);
    ASSERT_EQ(other.count, 6);
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(static_cast<int64_t *>(other.data)[i], i);
    // Now the assign functions differ, one set and one null, and the copy is refused although the
    // element sizes match.
    kvr_ArrayList_setElementFunc(&other, nullptr, nullptr, nullptr, logAssign);
    EXPECT_EQ(kvr_ArrayList_copy(&other, &list), KVR_ERROR_PARAM);
    kvr_destruct_ArrayList(&other);
}

TEST_F(Int64List, FailedReallocationKeepsTheElements) {
    withLog();
    // Four elements fill the first storage, so both the add and the insert below must ask for
    // more.
    for (int64_t v = 1; v <= 4; ++v) add(v);
    void *storage = list.data;
    arena.exhaust();
    log = ElementLog{};
    EXPECT_EQ(add(5), KVR_ERROR_MALLOC);
    int64_t zero = 0;
    EXPECT_EQ(kvr_ArrayList_insert(&list, 0, &zero), KVR_ERROR_MALLOC);
    // The counts cannot be negative, so a sum of 0 proves that none of the three functions was
    // called.
    EXPECT_EQ(log.destroy + log.init + log.assign, 0);
    EXPECT_EQ(list.data, storage);
    EXPECT_EQ(list.capacity, 4);
    EXPECT_EQ(values(), (std::vector<int64_t>{1, 2, 3, 4}));
    arena.release();

    // A shrinking reallocation that fails leaves the list untouched as well.
    for (int64_t v = 5; v <= 17; ++v) add(v);
    // Stopping at 8 elements keeps the 32 slots, as 8 is exactly a quarter. The next erase would
    // leave 7 and needs a smaller block, which the exhausted arena cannot give.
    ASSERT_EQ(list.capacity, 32);
    while (list.count > 8) kvr_ArrayList_erase(&list, list.count - 1);
    arena.exhaust();
    log = ElementLog{};
    EXPECT_EQ(kvr_ArrayList_erase(&list, 0), KVR_ERROR_MALLOC);
    EXPECT_EQ(kvr_ArrayList_resize(&list, 2), KVR_ERROR_MALLOC);
    EXPECT_EQ(log.destroy + log.assign, 0);
    // The failed erase has removed nothing: all eight values are still there.
    EXPECT_EQ(values(), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    arena.release();
}

TEST(ArrayList, OversizedStorageIsAnAllocationFailure) {
    TestArena arena;
    kvr_ArrayList list;
    // One element is asked for, but the minimum of 4 slots sets the size: 4 * 2^29 = 2^31, one
    // more than int32_t can hold. The request has to fail and not be cut to a smaller number.
    kvr_construct_ArrayList(&list, arena.heap(), 0x20000000u); // 4 slots: 2^31 bytes
    EXPECT_EQ(kvr_ArrayList_resize(&list, 1), KVR_ERROR_MALLOC);
    EXPECT_EQ(list.data, nullptr);
    EXPECT_EQ(list.count, 0);
    kvr_destruct_ArrayList(&list);
    EXPECT_EQ(arena.used(), 0u);
}

TEST_F(Int64List, RandomisedAgainstStdVector) {
    std::mt19937 rng(99);
    std::vector<int64_t> model;
    for (int step = 0; step < 5000; ++step) {
        const int64_t v = step;
        const uint32_t op = rng() % 5;
        // An empty list is sent here whatever op is, because the erase branch would take a
        // remainder by zero. Otherwise two of five operations append, one inserts and two erase,
        // so the list grows by about one element in five steps.
        if (op <= 1 || model.empty()) {
            model.push_back(v);
            ASSERT_EQ(add(v), KVR_OK);
        } else if (op == 2) {
            // One more than the size, so that the position just behind the last element can come
            // up.
            const int32_t at = static_cast<int32_t>(rng() % (model.size() + 1));
            model.insert(model.begin() + at, v);
            ASSERT_EQ(kvr_ArrayList_insert(&list, at, &v), KVR_OK);
        } else {
            const int32_t at = static_cast<int32_t>(rng() % model.size());
            model.erase(model.begin() + at);
            ASSERT_EQ(kvr_ArrayList_erase(&list, at), KVR_OK);
        }
        ASSERT_GE(list.capacity, list.count);
        ASSERT_EQ(values(), model);
    }
}

} // namespace

/*
 * Exercises a double-ended queue kept in a ring of slots: wrapping, growth, copying, failed
 * allocation and the calls made on elements. Elements sit at running positions from head up to,
 * but not including, tail, and a position modulo capacity gives the slot. The tests read these
 * fields directly, so they pin down the layout as well as the results. The fixture gives a test
 * its own arena and deque, and teardown destroys the deque and expects the arena to be empty
 * again.
 */
#include "kelvor/kvr_array_deque.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "collection/arena_fixture.h"

namespace {

struct IntDeque : ::testing::Test {
    TestArena arena;
    ElementLog log;
    kvr_ArrayDeque deque;
    void SetUp() override {
        // The logging functions write through this global, so it must point at this test's log
        // before they are installed.
        g_log = &log;
        kvr_construct_ArrayDeque(&deque, arena.heap(), sizeof(int64_t));
    }
    // Anything else a test takes from the arena, such as a second deque or the blocks of
    // exhaust(), must be given back before this point, or the count is not zero.
    void TearDown() override {
        kvr_destruct_ArrayDeque(&deque);
        EXPECT_EQ(arena.used(), 0u);
    }
    kvr_Result addLast(int64_t v) { return kvr_ArrayDeque_addLast(&deque, &v); }
    kvr_Result addFirst(int64_t v) { return kvr_ArrayDeque_addFirst(&deque, &v); }
    // Reads a raw slot, whatever head is, where frontToBack follows the running order. With head
    // 2, tail 6 and capacity 4, the latter visits slots 2, 3, 0, 1.
    int64_t slot(int32_t i) const { return static_cast<int64_t *>(deque.data)[i]; }
    static std::vector<int64_t> frontToBack(kvr_ArrayDeque *d) {
        std::vector<int64_t> out;
        for (int32_t i = d->head; i < d->tail; ++i) out.push_back(static_cast<int64_t *>(d->data)[i % d->capacity]);
        return out;
    }
};

TEST_F(IntDeque, AddFirstOnAnEmptyDequeTakesTheLastSlot) {
    EXPECT_EQ(kvr_ArrayDeque_getFirst(&deque), nullptr);
    ASSERT_EQ(addFirst(7), KVR_OK);
    EXPECT_EQ(deque.capacity, 4);
    // Going down from head 0 would give -1. That is slot 3 in a ring of 4, so head and tail both
    // move up by one capacity, to 3 and 4.
    EXPECT_EQ(deque.head, 3);
    EXPECT_EQ(deque.tail, 4);
    EXPECT_EQ(kvr_ArrayDeque_getFirst(&deque), kvr_ArrayDeque_getLast(&deque));
    EXPECT_EQ(*static_cast<int64_t *>(kvr_ArrayDeque_getFirst(&deque)), 7);
}

TEST_F(IntDeque, WrapsThenGrowsInRunningOrder) {
    for (int64_t v : {1, 2, 3, 4}) addLast(v);
    kvr_ArrayDeque_popFirst(&deque);
    kvr_ArrayDeque_popFirst(&deque);
    // The pops leave head 2 and tail 4, so 5 and 6 take positions 4 and 5, which are slots 0 and
    // 1. The ring is then full without having grown.
    addLast(5);
    addLast(6);
    EXPECT_EQ(deque.capacity, 4);
    EXPECT_EQ(slot(0), 5);
    EXPECT_EQ(slot(1), 6);
    ASSERT_EQ(addLast(7), KVR_OK);
    EXPECT_EQ(deque.capacity, 8);
    EXPECT_EQ(frontToBack(&deque), (std::vector<int64_t>{3, 4, 5, 6, 7}));
    EXPECT_EQ(*static_cast<int64_t *>(kvr_ArrayDeque_getLast(&deque)), 7);
}

TEST_F(IntDeque, GrowthCallsInitAssignDestroyPerElement) {
    kvr_ArrayDeque_setElementFunc(&deque, nullptr, logInit, logDestroy, logAssign);
    for (int64_t v : {1, 2, 3, 4}) addLast(v);
    // Cleared because the first four adds have called the functions too. What follows counts one
    // growth: four elements moved plus the new one make five init and five assign calls, and the
    // four old slots are destroyed.
    log = ElementLog{};
    addFirst(0);
    EXPECT_EQ(deque.capacity, 8);
    EXPECT_EQ(log.init, 5);
    EXPECT_EQ(log.assign, 5);
    EXPECT_EQ(log.destroyed, (std::vector<int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(frontToBack(&deque), (std::vector<int64_t>{0, 1, 2, 3, 4}));
}

TEST_F(IntDeque, PoppingToEmptyKeepsStorageAndCountersInRange) {
    for (int64_t v : {1, 2, 3}) addFirst(v);
    // The adds leave head 1 and tail 4, so the third pop would bring head to 4, equal to capacity.
    // Both counters must then drop by the same amount to keep head below capacity and the deque
    // empty.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(kvr_ArrayDeque_popFirst(&deque), KVR_OK);
    EXPECT_GE(deque.head, 0);
    EXPECT_LT(deque.head, deque.capacity);
    EXPECT_EQ(deque.head, deque.tail);
    EXPECT_NE(deque.data, nullptr);
    EXPECT_EQ(kvr_ArrayDeque_popLast(&deque), KVR_ERROR_STATE);
    EXPECT_EQ(kvr_ArrayDeque_popFirst(&deque), KVR_ERROR_STATE);
    EXPECT_EQ(kvr_ArrayDeque_getLast(&deque), nullptr);
}

TEST_F(IntDeque, CopyOfAWrappedDequeKeepsTheOrder) {
    for (int64_t v : {1, 2, 3, 4}) addLast(v);
    kvr_ArrayDeque_popFirst(&deque);
    kvr_ArrayDeque_popFirst(&deque);
    addLast(5);
    addLast(6);
    ASSERT_GT(deque.tail, deque.capacity); // wrapped
    kvr_ArrayDeque copy;
    kvr_construct_ArrayDeque(&copy, arena.heap(), 4);
    // Refused because the element sizes differ, 4 bytes against 8.
    EXPECT_EQ(kvr_ArrayDeque_copy(&copy, &deque), KVR_ERROR_PARAM);
    kvr_destruct_ArrayDeque(&copy);
    kvr_construct_ArrayDeque(&copy, arena.heap(), 8);
    // An element already in the destination must be gone after the copy, not merely added to.
    int64_t stale = 9;
    kvr_ArrayDeque_addLast(&copy, &stale);
    ASSERT_EQ(kvr_ArrayDeque_copy(&copy, &deque), KVR_OK);
    EXPECT_EQ(copy.capacity, 4);
    EXPECT_EQ(frontToBack(&copy), (std::vector<int64_t>{3, 4, 5, 6}));
    kvr_destruct_ArrayDeque(&copy);
}

TEST_F(IntDeque, FailedGrowthKeepsTheElements) {
    kvr_ArrayDeque_setElementFunc(&deque, nullptr, nullptr, logDestroy, nullptr);
    for (int64_t v : {1, 2, 3, 4}) addLast(v);
    arena.exhaust();
    EXPECT_EQ(addLast(5), KVR_ERROR_MALLOC);
    EXPECT_EQ(addFirst(0), KVR_ERROR_MALLOC);
    // No destroy call shows that the new storage is obtained before an old element is touched.
    EXPECT_EQ(log.destroy, 0);
    EXPECT_EQ(frontToBack(&deque), (std::vector<int64_t>{1, 2, 3, 4}));
    arena.release();
}

TEST_F(IntDeque, ByteMovesStayInsideAnOddSizedRing) {
    // With a minimum of 5 slots the ring grows 5 -> 8; a wrapped ring of 5
    // then holds positions up to 8, which wrap again in the new ring.
    deque.minCapacity = 5;
    // Storage is first taken here, so the minimum set above decides its size. Adding at the front
    // reverses the values, hence 5 to 1 and then 6.
    for (int64_t v : {1, 2, 3, 4, 5}) addFirst(v);
    ASSERT_EQ(deque.capacity, 5);
    ASSERT_EQ(addLast(6), KVR_OK);
    EXPECT_EQ(deque.capacity, 8);
    EXPECT_EQ(frontToBack(&deque), (std::vector<int64_t>{5, 4, 3, 2, 1, 6}));
}

// The seed is constant, so a failure repeats. The step number serves as the value, which makes a
// lost, doubled or misplaced element show up.
TEST_F(IntDeque, RandomisedAgainstStdDeque) {
    std::mt19937 rng(5);
    std::deque<int64_t> model;
    for (int step = 0; step < 20000; ++step) {
        switch (rng() % 5) {
        case 0:
            model.push_front(step);
            ASSERT_EQ(addFirst(step), KVR_OK);
            break;
        case 1:
            model.push_back(step);
            ASSERT_EQ(addLast(step), KVR_OK);
            break;
        case 2:
            // The expected result needs the model as it was before the pop, so the model changes
            // afterwards.
            ASSERT_EQ(kvr_ArrayDeque_popFirst(&deque), model.empty() ? KVR_ERROR_STATE : KVR_OK);
            if (!model.empty()) model.pop_front();
            break;
        case 3:
            ASSERT_EQ(kvr_ArrayDeque_popLast(&deque), model.empty() ? KVR_ERROR_STATE : KVR_OK);
            if (!model.empty()) model.pop_back();
            break;
        default:
            if (!model.empty()) {
                ASSERT_EQ(*static_cast<int64_t *>(kvr_ArrayDeque_getFirst(&deque)), model.front());
                ASSERT_EQ(*static_cast<int64_t *>(kvr_ArrayDeque_getLast(&deque)), model.back());
            }
        }
        ASSERT_EQ(deque.tail - deque.head, static_cast<int32_t>(model.size()));
        // Capacity is 0 until the first add. Only head is bounded here, since tail runs past
        // capacity while the ring is wrapped.
        ASSERT_TRUE(deque.capacity == 0 || (deque.head >= 0 && deque.head < deque.capacity));
    }
    EXPECT_EQ(frontToBack(&deque), std::vector<int64_t>(model.begin(), model.end()));
}

} // namespace

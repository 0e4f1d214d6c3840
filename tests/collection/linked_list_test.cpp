/*
 * Tests the linked list of fixed-size elements, whose nodes sit in one growing array and are
 * addressed by index. The fixture builds an int64_t list on a bounded arena and shares one
 * iterator between its helpers: seek() puts it on a node, insert() adds before that node and
 * kvr_LinkedList_erase removes it. When the iterator stands outside, on KVR_LINKED_LIST_NONE, an
 * insert appends. values() walks the list with its own iterator, so contents can be compared
 * without moving the shared one. The last test runs the same operations against std::list.
 */
#include "kelvor/kvr_linked_list.h"

#include <gtest/gtest.h>

#include <iterator>
#include <list>
#include <random>
#include <vector>

#include "collection/arena_fixture.h"

namespace {

// Teardown destructs the list and then expects an arena with no bytes in use, so a test must free
// what it takes from the arena and leave `list` in a state that can be destructed.
struct Int64LinkedList : ::testing::Test {
    TestArena arena;
    ElementLog log;
    kvr_LinkedList list;
    kvr_LinkedListIterator it;
    void SetUp() override {
        g_log = &log;
        ASSERT_EQ(kvr_construct_LinkedList(&list, arena.heap(), sizeof(int64_t)), KVR_OK);
        ASSERT_EQ(kvr_LinkedList_init(&list), KVR_OK);
        kvr_LinkedList_first(&list, &it);
    }
    void TearDown() override {
        kvr_destruct_LinkedList(&list);
        EXPECT_EQ(arena.used(), 0u);
    }
    kvr_Result add(int64_t v) { return kvr_LinkedList_add(&list, &v); }
    kvr_Result insert(int64_t v) { return kvr_LinkedList_insert(&list, &it, &v); }
    int64_t next() { return *static_cast<int64_t *>(kvr_LinkedListIterator_next(&it)); }
    // Moves the iterator onto the node holding v.
    void seek(int64_t v) {
        // Restarting from the outside position makes the search independent of where `it` stood.
        // The loop stops right after next() returned v, which leaves `it` on that node; with
        // duplicates that is the first one.
        kvr_LinkedList_first(&list, &it);
        while (kvr_LinkedListIterator_hasNext(&it)) {
            if (next() == v) return;
        }
        FAIL() << "no node holds " << v;
    }
    std::vector<int64_t> values() {
        std::vector<int64_t> out;
        kvr_LinkedListIterator walk;
        kvr_LinkedList_first(&list, &walk);
        while (kvr_LinkedListIterator_hasNext(&walk))
            out.push_back(*static_cast<int64_t *>(kvr_LinkedListIterator_next(&walk)));
        EXPECT_EQ(out.size(), list.count);
        return out;
    }
};

TEST_F(Int64LinkedList, IteratesInOrderAndEndsAtTheOutsidePosition) {
    EXPECT_EQ(kvr_LinkedListIterator_hasNext(&it), 0);
    for (int64_t v : {1, 2, 3}) ASSERT_EQ(add(v), KVR_OK);
    EXPECT_EQ(kvr_LinkedListIterator_hasPrev(&it), 1); // outside: the last node precedes it
    EXPECT_EQ(next(), 1);
    EXPECT_EQ(kvr_LinkedListIterator_hasPrev(&it), 0);
    EXPECT_EQ(next(), 2);
    EXPECT_EQ(next(), 3);
    EXPECT_EQ(kvr_LinkedListIterator_hasNext(&it), 0);
    EXPECT_EQ(kvr_LinkedListIterator_next(&it), nullptr);
    // After 3 was returned the iterator still stood on slot 2; the call that returned nullptr is
    // what moved it outside.
    EXPECT_EQ(it.index, KVR_LINKED_LIST_NONE);
    EXPECT_EQ(next(), 1); // and starts over from there
    EXPECT_EQ(list.ends[0], 0u);
    EXPECT_EQ(list.ends[1], 2u);
}

TEST_F(Int64LinkedList, InsertBeforeTheFirstAndAtTheOutsidePosition) {
    for (int64_t v : {2, 3}) add(v);
    seek(2);
    ASSERT_EQ(insert(1), KVR_OK);
    seek(1);
    EXPECT_EQ(kvr_LinkedListIterator_hasPrev(&it), 0);
    kvr_LinkedList_last(&list, &it);
    ASSERT_EQ(insert(4), KVR_OK); // outside position of a non-empty list: appended
    EXPECT_EQ(values(), (std::vector<int64_t>{1, 2, 3, 4}));
    seek(1);
    ASSERT_EQ(kvr_LinkedList_erase(&list, &it), KVR_OK);
    EXPECT_EQ(values(), (std::vector<int64_t>{2, 3, 4}));

    kvr_LinkedList other;
    kvr_construct_LinkedList(&other, arena.heap(), 8);
    kvr_LinkedList_init(&other);
    kvr_LinkedListIterator o;
    kvr_LinkedList_first(&other, &o);
    int64_t only = 9;
    ASSERT_EQ(kvr_LinkedList_insert(&other, &o, &only), KVR_OK);
    EXPECT_EQ(other.ends[0], other.ends[1]);
    EXPECT_EQ(other.count, 1u);
    kvr_destruct_LinkedList(&other);
}

TEST_F(Int64LinkedList, EraseWhileIteratingContinuesWithTheFollower) {
    for (int64_t v : {1, 2, 3}) add(v);
    seek(2);
    ASSERT_EQ(kvr_LinkedList_erase(&list, &it), KVR_OK);
    EXPECT_EQ(it.index, 0u); // back on 1
    EXPECT_EQ(next(), 3);
    kvr_LinkedList_first(&list, &it);
    // first() leaves the iterator outside, where there is no node to erase.
    EXPECT_EQ(kvr_LinkedList_erase(&list, &it), KVR_ERROR_STATE);
    EXPECT_EQ(kvr_LinkedList_first(&list, nullptr), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_LinkedList_last(&list, nullptr), KVR_ERROR_PARAM);
    EXPECT_EQ(values(), (std::vector<int64_t>{1, 3}));
}

TEST_F(Int64LinkedList, ReleasedSlotsAreReusedOldestFirst) {
    add(1);
    add(2);
    seek(1);
    kvr_LinkedList_erase(&list, &it);
    seek(2);
    kvr_LinkedList_erase(&list, &it);
    EXPECT_EQ(list.count, 0u);
    // Elements 1 and 2 used slots 0 and 1 and were released in that order, so 3 takes slot 0.
    // nodes.count stays 2 because released slots remain part of the array.
    add(3);
    EXPECT_EQ(list.ends[0], 0u); // the slot of 1
    EXPECT_EQ(list.ends[1], 0u);
    EXPECT_EQ(list.nodes.count, 2);
    EXPECT_EQ(values(), (std::vector<int64_t>{3}));
}

TEST_F(Int64LinkedList, ToArrayCopiesTheSequence) {
    void *out = nullptr;
    EXPECT_EQ(kvr_LinkedList_toArray(&list, &out), KVR_ERROR_STATE);
    for (int64_t v : {1, 2, 3, 4}) add(v);
    seek(2);
    kvr_LinkedList_erase(&list, &it);
    add(5); // reuses the slot of 2
    ASSERT_EQ(kvr_LinkedList_toArray(&list, &out), KVR_OK);
    const auto *a = static_cast<int64_t *>(out);
    // In slot order the array would read 1, 5, 3, 4, since 5 sits in slot 1; the expected result
    // shows that the copy follows the links.
    EXPECT_EQ((std::vector<int64_t>(a, a + list.count)), (std::vector<int64_t>{1, 3, 4, 5}));
    // The array comes from the list's heap and belongs to the caller; teardown would report it as
    // used otherwise.
    kvr_Heap2_free(arena.heap(), out);
}

TEST_F(Int64LinkedList, InitForgetsTheElementFunctionsAndDestructDestroysLiveElements) {
    kvr_LinkedList_setElementFunc(&list, nullptr, logInit, logDestroy, logAssign);
    for (int64_t v : {1, 2, 3}) add(v);
    EXPECT_EQ(log.assign, 3 + 3); // the zeroed template into each new slot, then the element
    seek(2);
    kvr_LinkedList_erase(&list, &it);
    EXPECT_EQ(log.destroyed, (std::vector<int64_t>{2}));
    ASSERT_EQ(kvr_LinkedList_init(&list), KVR_OK); // drops 1 and 3 without destroy
    EXPECT_EQ(log.destroy, 1);
    EXPECT_EQ(list.destroy, nullptr);
    add(7);
    EXPECT_EQ(log.assign, 6); // bytes now
    kvr_LinkedList_setElementFunc(&list, nullptr, nullptr, logDestroy, nullptr);
    for (int64_t v : {8, 9}) add(v);
    seek(8);
    kvr_LinkedList_erase(&list, &it);
    // Clearing the log here means that the calls recorded below come from the destruct alone. The
    // slots now hold 7, a released 8, and 9.
    log = ElementLog{};
    ASSERT_EQ(kvr_destruct_LinkedList(&list), KVR_OK);
    EXPECT_EQ(log.destroyed, (std::vector<int64_t>{7, 9})); // not the released slot of 8
    // Teardown destructs `list` again, so it has to be constructed once more.
    kvr_construct_LinkedList(&list, arena.heap(), 8);
}

TEST_F(Int64LinkedList, AddAndInsertWithoutAnyNodeLeaveTheListUnchanged) {
    for (int64_t v = 0; v < 4; ++v) add(v); // fills the node array's 4 slots
    arena.exhaust();
    EXPECT_EQ(add(4), KVR_ERROR_MALLOC); // no temporary block
    arena.release();
    arena.exhaustExcept(64); // a temporary block, but no room to grow the node array
    EXPECT_EQ(add(4), KVR_ERROR_MALLOC);
    seek(2);
    EXPECT_EQ(insert(9), KVR_ERROR_MALLOC);
    arena.release();
    EXPECT_EQ(list.count, 4u);
    EXPECT_EQ(list.nodes.count, 4);
    EXPECT_EQ(values(), (std::vector<int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(add(4), KVR_OK);
}

TEST_F(Int64LinkedList, InitWithoutRoomForTheEnds) {
    kvr_LinkedList fresh;
    kvr_construct_LinkedList(&fresh, arena.heap(), 8);
    arena.exhaust();
    EXPECT_EQ(kvr_LinkedList_init(&fresh), KVR_ERROR_MALLOC);
    EXPECT_EQ(fresh.ends, nullptr);
    // With `ends` still null the list has to behave as an empty one when iterated.
    kvr_LinkedList_first(&fresh, &it);
    EXPECT_EQ(kvr_LinkedListIterator_hasNext(&it), 0);
    EXPECT_EQ(kvr_LinkedListIterator_next(&it), nullptr);
    arena.release();
    kvr_destruct_LinkedList(&fresh);
}

TEST_F(Int64LinkedList, RandomisedAgainstStdList) {
    std::mt19937 rng(3);
    std::list<int64_t> model;
    for (int step = 0; step < 4000; ++step) {
        // Values 2 and 3 both erase, so about half the steps remove a node and the list stays
        // short, which makes emptying and slot reuse frequent.
        const uint32_t op = rng() % 4;
        if (op == 0 || model.empty()) {
            model.push_back(step);
            ASSERT_EQ(add(step), KVR_OK);
            continue;
        }
        const size_t at = rng() % model.size();
        auto pos = std::next(model.begin(), static_cast<std::ptrdiff_t>(at));
        // Values are step numbers and therefore unique, so seek() lands on the node matching
        // `pos`. It must read *pos before model.erase invalidates that iterator.
        seek(*pos);
        if (op == 1) {
            model.insert(pos, step);
            ASSERT_EQ(insert(step), KVR_OK);
        } else {
            model.erase(pos);
            ASSERT_EQ(kvr_LinkedList_erase(&list, &it), KVR_OK);
        }
        if (step % 50 == 0) {
            ASSERT_EQ(values(), std::vector<int64_t>(model.begin(), model.end()));
        }
    }
    EXPECT_EQ(values(), std::vector<int64_t>(model.begin(), model.end()));
}

} // namespace

/*
 * Tests the red-black tree that keeps fixed-size elements inside its nodes. blackHeight() checks
 * links, colours and order recursively, expectValid() adds the rule for the root, and contents()
 * reads the elements in iteration order, so a test can check structure and sequence separately.
 * The Int64Tree fixture uses compareInt64 and counts callback calls in an ElementLog reached
 * through g_log. Beyond plain inserts and deletes, the tests fix what happens with equal elements,
 * failing callbacks, exhausted memory and copying.
 */
#include "kelvor/kvr_rbtree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "collection/arena_fixture.h"

namespace {

// Copies the first eight element bytes with memcpy, so the read does not depend on the alignment
// of the element within the node.
int64_t valueOf(kvr_RedBlackTreeNode *node) {
    int64_t v;
    std::memcpy(&v, KVR_RBTREE_NODE_ELEMENT(node), sizeof v);
    return v;
}

// Checks links, order and colours below `node`; returns the black height, or -1.
int blackHeight(const kvr_RedBlackTreeNode *node, const kvr_RedBlackTreeNode *parent, int *height) {
    if (node == nullptr) {
        *height = 0;
        // A missing child counts as one black node, so a valid subtree yields at least 1 and
        // cannot be confused with the -1 for an error.
        return 1;
    }
    if (node->parent != parent) return -1;
    if (node->colour != KVR_RBTREE_RED && node->colour != KVR_RBTREE_BLACK) return -1;
    if (node->colour == KVR_RBTREE_RED && parent != nullptr && parent->colour == KVR_RBTREE_RED) return -1;
    auto *n = const_cast<kvr_RedBlackTreeNode *>(node);
    // Equal neighbours are rejected too, as the tree holds no duplicates. Just the direct children
    // are compared here; tests that compare contents() cover the order as a whole.
    if (node->left != nullptr && valueOf(node->left) >= valueOf(n)) return -1;
    if (node->right != nullptr && valueOf(node->right) <= valueOf(n)) return -1;
    int hl, hr;
    const int bl = blackHeight(node->left, node, &hl);
    const int br = blackHeight(node->right, node, &hr);
    // If only `br` is -1 it differs from `bl`, so both failures are caught. Returning here also
    // keeps hl and hr from being read, as a failed call may not have set them.
    if (bl < 0 || bl != br) return -1;
    *height = 1 + (hl > hr ? hl : hr);
    // A black node with two red leaves gets 1 from each child and returns 2; a red leaf returns 1.
    return bl + (node->colour == KVR_RBTREE_BLACK ? 1 : 0);
}

void expectValid(const kvr_RedBlackTree &tree, int *heightOut = nullptr) {
    int height = 0;
    ASSERT_TRUE(tree.root == nullptr || tree.root->colour == KVR_RBTREE_BLACK);
    // An empty tree passes, since a null root has black height 1. Passing nullptr as the parent
    // also requires the root to have no parent.
    ASSERT_GT(blackHeight(tree.root, nullptr, &height), 0);
    if (heightOut) *heightOut = height;
}

std::vector<int64_t> contents(kvr_RedBlackTree *tree) {
    std::vector<int64_t> out;
    kvr_RedBlackTreeIterator it;
    kvr_RedBlackTree_iterator(tree, &it);
    while (kvr_RedBlackTreeIterator_hasNext(&it)) out.push_back(valueOf(kvr_RedBlackTreeIterator_next(&it)));
    return out;
}

struct Int64Tree : ::testing::Test {
    TestArena arena;
    ElementLog log;
    kvr_RedBlackTree tree;
    void SetUp() override {
        g_log = &log;
        kvr_construct_RedBlackTree(&tree, arena.heap(), sizeof(int64_t));
        kvr_RedBlackTree_setElementFunc(&tree, nullptr, nullptr, nullptr, nullptr, compareInt64);
    }
    void TearDown() override {
        kvr_destruct_RedBlackTree(&tree);
        EXPECT_EQ(arena.used(), 0u);
    }
    kvr_Result insert(int64_t v, int32_t replace = 0) { return kvr_RedBlackTree_insert(&tree, &v, replace); }
    kvr_Result erase(int64_t v) { return kvr_RedBlackTree_delete(&tree, &v); }
};

TEST(RedBlackTree, DefaultCompareOrdersByLeadingInt32) {
    TestArena arena;
    kvr_RedBlackTree tree;
    kvr_construct_RedBlackTree(&tree, arena.heap(), 8);
    EXPECT_EQ(tree.context, arena.heap());
    for (int32_t k : {5, 1, 3}) {
        int32_t element[2] = {k, 100 + k};
        ASSERT_EQ(kvr_RedBlackTree_insert(&tree, element, 0), KVR_OK);
    }
    kvr_RedBlackTreeIterator it;
    kvr_RedBlackTree_iterator(&tree, &it);
    std::vector<int32_t> keys;
    while (kvr_RedBlackTreeIterator_hasNext(&it)) {
        auto *e = static_cast<int32_t *>(KVR_RBTREE_NODE_ELEMENT(kvr_RedBlackTreeIterator_next(&it)));
        keys.push_back(e[0]);
        EXPECT_EQ(e[1], 100 + e[0]);
    }
    EXPECT_EQ(keys, (std::vector<int32_t>{1, 3, 5}));
    // An exhausted iterator stays exhausted.
    EXPECT_EQ(kvr_RedBlackTreeIterator_next(&it), nullptr);
    EXPECT_EQ(it.node, nullptr);
    EXPECT_EQ(it.tree, &tree);

    // The wrapping difference makes INT32_MAX and -1 each "smaller" than the other.
    int32_t big[2] = {2147483647, 0}, minusOne[2] = {-1, 0};
    kvr_RedBlackTree_clear(&tree);
    kvr_RedBlackTree_insert(&tree, big, 0);
    // Here -1 - 2147483647 is -2147483648, and 2147483647 - (-1) wraps to the same value. Keys
    // ordered by this default therefore have to lie less than 2^31 apart.
    EXPECT_EQ(kvr_RedBlackTree_get(&tree, minusOne), nullptr);
    kvr_destruct_RedBlackTree(&tree);
    EXPECT_EQ(arena.used(), 0u);
}

TEST_F(Int64Tree, InsertKeepsOrReplacesAnEqualElement) {
    // The comparison sees only the first int64, so (key, payload) pairs with
    // an equal key collide.
    kvr_construct_RedBlackTree(&tree, arena.heap(), 16);
    kvr_RedBlackTree_setElementFunc(&tree, nullptr, logInit, logDestroy, nullptr, compareInt64);
    int64_t a[2] = {7, 1}, b[2] = {7, 2};
    ASSERT_EQ(kvr_RedBlackTree_insert(&tree, a, 0), KVR_OK);
    EXPECT_EQ(log.init, 1);
    ASSERT_EQ(kvr_RedBlackTree_insert(&tree, b, 0), KVR_OK);
    auto *stored = static_cast<int64_t *>(kvr_RedBlackTree_get(&tree, b));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored[1], 1);
    ASSERT_EQ(kvr_RedBlackTree_insert(&tree, b, 1), KVR_OK);
    // `stored` was fetched before the replacement and is still valid: the new bytes went into the
    // same node.
    EXPECT_EQ(stored[1], 2);
    EXPECT_EQ(tree.count, 1u);
    EXPECT_EQ(log.init, 1);    // no new node for a replaced value
    EXPECT_EQ(log.destroy, 0); // and the old value is overwritten, not destroyed
}

TEST_F(Int64Tree, ReplaceGoesThroughAssign) {
    kvr_RedBlackTree_setElementFunc(&tree, nullptr, nullptr, nullptr, logAssign, compareInt64);
    // Assign runs once when 3 is first stored and once when it is replaced; keeping the old
    // element calls nothing.
    insert(3);
    EXPECT_EQ(log.assign, 1);
    insert(3, 1);
    EXPECT_EQ(log.assign, 2);
    insert(3, 0);
    EXPECT_EQ(log.assign, 2);
}

TEST_F(Int64Tree, DeletingATwoChildNodeMovesThePredecessorIntoIt) {
    for (int64_t v : {20, 10, 30, 5, 15}) ASSERT_EQ(insert(v), KVR_OK);
    int64_t key = 10, pred = 5;
    // 10 is the left child of 20 and has the children 5 and 15. The pointer is taken before the
    // delete to see which node survives.
    auto *tenSlot = static_cast<int64_t *>(kvr_RedBlackTree_get(&tree, &key));
    ASSERT_NE(tenSlot, nullptr);
    ASSERT_EQ(erase(10), KVR_OK);
    EXPECT_EQ(*tenSlot, 5); // the node stayed; it now holds the predecessor
    // For callers this means that a delete can invalidate element pointers to a different key: the
    // node that held 5 is the one taken out.
    EXPECT_EQ(kvr_RedBlackTree_get(&tree, &pred), tenSlot);
    EXPECT_EQ(erase(10), KVR_ERROR_PARAM);
    EXPECT_EQ(contents(&tree), (std::vector<int64_t>{5, 15, 20, 30}));
    expectValid(tree);
}

TEST_F(Int64Tree, AscendingInsertsAndRandomDeletesKeepTheInvariants) {
    for (int64_t v = 1; v <= 1000; ++v) ASSERT_EQ(insert(v), KVR_OK);
    int height = 0;
    expectValid(tree, &height);
    // That allows at most 19 levels for 1000 elements, while an unbalanced tree would reach 1000
    // with ascending input.
    EXPECT_LE(height, 2 * 9.97); // 2 log2(1001)
    EXPECT_EQ(tree.count, 1000u);

    std::vector<int64_t> order(1000);
    for (int i = 0; i < 1000; ++i) order[i] = i + 1;
    std::mt19937 rng(11);
    std::shuffle(order.begin(), order.end(), rng);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(erase(order[i]), KVR_OK);
        if (i % 7 == 0) expectValid(tree);
    }
    EXPECT_EQ(tree.root, nullptr);
    EXPECT_EQ(tree.count, 0u);
}

TEST_F(Int64Tree, RandomisedAgainstStdSet) {
    std::mt19937 rng(2024);
    // 601 possible values over 20000 steps make duplicates and absent keys common; inserting a
    // present value must return KVR_OK and leave the count alone.
    std::uniform_int_distribution<int64_t> value(-300, 300);
    std::set<int64_t> model;
    for (int step = 0; step < 20000; ++step) {
        const int64_t v = value(rng);
        if (rng() % 3 == 0) {
            const bool present = model.erase(v) != 0;
            ASSERT_EQ(erase(v), present ? KVR_OK : KVR_ERROR_PARAM);
        } else {
            model.insert(v);
            ASSERT_EQ(insert(v), KVR_OK);
        }
        ASSERT_EQ(tree.count, model.size());
        if (step % 500 == 0) {
            expectValid(tree);
            ASSERT_EQ(contents(&tree), std::vector<int64_t>(model.begin(), model.end()));
        }
    }
}

TEST_F(Int64Tree, ClearDestroysInPostOrderAndOrsTheResults) {
    kvr_RedBlackTree_setElementFunc(&tree, nullptr, nullptr, logDestroy, nullptr, compareInt64);
    for (int64_t v : {2, 1, 3}) insert(v);
    // Each destroy call reports the error, yet the clear goes on to the remaining elements and
    // still empties the tree.
    log.destroyResult = KVR_ERROR_STATE;
    EXPECT_EQ(kvr_RedBlackTree_clear(&tree), KVR_ERROR_STATE);
    EXPECT_EQ(log.destroyed, (std::vector<int64_t>{1, 3, 2}));
    EXPECT_EQ(tree.root, nullptr);
    EXPECT_EQ(tree.count, 0u);
    log.destroyResult = KVR_OK;
}

TEST_F(Int64Tree, DeleteReturnsTheDestroyResult) {
    kvr_RedBlackTree_setElementFunc(&tree, nullptr, nullptr, logDestroy, nullptr, compareInt64);
    insert(1);
    log.destroyResult = KVR_ERROR_STATE;
    // The callback's error is passed on, but the element is gone regardless. An absent key gives
    // KVR_ERROR_PARAM instead.
    EXPECT_EQ(erase(1), KVR_ERROR_STATE);
    EXPECT_EQ(tree.count, 0u);
    log.destroyResult = KVR_OK;
}

TEST_F(Int64Tree, FailedNodeAllocationLeavesTheTreeUnchanged) {
    for (int64_t v : {1, 2, 3}) insert(v);
    arena.exhaust();
    EXPECT_EQ(insert(4), KVR_ERROR_MALLOC);
    EXPECT_EQ(tree.count, 3u);
    EXPECT_EQ(contents(&tree), (std::vector<int64_t>{1, 2, 3}));
    arena.release();
}

TEST_F(Int64Tree, CopyRebuildsTheSameShapeWithTheSourceSettings) {
    for (int64_t v = 1; v <= 50; ++v) insert(v);
    // The logging functions are installed after the inserts, so the counts of 50 below come from
    // the copy alone.
    kvr_RedBlackTree_setElementFunc(&tree, &log, logInit, nullptr, logAssign, compareInt64);
    kvr_RedBlackTree copy;
    // The target starts with a different element size and gets one element of its own; the copy
    // has to drop both.
    kvr_construct_RedBlackTree(&copy, arena.heap(), 1);
    int64_t stale = 99;
    kvr_RedBlackTree_insert(&copy, &stale, 0);
    ASSERT_EQ(kvr_RedBlackTree_copy(&copy, &tree), KVR_OK);
    EXPECT_EQ(copy.count, 50u);
    EXPECT_EQ(copy.elementSize, 8u);
    EXPECT_EQ(copy.context, &log);
    EXPECT_EQ(log.init, 50);
    EXPECT_EQ(log.assign, 50);
    // Same shape and colours, node for node.
    kvr_RedBlackTreeIterator a, b;
    kvr_RedBlackTree_iterator(&tree, &a);
    kvr_RedBlackTree_iterator(&copy, &b);
    // Values are unique, so equal sequences with equal parent values prove the same shape.
    while (kvr_RedBlackTreeIterator_hasNext(&a)) {
        kvr_RedBlackTreeNode *x = kvr_RedBlackTreeIterator_next(&a), *y = kvr_RedBlackTreeIterator_next(&b);
        ASSERT_NE(y, nullptr);
        EXPECT_EQ(valueOf(x), valueOf(y));
        EXPECT_EQ(x->colour, y->colour);
        EXPECT_EQ(x->parent == nullptr, y->parent == nullptr);
        if (x->parent) {
            EXPECT_EQ(valueOf(x->parent), valueOf(y->parent));
        }
    }
    EXPECT_FALSE(kvr_RedBlackTreeIterator_hasNext(&b));
    kvr_destruct_RedBlackTree(&copy);
}

TEST_F(Int64Tree, CopyThatRunsOutOfMemoryLeavesAValidEmptyTree) {
    for (int64_t v = 1; v <= 50; ++v) insert(v);
    kvr_RedBlackTree copy;
    kvr_construct_RedBlackTree(&copy, arena.heap(), 8);
    arena.exhaustExcept(40 * 48); // room for about 40 of the 50 nodes
    EXPECT_EQ(kvr_RedBlackTree_copy(&copy, &tree), KVR_ERROR_MALLOC);
    // The nodes built before memory ran out are given back; teardown's check on the arena would
    // show them otherwise.
    EXPECT_EQ(copy.root, nullptr);
    EXPECT_EQ(copy.count, 0u);
    arena.release();
    EXPECT_EQ(kvr_Heap2_checks(arena.heap()), 1);
    // Still usable.
    int64_t v = 5;
    EXPECT_EQ(kvr_RedBlackTree_insert(&copy, &v, 0), KVR_OK);
    kvr_destruct_RedBlackTree(&copy);
}

} // namespace

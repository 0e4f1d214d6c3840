/*
 * Exercises a pool of equal-sized blocks and the containers that take their nodes from it: a
 * height-balanced tree, a doubly linked list and the base they share. The pool gets memory in
 * chunks and counts the blocks handed out (inUse) and the containers attached (users). A container
 * gets its pool from init, which makes one it owns, or from setFactory, which attaches a shared
 * one. It needs a pool before its first insert, and its nodes must go back to the pool they came
 * from. The tests follow these counters, the links between nodes and, at the end, the bytes still
 * used in the arena.
 */
#include "kelvor/kvr_factory.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "collection/arena_fixture.h"

namespace {

// Compares instead of subtracting, since a 64-bit difference need not fit the int32_t result: 2^32
// - 0 would be cut to 0 and read as equal.
int32_t compareWords(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

TEST(Factory, BlockSizeRoundsUpToEight) {
    TestArena arena;
    kvr_Factory f;
    kvr_construct_Factory(&f, arena.heap());
    // Pairs of requested and expected size. One factory can be initialised again and again here
    // because none of its blocks is in use.
    const uint32_t cases[][2] = {{0, 0}, {1, 8}, {8, 8}, {9, 16}, {40, 40}, {41, 48}};
    for (const auto &c : cases) {
        ASSERT_EQ(kvr_Factory_init(&f, 0, c[0], 0), KVR_OK);
        EXPECT_EQ(f.blockSize, c[1]) << c[0];
    }
    kvr_destruct_Factory(&f);
}

TEST(Factory, GrowableDoublesFromEightAndHandsOutTheLastBlockFirst) {
    TestArena arena;
    kvr_Factory f;
    kvr_construct_Factory(&f, arena.heap());
    ASSERT_EQ(kvr_Factory_init(&f, 1, 24, 0), KVR_OK);
    std::vector<uint32_t> capacities;
    std::vector<void *> blocks;
    for (int i = 0; i < 17; ++i) {
        blocks.push_back(kvr_Factory_alloc(&f));
        ASSERT_NE(blocks.back(), nullptr);
        if (i == 0 || i == 8 || i == 16) {
            // The newest chunk's last block comes first.
            auto *first = static_cast<char *>(*static_cast<void **>(f.chunks));
            // Size of the chunk just added, not the total: capacity goes 8, 16, 32, so the chunks
            // have 8, 8 and 16 blocks. The block handed out first lies 7 * 24 = 168 bytes into the
            // first two chunks and 15 * 24 = 360 into the third.
            const uint32_t n = i == 0 ? 8 : (i == 8 ? 8 : 16);
            EXPECT_EQ(blocks.back(), first + (n - 1) * 24);
        }
        capacities.push_back(f.capacity);
    }
    EXPECT_EQ(capacities[0], 8u);
    EXPECT_EQ(capacities[8], 16u);
    EXPECT_EQ(capacities[16], 32u);
    EXPECT_EQ(f.inUse, 17u);
    // With 17 blocks handed out, a new init is refused, as it would pull the memory from under
    // them.
    EXPECT_EQ(kvr_Factory_init(&f, 1, 24, 0), KVR_ERROR_STATE);
    for (void *b : blocks) kvr_Factory_free(&f, b);
    EXPECT_EQ(kvr_Factory_free(&f, nullptr), KVR_OK);
    EXPECT_EQ(f.inUse, 0u);
    EXPECT_EQ(kvr_Factory_alloc(&f), blocks.back()); // freed blocks are reused, last freed first
    kvr_Factory_free(&f, blocks.back());
    EXPECT_EQ(kvr_destruct_Factory(&f), KVR_OK);
    EXPECT_EQ(arena.used(), 0u);
}

TEST(Factory, FixedPoolRunsDryAndOversizedChunksFail) {
    TestArena arena;
    kvr_Factory f;
    kvr_construct_Factory(&f, arena.heap());
    ASSERT_EQ(kvr_Factory_init(&f, 0, 16, 2), KVR_OK);
    void *a = kvr_Factory_alloc(&f), *b = kvr_Factory_alloc(&f);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(kvr_Factory_alloc(&f), nullptr);
    // Both blocks must be back before init is called again, which fails while blocks are in use.
    kvr_Factory_free(&f, a);
    kvr_Factory_free(&f, b);
    // 2^28 blocks of 16 bytes would need 2^32 + 16 bytes: refused, not truncated.
    EXPECT_EQ(kvr_Factory_init(&f, 1, 16, 0x10000000u), KVR_ERROR_MALLOC);
    EXPECT_EQ(f.capacity, 0u);
    // A starting capacity of 0 asks for no chunk yet, so the huge block size is accepted. The
    // failure comes with the first alloc, whose 8 blocks would take 2^31 bytes.
    EXPECT_EQ(kvr_Factory_init(&f, 1, 0x10000000u, 0), KVR_OK);
    EXPECT_EQ(kvr_Factory_alloc(&f), nullptr); // 8 blocks of 2^28 bytes
    kvr_destruct_Factory(&f);
    EXPECT_EQ(arena.used(), 0u);
}

struct WordSet : ::testing::Test {
    TestArena arena;
    kvr_Set set;
    void SetUp() override {
        kvr_construct_Set(&set, arena.heap());
        // The order must be set before the first insert, since the tree is arranged by it.
        set.compare = compareWords;
        // The cast relies on kvr_Set beginning with the fields of kvr_Container. The arguments ask
        // for a growable pool of node-sized blocks that starts empty.
        ASSERT_EQ(kvr_Container_init(reinterpret_cast<kvr_Container *>(&set), 1, sizeof(kvr_SetNode), 0), KVR_OK);
    }
    void TearDown() override {
        kvr_destruct_Set(&set);
        EXPECT_EQ(arena.used(), 0u);
    }
    std::vector<uint64_t> values() {
        std::vector<uint64_t> out;
        // Walks from the smallest node to the largest, so the result is in the order given by
        // compare.
        for (kvr_SetNode *n = kvr_Set_getFront(&set); n != nullptr; n = kvr_SetIterator_getNext(n))
            out.push_back(n->value);
        return out;
    }
    // Checks links, order, stored heights and the balance; returns the height.
    // Deletions may leave a node off by two (a right-heavy node whose child is
    // evenly balanced is rotated twice), so `slack` admits that after erases.
    static int32_t check(const kvr_SetNode *n, const kvr_SetNode *parent, int32_t slack = 1) {
        if (n == nullptr) return 0;
        EXPECT_EQ(n->parent, parent);
        if (n->left != nullptr) {
            EXPECT_LT(n->left->value, n->value);
        }
        if (n->right != nullptr) {
            EXPECT_GT(n->right->value, n->value);
        }
        const int32_t l = check(n->left, n, slack), r = check(n->right, n, slack);
        EXPECT_LE(l - r, slack);
        EXPECT_LE(r - l, slack);
        const int32_t h = (l > r ? l : r) + 1;
        EXPECT_EQ(n->height, h) << n->value;
        return h;
    }
};

TEST_F(WordSet, AscendingInsertsBalanceAroundTheMiddle) {
    for (uint64_t v = 1; v <= 7; ++v) ASSERT_NE(kvr_Set_insert(&set, v), nullptr);
    ASSERT_NE(set.root, nullptr);
    // Seven nodes exactly fill three levels, with 4 in the middle. Without rotations, ascending
    // values would form a chain seven deep.
    EXPECT_EQ(set.root->value, 4u);
    EXPECT_EQ(set.root->height, 3);
    check(set.root, nullptr);
    EXPECT_EQ(set.factory->inUse, 7u);
}

TEST_F(WordSet, InsertOfAPresentValueReplacesTheWord) {
    // Looks at the low 32 bits, so 5 and 0x100000005 count as equal though the words differ.
    // Changing compare is possible here because the set is still empty.
    int32_t (*byLow32)(uint64_t, uint64_t) = [](uint64_t a, uint64_t b) {
        return compareWords(a & 0xFFFFFFFFu, b & 0xFFFFFFFFu);
    };
    set.compare = byLow32;
    kvr_SetNode *node = kvr_Set_insert(&set, 5);
    // A null result here means that the value was present, not that memory ran out. The node stays
    // where it is and takes the new word, so pointers to it remain valid.
    EXPECT_EQ(kvr_Set_insert(&set, 0x100000005ull), nullptr);
    EXPECT_EQ(node->value, 0x100000005ull);
    EXPECT_EQ(set.count, 1u);
    EXPECT_EQ(kvr_Set_find(&set, 5), node);
    EXPECT_EQ(kvr_Set_find(&set, 6), nullptr);
}

TEST_F(WordSet, EraseEveryShapeAndClear) {
    for (uint64_t v : {50, 30, 70, 20, 40, 60, 80, 35, 45, 65}) kvr_Set_insert(&set, v);
    // Two children whose right child has a left subtree, two children whose
    // right child has none, one child, a leaf.
    for (uint64_t v : {30, 70, 80, 45}) {
        kvr_SetNode *n = kvr_Set_find(&set, v);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(kvr_Set_erase(&set, n), KVR_OK);
        check(set.root, nullptr);
    }
    EXPECT_EQ(values(), (std::vector<uint64_t>{20, 35, 40, 50, 60, 65}));
    EXPECT_EQ(kvr_Set_clear(&set), KVR_OK);
    EXPECT_EQ(set.root, nullptr);
    EXPECT_EQ(set.count, 0u);
    // Clear returns the nodes but keeps the factory attached, otherwise this counter could not be
    // read.
    EXPECT_EQ(set.factory->inUse, 0u);
}

TEST_F(WordSet, ErasingATwoChildNodeRebalancesItsAncestors) {
    for (uint64_t v : {50, 20, 70, 10, 30, 60, 80, 40, 55, 65, 75, 85, 52}) kvr_Set_insert(&set, v);
    ASSERT_EQ(set.root->value, 50u);
    // The longest path is 50, 70, 60, 55, 52. The left side of the root is 3 high and the right
    // side 4, so losing one level on the left tips the balance.
    ASSERT_EQ(check(set.root, nullptr), 5);
    // 30 (no left child) replaces 20: the left subtree shrinks from 3 to 2
    // while 30 itself keeps height 2, and the root must still notice.
    kvr_Set_erase(&set, kvr_Set_find(&set, 20));
    // The right side is now 4 high against 2, and within it 60 (height 3) outweighs 80 (height 2).
    // A double rotation therefore lifts 60 to the root, which brings the height from 5 to 4.
    EXPECT_EQ(set.root->value, 60u);
    EXPECT_EQ(check(set.root, nullptr), 4);
}

TEST_F(WordSet, RandomisedAgainstStdSet) {
    std::mt19937_64 rng(31);
    std::set<uint64_t> model;
    for (int step = 0; step < 20000; ++step) {
        // With 1000 possible values, both inserts and lookups often meet a value that is present
        // and often one that is not.
        const uint64_t v = rng() % 1000;
        if (rng() % 3 == 0) {
            kvr_SetNode *n = kvr_Set_find(&set, v);
            ASSERT_EQ(n != nullptr, model.count(v) == 1);
            if (n != nullptr) {
                kvr_Set_erase(&set, n);
                model.erase(v);
            }
        } else {
            const bool fresh = model.insert(v).second;
            ASSERT_EQ(kvr_Set_insert(&set, v) != nullptr, fresh);
        }
        ASSERT_EQ(set.count, model.size());
        // The check visits the whole tree, so it runs once in 1000 steps. Slack 2 is needed
        // because erases are among the steps.
        if (step % 1000 == 0) check(set.root, nullptr, 2);
    }
    const int32_t height = check(set.root, nullptr, 2);
    // Ten levels can hold 1023 values, so the bound is twice the height of a full tree for the
    // 1000 possible values.
    EXPECT_LE(height, 2 * 10); // about 600 values
    EXPECT_EQ(values(), std::vector<uint64_t>(model.begin(), model.end()));
}

TEST(Set, WithoutAFactoryOrBlocksNothingIsInserted) {
    TestArena arena;
    kvr_Set set;
    kvr_construct_Set(&set, arena.heap());
    set.compare = compareWords;
    EXPECT_EQ(kvr_Set_insert(&set, 1), nullptr);
    // A fixed pool of one block.
    kvr_Container_init(reinterpret_cast<kvr_Container *>(&set), 0, sizeof(kvr_SetNode), 1);
    EXPECT_NE(kvr_Set_insert(&set, 1), nullptr);
    // The single block is in use, so this insert fails. It must leave the count and the links of
    // the root as they were.
    EXPECT_EQ(kvr_Set_insert(&set, 2), nullptr);
    EXPECT_EQ(set.count, 1u);
    EXPECT_EQ(set.root->left, nullptr);
    EXPECT_EQ(set.root->right, nullptr);
    kvr_destruct_Set(&set);
    EXPECT_EQ(arena.used(), 0u);
}

struct WordList : ::testing::Test {
    TestArena arena;
    kvr_List list;
    void SetUp() override {
        kvr_construct_List(&list, arena.heap());
        kvr_Container_init(reinterpret_cast<kvr_Container *>(&list), 1, sizeof(kvr_ListNode), 0);
    }
    void TearDown() override {
        kvr_destruct_List(&list);
        EXPECT_EQ(arena.used(), 0u);
    }
    // Static, so that it can check a second list too. While collecting, it tests the back links,
    // and after the loop that tail is the last node visited and count matches. An empty list must
    // have a null tail.
    static std::vector<uint64_t> values(const kvr_List &l) {
        std::vector<uint64_t> out;
        const kvr_ListNode *prev = nullptr;
        for (const kvr_ListNode *n = l.head; n != nullptr; n = n->next) {
            EXPECT_EQ(n->prev, prev);
            prev = n;
            out.push_back(n->value);
        }
        EXPECT_EQ(l.tail, prev);
        EXPECT_EQ(out.size(), l.count);
        return out;
    }
};

TEST_F(WordList, InsertBeforeHeadAndAtTheEndEraseFind) {
    // The last argument is the node to insert before, and null means the end. The list goes 2; 1
    // 2; 1 2 4; 1 2 3 4.
    kvr_List_insert(&list, 2, nullptr);
    kvr_List_insert(&list, 1, list.head);
    kvr_List_insert(&list, 4, nullptr);
    kvr_List_insert(&list, 3, list.tail);
    EXPECT_EQ(values(list), (std::vector<uint64_t>{1, 2, 3, 4}));
    EXPECT_EQ(kvr_List_find(&list, 3)->value, 3u);
    EXPECT_EQ(kvr_List_find(&list, 9), nullptr);
    EXPECT_EQ(kvr_List_erase(&list, list.head), KVR_OK);
    EXPECT_EQ(kvr_List_erase(&list, list.tail), KVR_OK);
    EXPECT_EQ(values(list), (std::vector<uint64_t>{2, 3}));
    EXPECT_EQ(list.factory->inUse, 2u);
}

TEST_F(WordList, SwapTakesTheFactoriesAlong) {
    for (uint64_t v : {1, 2, 3}) kvr_List_insert(&list, v, nullptr);
    kvr_List other;
    kvr_construct_List(&other, arena.heap());
    kvr_Container_init(reinterpret_cast<kvr_Container *>(&other), 1, sizeof(kvr_ListNode), 0);
    kvr_List_insert(&other, 9, nullptr);
    kvr_List_erase(&other, other.head); // an empty list with a factory of its own
    // Kept from before the swap, to tell afterwards which pool went where.
    kvr_Factory *mine = list.factory, *theirs = other.factory;
    ASSERT_EQ(kvr_List_swap(&other, &list), KVR_OK);
    EXPECT_EQ(values(other), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(values(list), std::vector<uint64_t>{});
    EXPECT_EQ(other.factory, mine);
    EXPECT_EQ(list.factory, theirs);
    // Had the nodes changed places without their pools, this would return blocks of one pool to
    // the other and leave mine->inUse at 3.
    kvr_List_clear(&other);
    EXPECT_EQ(mine->inUse, 0u); // every node went back to the pool it came from
    EXPECT_EQ(theirs->inUse, 0u);
    // This list now owns the pool that list started with, and teardown releases the other one
    // through list.
    kvr_destruct_List(&other);
}

TEST(Container, SharedFactoryOutlivesEachUser) {
    TestArena arena;
    kvr_Factory shared;
    kvr_construct_ListFactory(&shared, arena.heap());
    kvr_Factory_init(&shared, 1, sizeof(kvr_ListNode), 4);
    kvr_List a, b;
    kvr_construct_List(&a, arena.heap());
    kvr_construct_List(&b, arena.heap());
    kvr_Container_setFactory(reinterpret_cast<kvr_Container *>(&a), &shared);
    kvr_Container_setFactory(reinterpret_cast<kvr_Container *>(&b), &shared);
    EXPECT_EQ(shared.users, 2u);
    kvr_List_insert(&a, 1, nullptr);
    kvr_List_insert(&b, 2, nullptr);
    // Gives back the node of a and detaches it from the pool: users and inUse both fall from 2 to
    // 1, and the node of b is untouched.
    kvr_List_recycle(&a);
    EXPECT_EQ(a.factory, nullptr);
    EXPECT_EQ(shared.users, 1u);
    EXPECT_EQ(shared.inUse, 1u);
    EXPECT_EQ(b.head->value, 2u);
    // Refused while b is still attached. The pool can go once its last user has left.
    EXPECT_EQ(kvr_destruct_Factory(&shared), KVR_ERROR_STATE);
    kvr_destruct_List(&b);
    EXPECT_EQ(kvr_destruct_Factory(&shared), KVR_OK);
    kvr_destruct_List(&a);
    EXPECT_EQ(arena.used(), 0u);
}

TEST(Container, InitChoosesWhetherToOwnAFactory) {
    TestArena arena;
    kvr_Container c;
    kvr_construct_Container(&c, arena.heap());
    // With a block size of 0, or a pool that cannot grow and has 0 blocks, there is nothing to
    // hand out. Init then succeeds without making a factory, and a later insert would find none.
    EXPECT_EQ(kvr_Container_init(&c, 0, 0, 8), KVR_OK);
    EXPECT_EQ(c.factory, nullptr);
    EXPECT_EQ(kvr_Container_init(&c, 0, 16, 0), KVR_OK);
    EXPECT_EQ(c.factory, nullptr);
    EXPECT_EQ(kvr_Container_init(&c, 0, 16, 8), KVR_OK);
    ASSERT_NE(c.factory, nullptr);
    EXPECT_EQ(c.ownsFactory, 1u);
    EXPECT_EQ(c.factory->capacity, 8u);
    EXPECT_EQ(c.factory->users, 1u);
    // A second init releases the first factory.
    EXPECT_EQ(kvr_Container_init(&c, 1, 16, 0), KVR_OK);
    EXPECT_EQ(c.factory->capacity, 0u);
    arena.exhaust();
    // Works in a full arena because the old factory is released before the new one is requested.
    EXPECT_EQ(kvr_Container_init(&c, 1, 16, 0), KVR_OK); // reuses the block just released
    kvr_Container_recycle(&c);
    EXPECT_EQ(kvr_Container_init(&c, 1, 16, 0), KVR_OK);
    arena.release();
    // Must come before exhaust(), so that the factory's block is free and gets taken as well.
    // Otherwise the next init could reuse it and would not fail.
    kvr_Container_recycle(&c);
    arena.exhaust();
    EXPECT_EQ(kvr_Container_init(&c, 1, 16, 0), KVR_ERROR_MALLOC);
    // After the failure the container has no factory, and the destruct below still returns KVR_OK.
    EXPECT_EQ(c.factory, nullptr);
    arena.release();
    EXPECT_EQ(kvr_destruct_Container(&c), KVR_OK);
    EXPECT_EQ(arena.used(), 0u);
}

} // namespace

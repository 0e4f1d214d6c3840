#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kelvor/kvr_heap2.h"

namespace {

// The free tree's node as it lies in a free block, to verify the tree from outside.
struct FreeNode {
    FreeNode *left;
    FreeNode *right;
    std::uintptr_t parentWord;
};

std::uintptr_t addr(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }

// An arena over a buffer whose start is at a chosen offset from 16-byte alignment.
class Arena {
public:
    Arena(uint32_t size, uint32_t misalign = 8) : storage_(size + 64) {
        auto base = (addr(storage_.data()) + 15) & ~std::uintptr_t{15};
        memory_ = reinterpret_cast<unsigned char *>(base + misalign);
        EXPECT_EQ(kvr_construct_Env(&env_, memory_, size), KVR_OK);
    }
    kvr_Env *env() { return &env_; }
    kvr_Heap2 &heap() { return env_.heap; }
    unsigned char *memory() { return memory_; }
    void *malloc(int32_t n) { return kvr_Heap2_malloc(&env_, n); }
    kvr_Result free(void *p) { return kvr_Heap2_free(&env_, p); }

    static uint32_t blockSizeOf(const void *p) {
        return reinterpret_cast<const kvr_Heap2Block *>(static_cast<const unsigned char *>(p) - 8)->size & ~1u;
    }

    // Sizes of the blocks in address order; negative for blocks in use.
    std::vector<int64_t> layout() {
        std::vector<kvr_Heap2Block *> blocks;
        EXPECT_TRUE(walkBlocks(&blocks));
        std::vector<int64_t> out;
        for (kvr_Heap2Block *h : blocks) {
            const int64_t s = h->size & ~1u;
            out.push_back((h->size & 1u) ? -s : s);
        }
        return out;
    }

    // Checks every header, that no two free blocks are adjacent, and the free
    // tree: order, parent words, colours, black height, and that it holds
    // exactly the free blocks of the walk. Stops at the first fault, so that a
    // test can stop before the allocator walks a damaged tree itself.
    ::testing::AssertionResult verifyFreeTree(size_t *freeBlocks = nullptr) {
        std::vector<kvr_Heap2Block *> blocks;
        if (::testing::AssertionResult walked = walkBlocks(&blocks); !walked) return walked;
        std::vector<std::uintptr_t> walkedFree;
        bool prevFree = false;
        for (kvr_Heap2Block *h : blocks) {
            if (h->check != (h->size ^ KVR_HEAP2_CHECK_XOR)) return fault(h, "check word");
            const bool isFree = (h->size & 1u) == 0;
            if (isFree && prevFree) return fault(h, "free block after a free block");
            if (isFree) walkedFree.push_back(addr(h) + 8);
            prevFree = isFree;
        }

        auto *root = static_cast<FreeNode *>(heap().root);
        if (root != nullptr && root->parentWord != 1u) {
            return ::testing::AssertionFailure() << "root must be black and have no parent";
        }
        TreeWalk walk;
        walk.nodeLimit = blocks.size();
        if (!walkTree(root, nullptr, 0, &walk)) return ::testing::AssertionFailure() << walk.problem;
        if (walk.inorder != walkedFree) {
            return ::testing::AssertionFailure() << "tree holds " << walk.inorder.size() << " nodes, the walk "
                                                 << walkedFree.size() << " free blocks";
        }
        if (freeBlocks != nullptr) *freeBlocks = walk.inorder.size();
        return ::testing::AssertionSuccess();
    }

private:
    // Blocks from start to the end of the arena. Every block is at least 32
    // bytes, so the walk ends after arenaSize / 32 steps at the latest; a size
    // that would stall it or run past the end is reported instead.
    ::testing::AssertionResult walkBlocks(std::vector<kvr_Heap2Block *> *blocks) {
        auto *p = static_cast<unsigned char *>(heap().start);
        auto *end = p + heap().arenaSize;
        while (heap().blockCount != 0 && p < end) {
            auto *h = reinterpret_cast<kvr_Heap2Block *>(p);
            const uint32_t s = h->size & ~1u;
            if (s < 32 || s % 16 != 0 || s > static_cast<std::uintptr_t>(end - p)) return fault(h, "block size");
            blocks->push_back(h);
            p += s;
        }
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult fault(const kvr_Heap2Block *h, const char *what) {
        return ::testing::AssertionFailure()
               << what << " of the block at offset " << (addr(h) - addr(heap().start)) << ": size word 0x" << std::hex
               << h->size << ", check word 0x" << h->check;
    }

    struct TreeWalk {
        size_t nodeLimit = 0; // a tree with more nodes than blocks has a cycle
        int blackHeight = -1; // of the first leaf reached
        std::vector<std::uintptr_t> inorder;
        std::string problem;
    };

    // In-order walk that gives up at the first fault, and after more nodes than
    // the arena has blocks, so a cycle cannot keep it going.
    bool walkTree(FreeNode *n, FreeNode *parent, int blacks, TreeWalk *w) {
        if (n == nullptr) {
            if (w->blackHeight < 0) w->blackHeight = blacks;
            if (blacks != w->blackHeight) w->problem = "black heights differ";
            return w->problem.empty();
        }
        if (w->inorder.size() >= w->nodeLimit) {
            w->problem = "more tree nodes than blocks: a cycle";
            return false;
        }
        // A node outside the arena is not read: it may be any garbage.
        const std::uintptr_t start = addr(heap().start);
        if (addr(n) < start + 8 || addr(n) + sizeof(FreeNode) > start + heap().arenaSize) {
            w->problem = "node outside the arena";
            return false;
        }
        if (addr(n) % 16 != 0 || (n->parentWord & ~std::uintptr_t{1}) != addr(parent)) {
            w->problem = "node at offset " + std::to_string(addr(n) - addr(heap().start)) + ": wrong parent word";
            return false;
        }
        const bool red = (n->parentWord & 1u) == 0;
        if (red && parent != nullptr && (parent->parentWord & 1u) == 0) {
            w->problem = "red node with a red child";
            return false;
        }
        const int below = blacks + (red ? 0 : 1);
        if (!walkTree(n->left, n, below, w)) return false;
        if (!w->inorder.empty() && w->inorder.back() >= addr(n)) {
            w->problem = "nodes out of address order";
            return false;
        }
        w->inorder.push_back(addr(n));
        return walkTree(n->right, n, below, w);
    }

    std::vector<unsigned char> storage_;
    unsigned char *memory_;
    kvr_Env env_;
};

TEST(Heap2, ZeroSizeSentinel) {
    Arena a(1024);
    void *s0 = a.malloc(0);
    void *sneg = a.malloc(-5);
    ASSERT_NE(s0, nullptr);
    EXPECT_EQ(s0, sneg);
    EXPECT_EQ(kvr_Heap2_malloc(nullptr, 0), s0); // no heap needed for the sentinel
    EXPECT_EQ(a.free(s0), KVR_OK);
    EXPECT_EQ(a.heap().usedBytes, 0u);
    EXPECT_EQ(a.free(nullptr), KVR_OK);
    EXPECT_EQ(kvr_Heap2_malloc(nullptr, 1), nullptr);
    EXPECT_EQ(kvr_Heap2_free(nullptr, reinterpret_cast<void *>(16)), KVR_ERROR_PARAM);
}

TEST(Heap2, BlockSizesAndAlignment) {
    struct Case {
        int32_t request;
        uint32_t block;
    };
    for (Case c : {Case{1, 32}, Case{24, 32}, Case{25, 48}, Case{40, 48}, Case{41, 64}, Case{1000, 1008}}) {
        Arena a(4096);
        void *p = a.malloc(c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(addr(p) % 16, 0u);
        EXPECT_EQ(Arena::blockSizeOf(p), c.block) << c.request;
        EXPECT_EQ(a.heap().usedBytes, c.block);
        EXPECT_EQ(a.heap().blockCount, 2u);
    }
}

TEST(Heap2, FirstFitByAddressNotBestFit) {
    Arena a(4096);
    void *big = a.malloc(200);
    void *sep1 = a.malloc(8);
    void *small = a.malloc(40);
    void *sep2 = a.malloc(8);
    ASSERT_TRUE(big && sep1 && small && sep2);
    a.free(big);
    a.free(small);
    // Both free blocks fit 40 bytes; the lower one wins although the other fits exactly.
    void *p = a.malloc(40);
    EXPECT_EQ(p, big);
    EXPECT_TRUE(a.verifyFreeTree());
}

TEST(Heap2, SplitOrWholeHandOut) {
    Arena a(4096);
    void *x = a.malloc(72); // an 80-byte block
    void *fence = a.malloc(8);
    a.free(x);
    void *p48 = a.malloc(40); // need 48: split, 32 bytes stay free
    EXPECT_EQ(p48, x);
    EXPECT_EQ(Arena::blockSizeOf(p48), 48u);
    ASSERT_GE(a.layout().size(), 2u);
    EXPECT_EQ(a.layout()[1], 32);
    a.free(p48);
    void *p64 = a.malloc(56); // need 64: 80 - 64 < 32, handed out whole
    EXPECT_EQ(p64, x);
    EXPECT_EQ(Arena::blockSizeOf(p64), 80u);
    a.free(fence);
    EXPECT_TRUE(a.verifyFreeTree());
}

TEST(Heap2, CoalescesWithBothNeighbours) {
    Arena a(4096);
    void *p[4];
    for (auto &q : p) q = a.malloc(24);
    a.free(p[0]);
    a.free(p[2]);
    uint32_t before = a.heap().blockCount;
    EXPECT_EQ(a.free(p[1]), KVR_OK);
    EXPECT_EQ(a.heap().blockCount, before - 2);
    ASSERT_FALSE(a.layout().empty());
    EXPECT_EQ(a.layout().front(), 96);
    a.free(p[3]);
    EXPECT_EQ(a.layout(), std::vector<int64_t>{int64_t{a.heap().arenaSize}});
    EXPECT_EQ(a.heap().peakUsedBytes, 128u);
}

TEST(Heap2, RefusedFreesChangeNothing) {
    Arena a(4096);
    void *p = a.malloc(24);
    void *q = a.malloc(24);
    ASSERT_EQ(a.free(p), KVR_OK);
    auto layout = a.layout();
    EXPECT_EQ(a.free(p), KVR_ERROR_STATE) << "double free";
    EXPECT_EQ(a.layout(), layout);

    // A pointer outside the arena is refused before anything behind it is read.
    alignas(16) unsigned char outside[64] = {};
    EXPECT_EQ(a.free(outside + 16), KVR_ERROR_PARAM);
    EXPECT_EQ(a.free(reinterpret_cast<void *>(8)), KVR_ERROR_PARAM);

    auto *qh = reinterpret_cast<kvr_Heap2Block *>(static_cast<unsigned char *>(q) - 8);
    kvr_Heap2Block saved = *qh;
    qh->check ^= 0x100;
    EXPECT_EQ(a.free(q), KVR_ERROR_STATE);
    EXPECT_EQ(kvr_Heap2_checks(a.env()), 0);
    EXPECT_EQ(kvr_destruct_Env(a.env()), KVR_ERROR_STATE);
    *qh = saved;
    EXPECT_EQ(kvr_Heap2_checks(a.env()), 1);
    EXPECT_EQ(kvr_destruct_Env(a.env()), KVR_ERROR_STATE) << "block still in use";
    EXPECT_EQ(a.free(q), KVR_OK);
    EXPECT_EQ(kvr_destruct_Env(a.env()), KVR_OK);
}

TEST(Heap2, DamagedHeaderOfAFreeBlockStopsMalloc) {
    Arena a(1024);
    auto *h = static_cast<kvr_Heap2Block *>(a.heap().start);
    h->check = 0;
    EXPECT_EQ(a.malloc(16), nullptr);
    EXPECT_EQ(kvr_Heap2_checks(a.env()), 0);
}

TEST(Heap2, SmallAndDegenerateArenas) {
    {
        Arena a(40, 8); // memory at 8 mod 16: no padding, one 32-byte block
        EXPECT_EQ(a.heap().arenaSize, 32u);
        EXPECT_EQ(a.heap().blockCount, 1u);
        void *p = a.malloc(24);
        EXPECT_NE(p, nullptr);
        EXPECT_EQ(a.malloc(1), nullptr);
        a.free(p);
    }
    {
        Arena a(39, 8);
        EXPECT_EQ(a.heap().root, nullptr);
        EXPECT_EQ(a.malloc(1), nullptr);
        EXPECT_EQ(kvr_Heap2_checks(a.env()), 1);
        EXPECT_EQ(kvr_destruct_Env(a.env()), KVR_OK);
    }
    {
        Arena a(100, 0); // 8 bytes of padding bring the first header to 8 mod 16
        EXPECT_EQ(addr(a.heap().start), addr(a.memory()) + 8);
        EXPECT_EQ(a.heap().arenaSize, 80u);
    }
    kvr_Env env;
    unsigned char m[64];
    EXPECT_EQ(kvr_construct_Env(nullptr, m, 64), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_construct_Env(&env, nullptr, 64), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_construct_Env(&env, m, 0x80000000u), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_construct_Env(&env, nullptr, 0), KVR_OK);
    EXPECT_EQ(kvr_Heap2_malloc(&env, 1), nullptr);
    EXPECT_EQ(kvr_destruct_Env(&env), KVR_OK);
    EXPECT_EQ(kvr_destruct_Env(nullptr), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_Heap2_checks(nullptr), 0);
    EXPECT_EQ(kvr_Heap2_dump(&env), 0);
}

TEST(Heap2, HugeRequestsFailInsteadOfWrapping) {
    Arena a(4096);
    for (int32_t n : {0x7FFFFFFF, 0x7FFFFFF8, 0x7FFFFFF0, 4096}) EXPECT_EQ(a.malloc(n), nullptr) << n;
    EXPECT_EQ(a.heap().usedBytes, 0u);
}

// Many thousand random operations against a model of the live blocks.
TEST(Heap2, RandomizedAgainstModel) {
    Arena a(1 << 18);
    std::mt19937 rng(20261231);
    std::map<std::uintptr_t, std::pair<uint32_t, unsigned char>> live; // address -> (size, fill)
    uint64_t usedModel = 0;
    for (int step = 0; step < 40000; ++step) {
        bool doAlloc = live.empty() || (rng() % 100) < 55;
        if (doAlloc) {
            int32_t n = static_cast<int32_t>(rng() % ((rng() % 8 == 0) ? 4000 : 200)) + 1;
            auto *p = static_cast<unsigned char *>(a.malloc(n));
            if (p == nullptr) continue;
            ASSERT_EQ(addr(p) % 16, 0u);
            uint32_t block = Arena::blockSizeOf(p);
            ASSERT_GE(block, static_cast<uint32_t>(n) + 8);
            auto next = live.lower_bound(addr(p));
            if (next != live.end()) {
                ASSERT_LE(addr(p) + block - 8, next->first) << "overlap";
            }
            if (next != live.begin()) {
                auto prev = std::prev(next);
                ASSERT_LE(prev->first + Arena::blockSizeOf(reinterpret_cast<void *>(prev->first)) - 8, addr(p))
                    << "overlap";
            }
            auto fill = static_cast<unsigned char>(rng());
            std::memset(p, fill, static_cast<size_t>(n));
            live[addr(p)] = {static_cast<uint32_t>(n), fill};
            usedModel += block;
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            auto *p = reinterpret_cast<unsigned char *>(it->first);
            for (uint32_t i = 0; i < it->second.first; ++i) ASSERT_EQ(p[i], it->second.second) << "block clobbered";
            usedModel -= Arena::blockSizeOf(p);
            ASSERT_EQ(a.free(p), KVR_OK);
            live.erase(it);
        }
        ASSERT_EQ(a.heap().usedBytes, usedModel);
        // After every operation: a damaged tree stops the test here, before
        // the next call walks it and perhaps never comes back.
        size_t freeBlocks = 0;
        ASSERT_TRUE(a.verifyFreeTree(&freeBlocks)) << "after step " << step;
        ASSERT_EQ(a.heap().blockCount, live.size() + freeBlocks);
        ASSERT_EQ(kvr_Heap2_checks(a.env()), 1);
    }
    for (auto &[p, info] : live) {
        ASSERT_EQ(a.free(reinterpret_cast<void *>(p)), KVR_OK);
        ASSERT_TRUE(a.verifyFreeTree());
    }
    EXPECT_EQ(a.layout(), std::vector<int64_t>{int64_t{a.heap().arenaSize}});
    EXPECT_EQ(a.heap().blockCount, 1u);
    EXPECT_EQ(a.heap().usedBytes, 0u);
    EXPECT_EQ(kvr_destruct_Env(a.env()), KVR_OK);
}

} // namespace

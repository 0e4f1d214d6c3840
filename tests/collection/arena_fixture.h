// A small arena for the collection tests, with the allocator's own counters
// to prove that a container gave back everything it took.
#ifndef KVR_TESTS_COLLECTION_ARENA_FIXTURE_H
#define KVR_TESTS_COLLECTION_ARENA_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kelvor/kvr_heap2.h"

struct TestArena {
    explicit TestArena(uint32_t bytes = 1u << 20) : memory(bytes / 16 + 2) {
        EXPECT_EQ(kvr_construct_Env(&env, memory.data(), bytes), KVR_OK);
    }
    void *heap() { return &env; }
    uint32_t used() const { return env.heap.usedBytes; }
    // Takes every free block so that the next request fails; release() undoes it.
    void exhaust() {
        for (int32_t size = 1 << 24; size >= 1; size /= 2) {
            while (void *p = kvr_Heap2_malloc(&env, size)) hogs.push_back(p);
        }
    }
    void release() {
        for (void *p : hogs) kvr_Heap2_free(&env, p);
        hogs.clear();
    }
    // Leaves exactly `spare` bytes of requests possible (one block's worth).
    void exhaustExcept(int32_t spare) {
        void *keep = kvr_Heap2_malloc(&env, spare);
        exhaust();
        kvr_Heap2_free(&env, keep);
    }

    struct alignas(16) Chunk {
        unsigned char bytes[16];
    };
    std::vector<Chunk> memory;
    kvr_Env env{};
    std::vector<void *> hogs;
};

// Counts calls of the element functions; elements are int64 values, and
// destroy/assign record the values they saw.
struct ElementLog {
    int init = 0, destroy = 0, assign = 0;
    std::vector<int64_t> destroyed;
    kvr_Result destroyResult = KVR_OK;
};

inline ElementLog *g_log = nullptr;

extern "C" inline kvr_Result logInit(void *element, void *) {
    ++g_log->init;
    *static_cast<int64_t *>(element) = -7777; // visible if a value is never assigned
    return KVR_OK;
}
extern "C" inline kvr_Result logDestroy(void *element) {
    ++g_log->destroy;
    g_log->destroyed.push_back(*static_cast<int64_t *>(element));
    return g_log->destroyResult;
}
extern "C" inline kvr_Result logAssign(void *destination, const void *source) {
    ++g_log->assign;
    *static_cast<int64_t *>(destination) = *static_cast<const int64_t *>(source);
    return KVR_OK;
}
extern "C" inline int32_t compareInt64(const void *a, const void *b) {
    const int64_t x = *static_cast<const int64_t *>(a), y = *static_cast<const int64_t *>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

#endif // KVR_TESTS_COLLECTION_ARENA_FIXTURE_H

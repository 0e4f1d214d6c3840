// Block pool. A chunk is one arena block: a pointer to its first block, a
// pointer to the next chunk, then the blocks.
#include "kelvor/kvr_factory.h"

#include "collection/kvr_collection_util.h"
#include "collection/kvr_factory_internal.h"

namespace {

constexpr uint32_t kChunkHeader = 16;
constexpr uint32_t kFirstGrowth = 8;

struct Chunk {
    void *firstBlock;
    Chunk *next;
};

inline void *&nextFree(void *block) { return *static_cast<void **>(block); }

void releaseChunks(kvr_Factory *factory) {
    auto *chunk = static_cast<Chunk *>(factory->chunks);
    while (chunk != nullptr) {
        Chunk *next = chunk->next;
        kvr_Heap2_free(factory->heap, chunk);
        chunk = next;
    }
    factory->chunks = nullptr;
}

} // namespace

kvr_Result kvr_Factory_grow(kvr_Factory *factory, uint32_t n) {
    const uint64_t bytes = uint64_t{n} * factory->blockSize + kChunkHeader;
    auto *chunk = static_cast<Chunk *>(kvr_Collection_malloc(factory->heap, bytes));
    if (chunk == nullptr) return KVR_ERROR_MALLOC;
    char *blocks = reinterpret_cast<char *>(chunk) + kChunkHeader;
    chunk->firstBlock = blocks;
    chunk->next = static_cast<Chunk *>(factory->chunks);
    factory->chunks = chunk;
    factory->capacity += n;
    for (uint32_t i = 0; i < n; ++i) {
        void *block = blocks + uint64_t{i} * factory->blockSize;
        nextFree(block) = factory->freeList;
        factory->freeList = block;
    }
    return KVR_OK;
}

extern "C" {

KVR_API kvr_Result kvr_construct_Factory(kvr_Factory *factory, void *heap) {
    factory->growable = 0;
    factory->blockSize = 0;
    factory->chunks = nullptr;
    factory->inUse = 0;
    factory->capacity = 0;
    factory->freeList = nullptr;
    factory->users = 0;
    factory->heap = heap;
    return KVR_OK;
}

KVR_API kvr_Result kvr_construct_SetFactory(kvr_Factory *factory, void *heap) {
    return kvr_construct_Factory(factory, heap);
}

KVR_API kvr_Result kvr_construct_ListFactory(kvr_Factory *factory, void *heap) {
    return kvr_construct_Factory(factory, heap);
}

KVR_API kvr_Result kvr_Factory_init(kvr_Factory *factory, uint32_t growable, uint32_t blockSize,
                                    uint32_t initialCount) {
    if (factory->inUse != 0) return KVR_ERROR_STATE;
    factory->growable = growable;
    // Rounded up to a multiple of 8 in 32-bit arithmetic: 0 stays 0.
    factory->blockSize = ((blockSize - 1u) & ~7u) + 8u;
    releaseChunks(factory);
    factory->capacity = 0;
    factory->inUse = 0;
    factory->freeList = nullptr;
    if (initialCount != 0) return kvr_Factory_grow(factory, initialCount);
    return KVR_OK;
}

KVR_API void *kvr_Factory_alloc(kvr_Factory *factory) {
    if (factory->freeList == nullptr) {
        if (factory->growable == 0) return nullptr;
        // Doubling: the first chunk of a growable pool has 8 blocks.
        const uint32_t n = factory->capacity > kFirstGrowth ? factory->capacity : kFirstGrowth;
        if (kvr_Factory_grow(factory, n) != KVR_OK) return nullptr;
    }
    void *block = factory->freeList;
    factory->freeList = nextFree(block);
    factory->inUse += 1;
    return block;
}

KVR_API kvr_Result kvr_Factory_free(kvr_Factory *factory, void *block) {
    if (block == nullptr) return KVR_OK;
    nextFree(block) = factory->freeList;
    factory->freeList = block;
    factory->inUse -= 1;
    return KVR_OK;
}

KVR_API kvr_Result kvr_destruct_Factory(kvr_Factory *factory) {
    if (factory->users != 0) return KVR_ERROR_STATE;
    releaseChunks(factory);
    return KVR_OK;
}

} // extern "C"

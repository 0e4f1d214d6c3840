/* Environment and arena allocator. Every object of the library takes its
 * memory from the arena of a kvr_Env: first fit by address, 16-byte-aligned
 * blocks, no system allocator. Plain C. */
#ifndef KELVOR_KVR_HEAP2_H
#define KELVOR_KVR_HEAP2_H

#include "kelvor/kvr_types.h"

KVR_EXTERN_C_BEGIN

/* Header in front of every block (8 bytes). */
typedef struct kvr_Heap2Block {
    uint32_t size;  /* block size with header, multiple of 16, >= 32; bit 0 set while in use */
    uint32_t check; /* size XOR 0x19790105 */
} kvr_Heap2Block;

/* The allocator record. */
typedef struct kvr_Heap2 {
    uint32_t lock;           /* spin lock of malloc/free: 0 free, 1 held */
    void *start;             /* first block header */
    uint32_t arenaSize;      /* bytes covered by blocks, multiple of 16 */
    void *root;              /* root node of the free tree, null when nothing is free */
    uint32_t usedBytes;      /* bytes of the blocks in use, headers included */
    uint32_t peakUsedBytes;  /* highest usedBytes so far */
    uint32_t blockCount;     /* blocks, free and in use */
    uint32_t peakBlockCount; /* highest blockCount so far */
} kvr_Heap2;

/* The environment; a pointer to it is also a pointer to its allocator. */
typedef struct kvr_Env {
    kvr_Heap2 heap;
} kvr_Env;

#define KVR_HEAP2_CHECK_XOR 0x19790105u

KVR_API kvr_Result kvr_construct_Env(kvr_Env *env, void *memory, uint32_t size);
KVR_API kvr_Result kvr_destruct_Env(kvr_Env *env);

KVR_API kvr_Result kvr_construct_Heap2(kvr_Heap2 *heap, void *memory, uint32_t size);
KVR_API kvr_Result kvr_destruct_Heap2(kvr_Heap2 *heap);
/* Null on exhaustion; a non-null sentinel for size < 1. Not zero-filled. */
KVR_API void *kvr_Heap2_malloc(void *heap, int32_t size);
/* Null and the sentinel are accepted and ignored. */
KVR_API kvr_Result kvr_Heap2_free(void *heap, void *pointer);
/* 1 when every header is intact, 0 otherwise (or for a null heap). */
KVR_API int32_t kvr_Heap2_checks(void *heap);
KVR_API int32_t kvr_Heap2_dump(void *heap);

KVR_EXTERN_C_END

#endif /* KELVOR_KVR_HEAP2_H */

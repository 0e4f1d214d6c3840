/* Priority queues: array-based max-heaps with the greatest entry at index 0;
 * the children of index i are 2i + 1 and 2i + 2. No operation checks its
 * pointers except kvr_PriorityQueueInt32_removeX. Plain C. */
#ifndef KELVOR_KVR_PRIORITY_QUEUE_H
#define KELVOR_KVR_PRIORITY_QUEUE_H

#include "kelvor/kvr_element.h"
#include "kelvor/kvr_types.h"

KVR_EXTERN_C_BEGIN

/* Elements of a fixed size ordered by compare. The fields up to assign are
 * those of kvr_ArrayList, in its order: entry i is array-list element i. */
typedef struct kvr_PriorityQueue {
    void *heap;                     /* kvr_Heap2 (or kvr_Env) serving the storage */
    void *data;                     /* capacity * elementSize bytes, entry 0 first; null when none */
    int32_t count;                  /* number of entries */
    int32_t capacity;               /* number of entry slots in data */
    int32_t minCapacity;            /* smallest capacity a reallocation chooses; 4 after construct */
    uint32_t elementSize;           /* bytes of one element */
    void *context;                  /* handed to init; construct sets the heap */
    kvr_ElementInitFunc init;       /* on fresh slots, or null */
    kvr_ElementDestroyFunc destroy; /* on slots that stop holding an element, or null */
    kvr_ElementAssignFunc assign;   /* value copy, or null for a byte copy */
    kvr_ElementCompareFunc compare; /* positive when a is greater than b; null: compare the leading int32s */
} kvr_PriorityQueue;

/* Signed 32-bit values in an array that grows by 4096 entries. */
typedef struct kvr_PriorityQueueInt32 {
    void *heap;       /* kvr_Heap2 (or kvr_Env) serving the array */
    int32_t *data;    /* capacity entries, null when none */
    int32_t count;    /* number of values */
    int32_t capacity; /* number of entries in data */
} kvr_PriorityQueueInt32;

KVR_API kvr_Result kvr_construct_PriorityQueue(kvr_PriorityQueue *queue, void *heap, uint32_t elementSize);
KVR_API kvr_Result kvr_destruct_PriorityQueue(kvr_PriorityQueue *queue);
KVR_API kvr_Result kvr_PriorityQueue_clear(kvr_PriorityQueue *queue);
KVR_API kvr_Result kvr_PriorityQueue_recycle(kvr_PriorityQueue *queue);
KVR_API kvr_Result kvr_PriorityQueue_init(kvr_PriorityQueue *queue);
KVR_API kvr_Result kvr_PriorityQueue_setElementFunc(kvr_PriorityQueue *queue, void *context, kvr_ElementInitFunc init,
                                                    kvr_ElementDestroyFunc destroy, kvr_ElementAssignFunc assign,
                                                    kvr_ElementCompareFunc compare);
/* Inserts a copy; KVR_ERROR_MALLOC, queue unchanged, when the storage cannot grow.
 * An element equal to its parent stays below it. */
KVR_API kvr_Result kvr_PriorityQueue_add(kvr_PriorityQueue *queue, const void *element);
/* Entry 0, the greatest element when the queue is not empty (not tested). */
KVR_API void *kvr_PriorityQueue_front(kvr_PriorityQueue *queue);
/* Removes the greatest element; KVR_ERROR_STATE when empty. */
KVR_API kvr_Result kvr_PriorityQueue_pop(kvr_PriorityQueue *queue);

KVR_API kvr_Result kvr_construct_PriorityQueueInt32(kvr_PriorityQueueInt32 *queue, void *heap);
KVR_API kvr_Result kvr_destruct_PriorityQueueInt32(kvr_PriorityQueueInt32 *queue);
KVR_API kvr_Result kvr_PriorityQueueInt32_clear(kvr_PriorityQueueInt32 *queue);
KVR_API kvr_Result kvr_PriorityQueueInt32_recycle(kvr_PriorityQueueInt32 *queue);
KVR_API kvr_Result kvr_PriorityQueueInt32_init(kvr_PriorityQueueInt32 *queue);
/* Grows the array to n entries; never shrinks it. */
KVR_API kvr_Result kvr_PriorityQueueInt32_setCapacity(kvr_PriorityQueueInt32 *queue, int32_t n);
/* Inserts value; a value equal to its parent moves above it. */
KVR_API kvr_Result kvr_PriorityQueueInt32_add(kvr_PriorityQueueInt32 *queue, int32_t value);
/* Removes and returns the greatest value; -1 (and no change) when empty. */
KVR_API int32_t kvr_PriorityQueueInt32_remove(kvr_PriorityQueueInt32 *queue);
/* Removes one entry equal to value: KVR_ERROR_PARAM for a null queue,
 * KVR_ERROR_NOT_FOUND when empty or absent. */
KVR_API kvr_Result kvr_PriorityQueueInt32_removeX(kvr_PriorityQueueInt32 *queue, int32_t value);

KVR_EXTERN_C_END

#endif /* KELVOR_KVR_PRIORITY_QUEUE_H */

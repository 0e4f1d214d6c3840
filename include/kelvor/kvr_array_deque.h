/* Array deque: a double-ended queue of fixed-size elements stored by value in
 * a ring buffer, one arena block whose capacity doubles when full and never
 * shrinks until the deque is cleared. Positions are running counters: the
 * element at position i lives in slot i mod capacity. The deque never looks
 * at the results of its element functions. No operation checks its
 * pointers. Plain C. */
#ifndef KELVOR_KVR_ARRAY_DEQUE_H
#define KELVOR_KVR_ARRAY_DEQUE_H

#include "kelvor/kvr_element.h"
#include "kelvor/kvr_types.h"

KVR_EXTERN_C_BEGIN

typedef struct kvr_ArrayDeque {
    void *heap;                     /* kvr_Heap2 (or kvr_Env) serving the storage */
    void *data;                     /* ring of capacity * elementSize bytes, null when none */
    int32_t head;                   /* running position of the first element, 0 <= head < capacity */
    int32_t tail;                   /* running position one past the last, head <= tail <= head + capacity */
    int32_t capacity;               /* number of slots in data */
    int32_t minCapacity;            /* smallest capacity a reallocation chooses; 4 after construct */
    uint32_t elementSize;           /* bytes of one element */
    void *context;                  /* handed to init; construct sets the heap */
    kvr_ElementInitFunc init;       /* on a slot about to receive an element, or null */
    kvr_ElementDestroyFunc destroy; /* on an element leaving the deque, or null */
    kvr_ElementAssignFunc assign;   /* value copy, or null for a byte copy */
} kvr_ArrayDeque;

KVR_API kvr_Result kvr_construct_ArrayDeque(kvr_ArrayDeque *deque, void *heap, uint32_t elementSize);
/* Clears, then zeroes the record. */
KVR_API kvr_Result kvr_destruct_ArrayDeque(kvr_ArrayDeque *deque);
/* Destroys every element and gives the storage back; settings stay. */
KVR_API kvr_Result kvr_ArrayDeque_clear(kvr_ArrayDeque *deque);
KVR_API kvr_Result kvr_ArrayDeque_recycle(kvr_ArrayDeque *deque);
KVR_API kvr_Result kvr_ArrayDeque_init(kvr_ArrayDeque *deque);
/* context is set only when not null; the three functions always (null included). */
KVR_API kvr_Result kvr_ArrayDeque_setElementFunc(kvr_ArrayDeque *deque, void *context, kvr_ElementInitFunc init,
                                                 kvr_ElementDestroyFunc destroy, kvr_ElementAssignFunc assign);
/* Both add a copy of element, growing a full deque (KVR_ERROR_MALLOC, deque
 * unchanged, when that fails). */
KVR_API kvr_Result kvr_ArrayDeque_addFirst(kvr_ArrayDeque *deque, const void *element);
KVR_API kvr_Result kvr_ArrayDeque_addLast(kvr_ArrayDeque *deque, const void *element);
/* The first or last element, null when empty; valid until the deque changes. */
KVR_API void *kvr_ArrayDeque_getFirst(const kvr_ArrayDeque *deque);
KVR_API void *kvr_ArrayDeque_getLast(const kvr_ArrayDeque *deque);
/* KVR_ERROR_STATE when empty. */
KVR_API kvr_Result kvr_ArrayDeque_popFirst(kvr_ArrayDeque *deque);
KVR_API kvr_Result kvr_ArrayDeque_popLast(kvr_ArrayDeque *deque);
/* Both deques must have equal elementSize, context and functions. */
KVR_API kvr_Result kvr_ArrayDeque_copy(kvr_ArrayDeque *deque, const kvr_ArrayDeque *source);

KVR_EXTERN_C_END

#endif /* KELVOR_KVR_ARRAY_DEQUE_H */

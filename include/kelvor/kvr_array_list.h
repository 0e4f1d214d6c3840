/* Array list: a growable array of fixed-size elements stored by value,
 * contiguously, in one arena block. The storage grows to the next power of
 * two and shrinks when less than a quarter is used. Element i lives at
 * data + i * elementSize; callers read and write it there directly. The list
 * never looks at the results of its element functions. No operation checks
 * its pointers. Plain C. */
#ifndef KELVOR_KVR_ARRAY_LIST_H
#define KELVOR_KVR_ARRAY_LIST_H

#include "kelvor/kvr_element.h"
#include "kelvor/kvr_types.h"

KVR_EXTERN_C_BEGIN

typedef struct kvr_ArrayList {
    void *heap;                     /* kvr_Heap2 (or kvr_Env) serving the storage */
    void *data;                     /* capacity * elementSize bytes, null when there is none */
    int32_t count;                  /* number of elements */
    int32_t capacity;               /* number of element slots in data */
    int32_t minCapacity;            /* smallest capacity a reallocation chooses; 4 after construct */
    uint32_t elementSize;           /* bytes of one element */
    void *context;                  /* handed to init; construct sets the heap */
    kvr_ElementInitFunc init;       /* on fresh slots, or null */
    kvr_ElementDestroyFunc destroy; /* on slots that stop holding an element, or null */
    kvr_ElementAssignFunc assign;   /* value copy, or null for a byte copy */
} kvr_ArrayList;

KVR_API kvr_Result kvr_construct_ArrayList(kvr_ArrayList *list, void *heap, uint32_t elementSize);
/* Clears, then zeroes the record. */
KVR_API kvr_Result kvr_destruct_ArrayList(kvr_ArrayList *list);
/* Destroys every element and gives the storage back; settings stay. */
KVR_API kvr_Result kvr_ArrayList_clear(kvr_ArrayList *list);
KVR_API kvr_Result kvr_ArrayList_recycle(kvr_ArrayList *list);
KVR_API kvr_Result kvr_ArrayList_init(kvr_ArrayList *list);
/* context is set only when not null; the three functions always (null included). */
KVR_API kvr_Result kvr_ArrayList_setElementFunc(kvr_ArrayList *list, void *context, kvr_ElementInitFunc init,
                                                kvr_ElementDestroyFunc destroy, kvr_ElementAssignFunc assign);
/* Makes the list hold n elements. KVR_ERROR_PARAM for n < 0; KVR_ERROR_MALLOC
 * when a reallocation fails, with the list unchanged. */
KVR_API kvr_Result kvr_ArrayList_resize(kvr_ArrayList *list, int32_t n);
KVR_API kvr_Result kvr_ArrayList_add(kvr_ArrayList *list, const void *element);
/* 0 <= index <= count; the following elements move up by one. */
KVR_API kvr_Result kvr_ArrayList_insert(kvr_ArrayList *list, int32_t index, const void *element);
/* 0 <= index < count; the following elements move down by one. */
KVR_API kvr_Result kvr_ArrayList_erase(kvr_ArrayList *list, int32_t index);
/* Both lists must have equal elementSize, context and functions. */
KVR_API kvr_Result kvr_ArrayList_copy(kvr_ArrayList *list, const kvr_ArrayList *source);

KVR_EXTERN_C_END

#endif /* KELVOR_KVR_ARRAY_LIST_H */

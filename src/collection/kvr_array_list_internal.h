// A resize in two steps, so that callers which rearrange elements before
// shrinking (erase, the priority queue's pop) can secure the new storage
// first and fail without having touched anything.
#ifndef KVR_ARRAY_LIST_INTERNAL_H
#define KVR_ARRAY_LIST_INTERNAL_H

#include "kelvor/kvr_array_list.h"

struct kvr_ArrayListResize {
    int32_t n;        // element count after the resize
    int32_t capacity; // capacity after the resize
    void *storage;    // new storage, or null when the old one is kept
};

// Decides the new capacity and takes its storage. KVR_ERROR_PARAM for n < 0,
// KVR_ERROR_MALLOC when the storage cannot be had; the list is not changed.
kvr_Result kvr_ArrayList_prepareResize(kvr_ArrayList *list, int32_t n, kvr_ArrayListResize *plan);

// Destroys the dropped elements, moves into the new storage, initialises the
// added slots and sets count. Cannot fail.
void kvr_ArrayList_finishResize(kvr_ArrayList *list, const kvr_ArrayListResize *plan);

inline void *kvr_ArrayList_slot(const kvr_ArrayList *list, int32_t i) {
    return static_cast<char *>(list->data) + static_cast<uint64_t>(i) * list->elementSize;
}

#endif // KVR_ARRAY_LIST_INTERNAL_H

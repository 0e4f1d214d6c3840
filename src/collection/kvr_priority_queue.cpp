// Generic priority queue: a max-heap kept in the queue's array-list part.
#include "kelvor/kvr_priority_queue.h"

#include <cstddef>

#include "collection/kvr_array_list_internal.h"
#include "collection/kvr_collection_util.h"

namespace {

// The queue begins with the array list's fields, so the list operations work
// on it directly.
static_assert(offsetof(kvr_PriorityQueue, heap) == offsetof(kvr_ArrayList, heap));
static_assert(offsetof(kvr_PriorityQueue, data) == offsetof(kvr_ArrayList, data));
static_assert(offsetof(kvr_PriorityQueue, count) == offsetof(kvr_ArrayList, count));
static_assert(offsetof(kvr_PriorityQueue, capacity) == offsetof(kvr_ArrayList, capacity));
static_assert(offsetof(kvr_PriorityQueue, minCapacity) == offsetof(kvr_ArrayList, minCapacity));
static_assert(offsetof(kvr_PriorityQueue, elementSize) == offsetof(kvr_ArrayList, elementSize));
static_assert(offsetof(kvr_PriorityQueue, context) == offsetof(kvr_ArrayList, context));
static_assert(offsetof(kvr_PriorityQueue, init) == offsetof(kvr_ArrayList, init));
static_assert(offsetof(kvr_PriorityQueue, destroy) == offsetof(kvr_ArrayList, destroy));
static_assert(offsetof(kvr_PriorityQueue, assign) == offsetof(kvr_ArrayList, assign));
static_assert(offsetof(kvr_PriorityQueue, compare) == sizeof(kvr_ArrayList));

inline kvr_ArrayList *listOf(kvr_PriorityQueue *queue) { return reinterpret_cast<kvr_ArrayList *>(queue); }

// The default order compares the leading int32s; it does not subtract them.
int32_t order(const kvr_PriorityQueue *queue, const void *a, const void *b) {
    if (queue->compare != nullptr) return queue->compare(a, b);
    const int32_t x = *static_cast<const int32_t *>(a);
    const int32_t y = *static_cast<const int32_t *>(b);
    return x > y ? 1 : (x < y ? -1 : 0);
}

inline void *entry(kvr_PriorityQueue *queue, int32_t i) { return kvr_ArrayList_slot(listOf(queue), i); }

inline void put(kvr_PriorityQueue *queue, int32_t i, const void *source) {
    kvr_Element_assign(queue->assign, entry(queue, i), source, queue->elementSize);
}

// Moves `last` (entry n) down from the root through the first n entries.
// The right child wins ties between the children.
void siftDown(kvr_PriorityQueue *queue, int32_t n, const void *last) {
    int32_t i = 0;
    while (2 * i + 1 < n) {
        int32_t c = 2 * i + 1;
        if (2 * i + 2 < n && order(queue, entry(queue, 2 * i + 2), entry(queue, c)) >= 0) c = 2 * i + 2;
        if (order(queue, last, entry(queue, c)) >= 0) break;
        put(queue, i, entry(queue, c));
        i = c;
    }
    put(queue, i, last);
}

} // namespace

extern "C" {

KVR_API kvr_Result kvr_construct_PriorityQueue(kvr_PriorityQueue *queue, void *heap, uint32_t elementSize) {
    kvr_construct_ArrayList(listOf(queue), heap, elementSize);
    queue->compare = nullptr;
    return KVR_OK;
}

KVR_API kvr_Result kvr_destruct_PriorityQueue(kvr_PriorityQueue *queue) {
    kvr_destruct_ArrayList(listOf(queue));
    return KVR_OK;
}

KVR_API kvr_Result kvr_PriorityQueue_clear(kvr_PriorityQueue *queue) {
    kvr_ArrayList_clear(listOf(queue));
    return KVR_OK;
}

KVR_API kvr_Result kvr_PriorityQueue_recycle(kvr_PriorityQueue *queue) { return kvr_PriorityQueue_clear(queue); }

KVR_API kvr_Result kvr_PriorityQueue_init(kvr_PriorityQueue *queue) { return kvr_PriorityQueue_clear(queue); }

KVR_API kvr_Result kvr_PriorityQueue_setElementFunc(kvr_PriorityQueue *queue, void *context, kvr_ElementInitFunc init,
                                                    kvr_ElementDestroyFunc destroy, kvr_ElementAssignFunc assign,
                                                    kvr_ElementCompareFunc compare) {
    const kvr_Result r = kvr_ArrayList_setElementFunc(listOf(queue), context, init, destroy, assign);
    queue->compare = compare;
    return r;
}

KVR_API kvr_Result kvr_PriorityQueue_add(kvr_PriorityQueue *queue, const void *element) {
    int32_t i = queue->count;
    const kvr_Result r = kvr_ArrayList_resize(listOf(queue), static_cast<int32_t>(static_cast<uint32_t>(i) + 1u));
    if (r != KVR_OK) return r;
    // An element equal to its parent stays below it.
    while (i > 0) {
        const int32_t p = (i - 1) / 2;
        if (order(queue, entry(queue, p), element) >= 0) break;
        put(queue, i, entry(queue, p));
        i = p;
    }
    put(queue, i, element);
    return KVR_OK;
}

KVR_API void *kvr_PriorityQueue_front(kvr_PriorityQueue *queue) { return queue->data; }

KVR_API kvr_Result kvr_PriorityQueue_pop(kvr_PriorityQueue *queue) {
    const int32_t n = queue->count - 1;
    if (n < 0) return KVR_ERROR_STATE;
    // Secure the (possibly smaller) storage before any entry moves, so that a
    // failure leaves the heap intact.
    kvr_ArrayListResize plan;
    const kvr_Result r = kvr_ArrayList_prepareResize(listOf(queue), n, &plan);
    if (r != KVR_OK) return r;
    const void *last = entry(queue, n);
    if (n < 2) {
        put(queue, 0, last);
    } else {
        siftDown(queue, n, last);
    }
    kvr_ArrayList_finishResize(listOf(queue), &plan); // destroys the old last slot
    return KVR_OK;
}

} // extern "C"

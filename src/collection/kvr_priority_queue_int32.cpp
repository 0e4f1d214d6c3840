// Int32 priority queue: a max-heap in an array that grows by 4096 entries and
// only shrinks on clear. Its tie rules differ from the generic queue's: an
// added value equal to its parent moves above it, and on removal the left
// child wins ties.
#include "kelvor/kvr_priority_queue.h"
#include "core/kvr_result.h"

#include "collection/kvr_collection_util.h"

namespace {

constexpr int32_t kGrowth = 4096;

// Replaces the array by one of n entries holding the old ones.
kvr_Result reallocate(kvr_PriorityQueueInt32 *queue, int64_t n) {
    auto *data = static_cast<int32_t *>(kvr_Collection_malloc(queue->heap, static_cast<uint64_t>(n) * 4u));
    if (data == nullptr) return KVR_ERROR_MALLOC;
    if (queue->data != nullptr) {
        kvr_custom_memcpy(data, queue->data, static_cast<uint32_t>(queue->capacity) * 4u);
        kvr_Heap2_free(queue->heap, queue->data);
    }
    queue->data = data;
    queue->capacity = static_cast<int32_t>(n);
    return KVR_OK;
}

// Places value at a hole at i, moving parents that are not greater down.
void siftUp(int32_t *a, int32_t i, int32_t value) {
    while (i > 0) {
        const int32_t p = (i - 1) / 2;
        if (a[p] > value) break;
        a[i] = a[p];
        i = p;
    }
    a[i] = value;
}

// Places value at a hole at i within the first n entries, moving the larger
// child up while value is not greater than it. Returns the final index.
int32_t siftDown(int32_t *a, int32_t i, int32_t n, int32_t value) {
    while (2 * i + 1 < n) {
        int32_t c = 2 * i + 1;
        if (2 * i + 2 < n && a[2 * i + 2] > a[c]) c = 2 * i + 2;
        if (value > a[c]) break;
        a[i] = a[c];
        i = c;
    }
    a[i] = value;
    return i;
}

} // namespace

extern "C" {

KVR_API kvr_Result kvr_construct_PriorityQueueInt32(kvr_PriorityQueueInt32 *queue, void *heap) {
    kvr_custom_memset(queue, 0, sizeof *queue);
    queue->heap = heap;
    return KVR_OK;
}

KVR_API kvr_Result kvr_PriorityQueueInt32_clear(kvr_PriorityQueueInt32 *queue) {
    if (queue->data != nullptr && kvr_result::succeeded(kvr_Heap2_free(queue->heap, queue->data))) {
        queue->data = nullptr;
    }
    queue->count = 0;
    queue->capacity = 0;
    return KVR_OK;
}

KVR_API kvr_Result kvr_destruct_PriorityQueueInt32(kvr_PriorityQueueInt32 *queue) {
    kvr_PriorityQueueInt32_clear(queue);
    kvr_custom_memset(queue, 0, sizeof *queue);
    return KVR_OK;
}

KVR_API kvr_Result kvr_PriorityQueueInt32_recycle(kvr_PriorityQueueInt32 *queue) {
    return kvr_PriorityQueueInt32_clear(queue);
}

KVR_API kvr_Result kvr_PriorityQueueInt32_init(kvr_PriorityQueueInt32 *queue) {
    return kvr_PriorityQueueInt32_clear(queue);
}

KVR_API kvr_Result kvr_PriorityQueueInt32_setCapacity(kvr_PriorityQueueInt32 *queue, int32_t n) {
    if (queue->capacity >= n) return KVR_OK;
    return reallocate(queue, n);
}

KVR_API kvr_Result kvr_PriorityQueueInt32_add(kvr_PriorityQueueInt32 *queue, int32_t value) {
    if (queue->count >= queue->capacity) {
        const int64_t grown = int64_t{queue->capacity} + kGrowth;
        if (grown > 0x7FFFFFFF) return KVR_ERROR_MALLOC;
        const kvr_Result r = reallocate(queue, grown);
        if (r != KVR_OK) return r;
    }
    queue->count += 1;
    siftUp(queue->data, queue->count - 1, value);
    return KVR_OK;
}

KVR_API int32_t kvr_PriorityQueueInt32_remove(kvr_PriorityQueueInt32 *queue) {
    if (queue->count < 1) return -1;
    const int32_t n = queue->count - 1;
    const int32_t top = queue->data[0];
    siftDown(queue->data, 0, n, queue->data[n]);
    queue->count = n;
    return top;
}

KVR_API kvr_Result kvr_PriorityQueueInt32_removeX(kvr_PriorityQueueInt32 *queue, int32_t value) {
    if (queue == nullptr) return KVR_ERROR_PARAM;
    int32_t k = 0;
    while (k < queue->count && queue->data[k] != value) ++k;
    if (k >= queue->count) return KVR_ERROR_NOT_FOUND;
    const int32_t n = queue->count - 1;
    queue->count = n;
    const int32_t last = queue->data[n];
    if (k >= n) return KVR_OK;
    siftDown(queue->data, k, n, last);
    // L did not move down: it may belong higher up instead.
    if (queue->data[k] == last) siftUp(queue->data, k, last);
    return KVR_OK;
}

} // extern "C"

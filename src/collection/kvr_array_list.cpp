// Array list. Every resize secures its new storage before any element is
// touched, so a failed reallocation leaves the list as it was.
#include "kelvor/kvr_array_list.h"
#include "core/kvr_result.h"

#include "collection/kvr_array_list_internal.h"
#include "collection/kvr_collection_util.h"

namespace {

inline kvr_Result put(kvr_ArrayList *list, int32_t i, const void *source) {
    return kvr_Element_assign(list->assign, kvr_ArrayList_slot(list, i), source, list->elementSize);
}

void destroyRange(const kvr_ArrayList *list, int32_t from, int32_t to) {
    if (list->destroy == nullptr) return;
    for (int32_t i = from; i < to; ++i) list->destroy(kvr_ArrayList_slot(list, i));
}

void initRange(const kvr_ArrayList *list, int32_t from, int32_t to) {
    if (list->init == nullptr) return;
    for (int32_t i = from; i < to; ++i) list->init(kvr_ArrayList_slot(list, i), list->context);
}

// Moves the first m elements into `storage`: init each new slot, then assign
// (or one byte copy), then destroy the old elements.
void moveInto(kvr_ArrayList *list, void *storage, int32_t m) {
    kvr_ArrayList fresh = *list;
    fresh.data = storage;
    initRange(&fresh, 0, m);
    if (list->assign != nullptr) {
        for (int32_t i = 0; i < m; ++i) list->assign(kvr_ArrayList_slot(&fresh, i), kvr_ArrayList_slot(list, i));
    } else if (m > 0) {
        kvr_custom_memcpy(storage, list->data, static_cast<uint32_t>(m) * list->elementSize);
    }
    destroyRange(list, 0, m);
}

} // namespace

kvr_Result kvr_ArrayList_prepareResize(kvr_ArrayList *list, int32_t n, kvr_ArrayListResize *plan) {
    if (n < 0) return KVR_ERROR_PARAM;
    plan->n = n;
    plan->capacity = list->capacity;
    plan->storage = nullptr;
    const bool tooSparse = static_cast<int64_t>(list->capacity) > 4 * static_cast<int64_t>(n);
    if (!tooSparse && n <= list->capacity) return KVR_OK;
    uint64_t c = kvr_Collection_nextPowerOfTwo(static_cast<uint32_t>(n));
    if (c == 0) c = uint64_t{1} << 32; // n >= 2^31 wrapped the rounding
    if (static_cast<int64_t>(c) < list->minCapacity) c = static_cast<uint64_t>(list->minCapacity);
    if (c == static_cast<uint64_t>(list->capacity)) return KVR_OK;
    // The capacity must stay a positive int32 and the storage one arena request.
    if (c > 0x7FFFFFFFu) return KVR_ERROR_MALLOC;
    void *storage = kvr_Collection_malloc(list->heap, c * list->elementSize);
    if (storage == nullptr) return KVR_ERROR_MALLOC;
    plan->capacity = static_cast<int32_t>(c);
    plan->storage = storage;
    return KVR_OK;
}

void kvr_ArrayList_finishResize(kvr_ArrayList *list, const kvr_ArrayListResize *plan) {
    const int32_t n = plan->n;
    if (n < list->count) destroyRange(list, n, list->count);
    if (plan->storage != nullptr) {
        moveInto(list, plan->storage, n < list->count ? n : list->count);
        if (list->data != nullptr) kvr_Heap2_free(list->heap, list->data);
        list->data = plan->storage;
        list->capacity = plan->capacity;
    }
    if (n > list->count) initRange(list, list->count, n);
    list->count = n;
}

extern "C" {

KVR_API kvr_Result kvr_construct_ArrayList(kvr_ArrayList *list, void *heap, uint32_t elementSize) {
    list->heap = heap;
    list->data = nullptr;
    list->count = 0;
    list->capacity = 0;
    list->minCapacity = 4;
    list->elementSize = elementSize;
    list->context = heap;
    list->init = nullptr;
    list->destroy = nullptr;
    list->assign = nullptr;
    return KVR_OK;
}

KVR_API kvr_Result kvr_ArrayList_clear(kvr_ArrayList *list) {
    destroyRange(list, 0, list->count);
    if (list->data != nullptr && kvr_result::succeeded(kvr_Heap2_free(list->heap, list->data))) {
        list->data = nullptr;
    }
    list->count = 0;
    list->capacity = 0;
    return KVR_OK;
}

KVR_API kvr_Result kvr_destruct_ArrayList(kvr_ArrayList *list) {
    kvr_ArrayList_clear(list);
    kvr_custom_memset(list, 0, sizeof *list);
    return KVR_OK;
}

KVR_API kvr_Result kvr_ArrayList_recycle(kvr_ArrayList *list) { return kvr_ArrayList_clear(list); }

KVR_API kvr_Result kvr_ArrayList_init(kvr_ArrayList *list) { return kvr_ArrayList_clear(list); }

KVR_API kvr_Result kvr_ArrayList_setElementFunc(kvr_ArrayList *list, void *context, kvr_ElementInitFunc init,
                                                kvr_ElementDestroyFunc destroy, kvr_ElementAssignFunc assign) {
    if (context != nullptr) list->context = context;
    list->init = init;
    list->destroy = destroy;
    list->assign = assign;
    return KVR_OK;
}

KVR_API kvr_Result kvr_ArrayList_resize(kvr_ArrayList *list, int32_t n) {
    kvr_ArrayListResize plan;
    const kvr_Result r = kvr_ArrayList_prepareResize(list, n, &plan);
    if (r != KVR_OK) return r;
    kvr_ArrayList_finishResize(list, &plan);
    return KVR_OK;
}

KVR_API kvr_Result kvr_ArrayList_add(kvr_ArrayList *list, const void *element) {
    const kvr_Result r = kvr_ArrayList_resize(list, static_cast<int32_t>(static_cast<uint32_t>(list->count) + 1u));
    if (r != KVR_OK) return r;
    put(list, list->count - 1, element);
    return KVR_OK;
}

KVR_API kvr_Result kvr_ArrayList_insert(kvr_ArrayList *list, int32_t index, const void *element) {
    if (index < 0 || index > list->count) return KVR_ERROR_PARAM;
    const kvr_Result r = kvr_ArrayList_resize(list, static_cast<int32_t>(static_cast<uint32_t>(list->count) + 1u));
    if (r != KVR_OK) return r;
    for (int32_t i = list->count - 1; i > index; --i) put(list, i, kvr_ArrayList_slot(list, i - 1));
    put(list, index, element);
    return KVR_OK;
}

KVR_API kvr_Result kvr_ArrayList_erase(kvr_ArrayList *list, int32_t index) {
    if (index < 0 || index >= list->count) return KVR_ERROR_PARAM;
    kvr_ArrayListResize plan;
    const kvr_Result r = kvr_ArrayList_prepareResize(list, list->count - 1, &plan);
    if (r != KVR_OK) return r;
    for (int32_t i = index; i < list->count - 1; ++i) put(list, i, kvr_ArrayList_slot(list, i + 1));
    kvr_ArrayList_finishResize(list, &plan); // destroys the element left in the last slot
    return KVR_OK;
}

KVR_API kvr_Result kvr_ArrayList_copy(kvr_ArrayList *list, const kvr_ArrayList *source) {
    if (list->elementSize != source->elementSize || list->context != source->context || list->init != source->init ||
        list->destroy != source->destroy || list->assign != source->assign) {
        return KVR_ERROR_PARAM;
    }
    const int32_t oldMinCapacity = list->minCapacity;
    list->minCapacity = source->minCapacity;
    const kvr_Result r = kvr_ArrayList_resize(list, source->count);
    if (r != KVR_OK) {
        list->minCapacity = oldMinCapacity; // a failed copy changes nothing
        return r;
    }
    if (list->assign != nullptr) {
        for (int32_t i = 0; i < source->count; ++i) put(list, i, kvr_ArrayList_slot(source, i));
    } else if (source->count > 0 && list->data != source->data) {
        kvr_custom_memcpy(list->data, source->data, static_cast<uint32_t>(source->count) * list->elementSize);
    }
    list->count = source->count;
    return KVR_OK;
}

} // extern "C"
